// First-hole allocation of BVI VLANs and VXLAN destination ports, read from
// the switch database's rows, and the allocation locks.
#include "internal/objects/networks/allocation.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/common/utils/slices.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/objects.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

const errors::Error& ErrMaxVirtualNetworks() {
  // A single static error, so callers can recognise it with errors::Is.
  static const errors::Error e = errors::New("The maximum number of virtual networks has been reached");
  return e;
}

uint16_t FirstFree(std::vector<uint16_t> used, uint16_t lo, uint16_t hi) {
  if (used.empty()) return lo;
  // A single used value at or below lo gives lo + 1, e.g. {1} with lo 1 gives 2.
  if (used.size() == 1) return used[0] > lo ? lo : static_cast<uint16_t>(lo + 1);
  std::sort(used.begin(), used.end());
  // Sorting lets a smallest used value above lo show that lo itself is free.
  if (used.front() > lo) return lo;
  // In 32 bits: a run that ends at 65535 must not wrap to a free-looking 0.
  std::vector<uint32_t> wide(used.begin(), used.end());
  uint32_t candidate = common::utils::FindHoleInRange(wide, true);
  if (candidate < lo) {
    // The run ended below the range ({0, 5} would give VLAN 1, ports
    // {1000, 1001} port 1002): look again among the values of the range.
    std::erase_if(used, [lo](uint16_t v) { return v < lo; });
    // The values below lo are gone now, so the call ends: either the smallest is above lo, or the
    // hole search runs from inside the range.
    return FirstFree(std::move(used), lo, hi);
  }
  // A candidate past hi means the range is full and no value is returned.
  if (candidate > hi) throw ErrMaxVirtualNetworks();
  return static_cast<uint16_t>(candidate);
}

common::utils::Uint12 FirstFreeVlan(std::vector<uint16_t> used) {
  return common::utils::NewUint12(FirstFree(std::move(used), objects::kVlanMin, objects::kVlanMax));
}

uint16_t FirstFreeVxlanDstPort(std::vector<uint16_t> used) {
  return FirstFree(std::move(used), kVxlanDstPortMin, kVxlanDstPortMax);
}

std::vector<uint16_t> UsedVlans(const context::Context& ctx, const std::string& bridge) {
  ovs::Bridge row;
  row.SetName(bridge);
  std::vector<uint16_t> used;
  auto take = [&](int64_t v) {
    // Values outside 0 to 4095 are dropped, so they never take part in the search.
    if (v >= 0 && v <= 4095) used.push_back(static_cast<uint16_t>(v));
  };
  for (const auto& port : ovs::ListPorts(ctx, row)) {
    const bool bvi = port.GetName().starts_with("bvi-");
    const bool svi = port.GetName() == bridge;
    // Only the BVI ports and the bridge's own port count; tags on other ports are ignored.
    if (!bvi && !svi) continue;
    if (port.GetTag()) take(*port.GetTag());
    // The bridge's own port may carry its VLANs as trunks, which count as used as well.
    if (svi && port.GetTrunks()) {
      for (auto v : *port.GetTrunks()) take(v);
    }
  }
  return used;
}

common::utils::Uint12 GenerateVlan(const context::Context& ctx, const std::string& bridge) {
  return FirstFreeVlan(UsedVlans(ctx, bridge));
}

namespace {
template <typename T>
std::optional<T> decimal(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  T v{};
  const auto& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits that fit in T: "4789" gives 4789, while "", "4789x" or an
  // overflowing value give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::map<uint32_t, std::vector<uint16_t>> FindUsedDstPort(const context::Context& ctx) {
  ovs::Interface pattern;
  pattern.SetType(std::string("vxlan"));
  std::vector<ovs::Interface> rows;
  try {
    rows = ovs::FindInterface(ctx, pattern);
  } catch (const errors::Error& e) {
    // No VXLAN interface at all is an empty result, not an error; any other failure is passed on.
    if (!errors::Is(e, adapter::ovs::errors::ErrInterfaceNotFound())) throw;
  }
  if (rows.empty()) requireAnswer(ctx);
  std::map<uint32_t, std::vector<uint16_t>> out;
  for (const auto& r : rows) {
    if (!r.GetOptions()) continue;
    auto port = decimal<uint16_t>(*r.GetOptions(), "dst_port");
    if (!port) continue;
    // Rows without an egress_pkt_mark count under mark 0.
    const uint32_t mark = decimal<uint32_t>(*r.GetOptions(), "egress_pkt_mark").value_or(0);
    auto& list = out[mark];
    // Each port is listed once per mark, in the order first seen.
    if (std::find(list.begin(), list.end(), *port) == list.end()) list.push_back(*port);
  }
  return out;
}

uint16_t GenerateVxlanDstPort(const context::Context& ctx, uint32_t vrf_index) {
  const auto used = FindUsedDstPort(ctx);
  // A VRF that already has a port keeps its first one; otherwise the search runs over the ports of
  // every mark, so a new VRF takes a port no mark uses yet.
  if (auto it = used.find(vrf_index); it != used.end() && !it->second.empty()) return it->second.front();
  std::vector<uint16_t> all;
  for (const auto& [mark, ports] : used) all.insert(all.end(), ports.begin(), ports.end());
  return FirstFreeVxlanDstPort(std::move(all));
}

// ---- allocation locks ----

struct AllocationLock::Slot {
  std::mutex mu;  // held by the one allocation under way for the key
};

namespace {
struct Slots {
  std::mutex mu;  // guards slots
  // Weak pointers let a slot live only while some lock holds it, so the map does not keep keys
  // nobody is locking.
  std::map<std::string, std::weak_ptr<AllocationLock::Slot>> slots;
};
Slots& registry() {
  static Slots r;
  return r;
}
}  // namespace

AllocationLock::AllocationLock(std::string key) : key_(std::move(key)) {
  {
    auto& r = registry();
    std::lock_guard g(r.mu);
    auto& weak = r.slots[key_];
    slot_ = weak.lock();
    if (!slot_) {
      slot_ = std::make_shared<Slot>();
      weak = slot_;
    }
  }
  // The registry mutex is released before this wait, so waiting on one key never blocks locks on
  // other keys.
  lock_ = std::unique_lock(slot_->mu);
}

AllocationLock::~AllocationLock() {
  if (!slot_) return;  // moved from
  lock_ = {};
  // The slot is unlocked and its own reference dropped first; the entry is erased only if no other
  // holder has kept the slot alive.
  slot_.reset();
  auto& r = registry();
  std::lock_guard g(r.mu);
  if (auto it = r.slots.find(key_); it != r.slots.end() && it->second.expired()) r.slots.erase(it);
}

// VLANs are allocated under one lock per datalink, while VXLAN ports share one global key.
AllocationLock LockVlanAllocation(const uuid::UUID& datalink) { return AllocationLock("vlan/" + datalink.String()); }
AllocationLock LockVxlanDstPortAllocation() { return AllocationLock("vxlan-dst-port"); }

// ---- VLAN reservations ----

namespace {
struct Reserved {
  std::mutex mu;  // guards held
  std::map<std::string, std::set<uint16_t>> held;  // per datalink: the VLANs reservations hold
};
Reserved& reserved() {
  static Reserved r;
  return r;
}
}  // namespace

VlanReservation::VlanReservation(VlanReservation&& other) noexcept
    : key_(std::exchange(other.key_, std::string())), vlan_(other.vlan_) {}

VlanReservation& VlanReservation::operator=(VlanReservation&& other) noexcept {
  if (this != &other) {
    // This object's current VLAN is released before it takes over the other's.
    release();
    key_ = std::exchange(other.key_, std::string());
    vlan_ = other.vlan_;
  }
  return *this;
}

VlanReservation::~VlanReservation() { release(); }

void VlanReservation::release() {
  // An empty key marks a reservation that was moved from or already released.
  if (key_.empty()) return;
  auto& r = reserved();
  std::lock_guard g(r.mu);
  if (auto it = r.held.find(key_); it != r.held.end()) {
    it->second.erase(vlan_.Uint16());
    // A datalink's set is dropped once it is empty, so the map keeps only datalinks that hold
    // reservations.
    if (it->second.empty()) r.held.erase(it);
  }
  key_.clear();
}

VlanReservation ReserveVlan(const context::Context& ctx, const uuid::UUID& datalink) {
  // One allocation of a datalink at a time reads the rows and the held set,
  // so two never pick the same; the VLAN stays held after the lock is gone.
  auto lock = LockVlanAllocation(datalink);
  std::vector<uint16_t> used = UsedVlans(ctx, BridgeName(datalink));
  const std::string key = datalink.String();
  auto& r = reserved();
  std::lock_guard g(r.mu);
  // VLANs that are reserved but not yet on the bridge are added to the used rows, so they are not
  // handed out again.
  if (auto it = r.held.find(key); it != r.held.end()) used.insert(used.end(), it->second.begin(), it->second.end());
  const auto vlan = FirstFreeVlan(std::move(used));
  r.held[key].insert(vlan.Uint16());
  return VlanReservation(key, vlan);
}

// ---- VTEPs ----

std::optional<net::IP> VtepFromPortName(std::string_view name) {
  // "vxlan-" (6), six characters of the network id, "-": the address
  // starts at the fourteenth character. A shorter name holds none.
  constexpr size_t kAddressAt = 13;
  if (!name.starts_with("vxlan-") || name.size() <= kAddressAt) return std::nullopt;
  return net::ParseIP(name.substr(kAddressAt));
}

}  // namespace corvane::objects::networks
