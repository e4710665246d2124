// The allocations of the overlay side, by first hole: the VLAN ID of a new
// L3 network's BVI on its datalink bridge, and the UDP destination port of
// the VXLAN ports of a VRF. Both count what the switch database holds (Port
// rows for VLANs, so a BVI whose interface cannot be read still keeps its
// VLAN; VXLAN Interface rows for ports), and both are only safe when the
// caller holds the matching allocation lock from the allocation until its
// create has written the rows.
//
// Also the reading of a VXLAN port's remote VTEP from its name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/utils/integer.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects::networks {

// "The maximum number of virtual networks has been reached".
const errors::Error& ErrMaxVirtualNetworks();

inline constexpr uint16_t kVxlanDstPortMin = 2000;
inline constexpr uint16_t kVxlanDstPortMax = 12000;

// The lowest of [lo, hi] that the run of used values beginning at the
// smallest leaves free: lo when nothing at or below lo is used, else the
// value above that run. Throws ErrMaxVirtualNetworks() beyond hi.
uint16_t FirstFree(std::vector<uint16_t> used, uint16_t lo, uint16_t hi);
common::utils::Uint12 FirstFreeVlan(std::vector<uint16_t> used);
uint16_t FirstFreeVxlanDstPort(std::vector<uint16_t> used);

// The VLAN IDs taken on a datalink bridge: the tags of its "bvi-" ports
// and the VLANs of its SVI (the port named like the bridge).
std::vector<uint16_t> UsedVlans(const context::Context& ctx, const std::string& bridge);
// A free VLAN ID for a new BVI on that bridge.
common::utils::Uint12 GenerateVlan(const context::Context& ctx, const std::string& bridge);

// For each packet mark (VRF index), the distinct destination ports of the
// VXLAN interface rows that carry it, in the order first seen.
std::map<uint32_t, std::vector<uint16_t>> FindUsedDstPort(const context::Context& ctx);
// The destination port for new VXLAN ports of the VRF with that index: the
// VRF's port when it has one, else the first free one.
uint16_t GenerateVxlanDstPort(const context::Context& ctx, uint32_t vrf_index);

// Held from an allocation to the end of the create that uses it. Two
// requests that allocate under the same key wait for each other.
class AllocationLock {
 public:
  AllocationLock(AllocationLock&&) noexcept = default;
  AllocationLock& operator=(AllocationLock&&) noexcept = default;
  ~AllocationLock();

  struct Slot;

 private:
  friend AllocationLock LockVlanAllocation(const uuid::UUID& datalink);
  friend AllocationLock LockVxlanDstPortAllocation();
  explicit AllocationLock(std::string key);
  std::string key_;
  std::shared_ptr<Slot> slot_;
  std::unique_lock<std::mutex> lock_;
};
// The VLANs of one datalink bridge.
AllocationLock LockVlanAllocation(const uuid::UUID& datalink);
// The VXLAN destination ports: one host-wide space, since two VRFs on two
// datalink bridges must not take one port.
AllocationLock LockVxlanDstPortAllocation();

// A VLAN ID taken on one datalink bridge for a new BVI, in one call: no
// other reservation of this process gets it while this one lives, and the
// bridge's Port rows are counted as in GenerateVlan. Keep it until the
// BVI's port is written (then the row holds the VLAN) or the create has
// failed (then the VLAN is free again).
class VlanReservation {
 public:
  VlanReservation(VlanReservation&& other) noexcept;
  VlanReservation& operator=(VlanReservation&& other) noexcept;
  VlanReservation(const VlanReservation&) = delete;
  VlanReservation& operator=(const VlanReservation&) = delete;
  ~VlanReservation();

  common::utils::Uint12 Vlan() const { return vlan_; }

 private:
  friend VlanReservation ReserveVlan(const context::Context& ctx, const uuid::UUID& datalink);
  VlanReservation(std::string key, common::utils::Uint12 vlan) : key_(std::move(key)), vlan_(vlan) {}
  void release();
  std::string key_;  // empty once released or moved from
  common::utils::Uint12 vlan_;
};
// Takes the first free VLAN ID of the datalink network's bridge that no
// live reservation holds. Throws ErrMaxVirtualNetworks() when none is left,
// and the switch database's error on an outage.
VlanReservation ReserveVlan(const context::Context& ctx, const uuid::UUID& datalink);

// The remote VTEP of a port named "vxlan-" + six characters + "-" + the
// address; none for any other name, a name too short to hold an address or
// one whose rest is not an address.
std::optional<net::IP> VtepFromPortName(std::string_view name);

}  // namespace corvane::objects::networks
