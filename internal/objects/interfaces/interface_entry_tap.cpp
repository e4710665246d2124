/*
 * Manages kernel tap devices and their OVS rows. Create builds the device through tun with the
 * queue flags, and Get merges the netlink link, tun settings, ethtool channels and switch rows.
 * Attach and Detach place the tap on a bridge. QoS references in port rows resolve through
 * replaceable getters held under a mutex. The default getters only confirm that the row exists and
 * return an object carrying its ID.
 */
#include <net/if.h>

#include <mutex>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/tun.h"
#include "pkg/bytes/bytes.h"
#include "pkg/syserr/syserr.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;

namespace {

// A QoS row known only by its identifier.
class StoredQoS : public objects::QoS {
 public:
  // Only the ID is meaningful. Every rate is zero and Create and Delete do nothing.
  explicit StoredQoS(uuid::UUID id) : id_(id) {}
  uint64_t CBS() const override { return 0; }
  uint64_t CIR() const override { return 0; }
  void Create(const Ctx&, bool) override {}
  void Delete(const Ctx&, bool) override {}
  bool IsDefault() const override { return false; }
  uint64_t MaxRate() const override { return 0; }
  uint64_t MinRate() const override { return 0; }
  uuid::UUID QoSID() const override { return id_; }
  void SetDefault(bool) override {}
  std::string Type() const override { return "qos"; }

 private:
  uuid::UUID id_;
};

// Any lookup error yields nullptr, which Tap::Parse turns into a not-found error.
template <typename Row>
std::shared_ptr<objects::QoS> ReadRow(const Ctx& ctx, const uuid::UUID& id) {
  Row row;
  row.SetUUID(id.String());
  try {
    ovs::GetQoS(ctx, row);
  } catch (const errors::Error&) {
    return nullptr;
  }
  return std::make_shared<StoredQoS>(id);
}

std::mutex qos_mu;  // guards the two getters, set once at start-up
QoSGetter egress_getter = ReadRow<ovs::QoS>;
QoSGetter ingress_getter = ReadRow<ovs::QoSIngress>;

}  // namespace

// Both getters are replaced under a single lock, so readers see either the old pair or the new
// pair.
void SetQoSGetters(QoSGetter egress, QoSGetter ingress) {
  std::lock_guard lock(qos_mu);
  egress_getter = std::move(egress);
  ingress_getter = std::move(ingress);
}
// The getter is copied under the lock and called outside it, so a slow lookup does not hold the
// mutex.
std::shared_ptr<objects::QoS> GetEgressQoS(const Ctx& ctx, const uuid::UUID& id) {
  QoSGetter g;
  {
    std::lock_guard lock(qos_mu);
    g = egress_getter;
  }
  return g(ctx, id);
}
std::shared_ptr<objects::QoS> GetIngressQoS(const Ctx& ctx, const uuid::UUID& id) {
  QoSGetter g;
  {
    std::lock_guard lock(qos_mu);
    g = ingress_getter;
  }
  return g(ctx, id);
}

Tap::Tap() {
  rollback_ = [this](const Ctx& ctx, const errors::Error& err) { RollbackRule(ctx, *this, &err); };
}

// The ID is derived from the name, so the same name always gives the same ID.
std::shared_ptr<Tap> NewTapWithName(const Ctx&, const std::string& name, const std::vector<Option>& options) {
  auto t = std::make_shared<Tap>();
  t->Attrs().ID = UUIDbyName(name);
  t->Attrs().Name = name;
  ApplyOptions(*t, options);
  return t;
}

std::shared_ptr<Tap> GetTapByName(const Ctx& ctx, const std::string& name) {
  auto t = NewTapWithName(ctx, name);
  t->Get(ctx);
  return t;
}

void Tap::SetMultiQueue(bool on) {
  if (on) {
    flags_ = static_cast<uint16_t>((flags_ & 0x5fff) | tun::kMultiQueue);
  } else {
    flags_ = static_cast<uint16_t>((flags_ & 0xfeff) | 0xa000);
  }
}

void Tap::SetQueues(uint32_t queues) {
  // Clamps the queue count to the range 1..256, so 0 becomes 1 and 300 becomes 256. Multiqueue
  // follows the requested count, so 300 turns it on.
  queues_ = queues <= 1 ? 1 : std::min<uint32_t>(queues, 256);
  SetMultiQueue(queues > 1);
}

PortRow Tap::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "tap"}});
  vlan_.Apply(p);
  return p;
}

IfaceRow Tap::ovsInterface() const {
  IfaceRow i;
  // The row is keyed by the byte-flipped ID, and a MAC is set only when some byte is nonzero.
  i.SetUUID(bytes::Flip(attrs_.ID).String()).SetName(attrs_.Name).SetType("system");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "tap"}});
  const auto& mac = attrs_.HardwareAddr.bytes();
  if (!mac.empty() && std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; })) {
    i.SetMAC(attrs_.HardwareAddr.String());
  }
  return i;
}

// With may_exist, an existing link of this name is accepted as it is and only has IPv6 disabled
// again, without applying the MTU, MAC or state. The no-packet-info flag is always added. Admin
// state is set last, after the MTU and MAC.
void Tap::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    try {
      netlink::LinkByName(attrs_.Name);
      DisableIPv6();
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, netlink::ErrLinkNotFound())) throw;
    }
  }
  guard(ctx, [&] {
    logger().Info("Creating interface");
    Step(Op::kCreate, [&] { tun::AddTap(attrs_.Name, static_cast<uint16_t>(tun::kNoPI | flags_), queues_); });
    Step(Op::kCreate, [&] { DisableIPv6(); });
    if (mtu_ != 0) Step(Op::kCreate, [&] { netlink::SetMTU(attrs_.Name, mtu_); });
    if (!attrs_.HardwareAddr.empty()) Step(Op::kCreate, [&] { netlink::SetHardwareAddr(attrs_.Name, attrs_.HardwareAddr); });
    Step(Op::kCreate, [&] {
      if (attrs_.AdminLinkState == kAdminUp) {
        netlink::SetUp(attrs_.Name);
      } else {
        netlink::SetDown(attrs_.Name);
      }
    });
  });
}

void Tap::Parse(const Ctx& ctx, const PortRow& port) {
  vlan_.Parse(port);
  // An empty QoS column means none. A reference that the getter cannot find raises an error.
  if (port.GetQOS() && !port.GetQOS()->empty()) {
    auto q = GetEgressQoS(ctx, uuid::UUID::Parse(*port.GetQOS()));
    if (!q) throw errors::Errorf("egress QoS policy '{}' not found for interface '{}'", *port.GetQOS(), port.GetName());
    attrs_.QoSEgress = q;
  }
  if (port.GetQOSIngress() && !port.GetQOSIngress()->empty()) {
    auto q = GetIngressQoS(ctx, uuid::UUID::Parse(*port.GetQOSIngress()));
    if (!q) {
      throw errors::Errorf("ingress QoS policy '{}' not found for interface '{}'", *port.GetQOSIngress(),
                           port.GetName());
    }
    attrs_.QoSIngress = q;
  }
}

void Tap::Parse(const Ctx&, const IfaceRow& iface) {
  attrs_.ID = uuid::UUID::Parse(iface.GetUUID());
  attrs_.Name = iface.GetName();
  if (iface.GetIfindex()) attrs_.Index = static_cast<uint32_t>(*iface.GetIfindex());
  if (iface.GetMACInUse()) {
    if (auto mac = net::ParseMAC(*iface.GetMACInUse())) attrs_.HardwareAddr = *mac;
  }
}

void Tap::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    // The link, port row and interface row must all exist, or the step fails. Kernel values are
    // taken only for a tun device. The rows are parsed afterward and may overwrite the ID, name,
    // index and MAC.
    Step(Op::kGet, [&] {
      auto link = netlink::LinkByName(attrs_.Name);
      PortRow port;
      port.SetName(attrs_.Name);
      ovs::GetPort(ctx, port);
      IfaceRow iface;
      iface.SetName(attrs_.Name);
      ovs::GetInterface(ctx, iface);
      auto info = tun::Read(link.name);
      if (info.is_tun) {
        attrs_.Index = static_cast<uint32_t>(link.index);
        attrs_.Name = link.name;
        attrs_.HardwareAddr = link.mac;
        flags_ = info.flags;
        mtu_ = static_cast<uint16_t>(link.mtu);
      }
      Parse(ctx, port);
      Parse(ctx, iface);
      auto et = ethtool::NewEthtool();
      // The queue count comes from the combined channels, and the fallback below applies only to
      // EOPNOTSUPP on a tun device.
      try {
        channels_ = et->GetChannels(attrs_.Name);
        queues_ = channels_.CombinedCount;
      } catch (const errors::Error& e) {
        // The kernel's tap driver answers no channel request: its queue
        // count is the one the tun settings give.
        auto* no = errors::As<syserr::Errno>(e);
        if (no == nullptr || no->Code() != EOPNOTSUPP || !info.is_tun) throw;
        channels_ = ethtool::Channels{};
        queues_ = info.queues;
      }
    });
  });
}

void Tap::Enable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Enabling interface");
    // The lookup and SetUp share one step tagged as a get. Unlike Internal, the local
    // AdminLinkState is left as it is.
    Step(Op::kGet, [&] {
      netlink::LinkByName(attrs_.Name);
      netlink::SetUp(attrs_.Name);
    });
  });
}

void Tap::Disable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Disabling interface");
    Step(Op::kGet, [&] {
      netlink::LinkByName(attrs_.Name);
      netlink::SetDown(attrs_.Name);
    });
  });
}

// The force flag is ignored, and a missing link fails the delete.
void Tap::Delete(const Ctx& ctx, bool) {
  guard(ctx, [&] {
    logger().Info("Deleting interface");
    Step(Op::kDelete, [&] {
      netlink::LinkByName(attrs_.Name);
      netlink::DelLink(attrs_.Name);
    });
  });
}

void Tap::Attach(const Ctx& ctx, bool may_exist) {
  // Throws, unwrapped, before the guard when no switch is set. A switch that is not an OVS bridge
  // gets no port.
  if (!attrs_.Switch) throw errors::New("switch is not set");
  guard(ctx, [&] {
    logger().Info("Attaching interface to switch", {{"switch", attrs_.Switch->GetName()}});
    if (auto* br = bridge()) {
      PortRow port = ovsPort();
      std::vector<IfaceRow> ifaces{ovsInterface()};
      Step(Op::kAttach, [&] { br->AddPort(ctx, self(), AddPortOption{may_exist}, port, ifaces); });
    }
  });
}

void Tap::Detach(const Ctx& ctx) {
  if (!attrs_.Switch) throw errors::New("switch is not set");
  guard(ctx, [&] {
    logger().Info("Detaching interface from switch", {{"switch", attrs_.Switch->GetName()}});
    // Switch is cleared only after the detach step returns.
    Step(Op::kDetach, [&] { attrs_.Switch->Detach(ctx, self()); });
    attrs_.Switch = nullptr;
  });
}

// Runs outside guard, so errors are not wrapped. The kernel MAC is set before the switch row is
// written.
void Tap::UpdateMac(const Ctx& ctx) {
  log::Default().SetOwner("tap").Info(fmt::format("updating mac for {} interface {}", Type(), attrs_.ID.String()));
  netlink::LinkByName(attrs_.Name);
  netlink::SetHardwareAddr(attrs_.Name, attrs_.HardwareAddr);
  ovs::SetInterface(ctx, ovsInterface());
}

}  // namespace corvane::objects::interfaces
