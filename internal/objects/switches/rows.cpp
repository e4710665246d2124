// The rows the bridge object builds for the switch database: the Bridge
// row, the Port and Interface rows of a port, and the QoS columns of a port
// (ApplyQoS). Nothing here writes to the database.
#include "internal/adapter/ovs/database.h"
#include "internal/common/utils/mac.h"
#include "internal/objects/objects.h"
#include "internal/objects/switches/switches.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::switches {

namespace ovs = adapter::ovs;

namespace {

template <typename T>
const objects::RateLimitObject* rateLimit(const std::shared_ptr<T>& o) {
  // Null when o is null or its object does not derive from RateLimitObject.
  return dynamic_cast<const objects::RateLimitObject*>(o.get());
}

// The hardware address a Bridge row's other_config "hwaddr" holds; empty
// when it holds none or none that parses.
net::HardwareAddr rowHwAddr(const BridgeRow& bridge) {
  const auto& oc = bridge.GetOtherConfig();
  if (!oc) return {};
  auto it = oc->find("hwaddr");
  if (it == oc->end()) return {};
  return net::ParseMAC(it->second).value_or(net::HardwareAddr{});
}

// Go's %q of a text: double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& s) {
  // For example, a"b followed by a newline becomes "a\"b\x0a"; bytes of 0x80 and above are copied
  // unchanged.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// The row is built from the object's current attributes, not read from the database. When a
// network is set, each call writes a newly generated hardware address into other_config.
BridgeRow OvS::NewBridge() const {
  const std::string* mode = fail_mode_ ? &*fail_mode_ : nullptr;
  BridgeRow b = ovs::NewBridge(attrs_.Name, mode, attrs_.dpdk, attrs_.ID);
  b.SetUUID(attrs_.ID.String());
  b.SetName(attrs_.Name);
  if (auto network = attrs_.Network.lock()) {
    const auto& n = *network;
    // These external ids are what checkName compares against an existing bridge and what
    // FirewallStorage falls back on. "overlay" is the network's own type unless an overlay network
    // that is still alive overrides it.
    std::map<std::string, std::string> ids{{"network", n.NetworkID().String()},
                                           {"type", n.UnderlayType()},
                                           {"overlay", n.Type()},
                                           {"mtu", std::to_string(n.MTU())},
                                           {"min_mtu", std::to_string(n.MinMTU())}};
    if (auto overlay = overlay_.lock()) ids["overlay"] = overlay->Type();
    b.SetExternalIDs(ids);
    b.SetOtherConfig(std::map<std::string, std::string>{{"hwaddr", common::utils::GenerateHwAddr().String()}});
  }
  if (vrf_) b.SetVrf(vrf_->VrfID().String());
  b.SetProtocols(std::vector<std::string>{"OpenFlow15"});
  if (qos_egress_) b.SetQOS(qos_egress_->QoSID().String());
  if (qos_ingress_) b.SetQOSIngress(qos_ingress_->QoSID().String());
  return b;
}

// The row read back by Get, when there is one; otherwise a freshly built row, which carries a new
// hardware address.
BridgeRow OvS::GetBridge() const { return bridge_ ? *bridge_ : NewBridge(); }

std::map<std::string, std::string> OvS::GetExternalIDs() const {
  if (bridge_ && bridge_->GetExternalIDs()) return *bridge_->GetExternalIDs();
  return {};
}

std::string OvS::FirewallStorage() const {
  std::string network;
  // A live network wins over the stored external ids. For example, firewall_dir_ "/var/lib/fw" and
  // network id X give "/var/lib/fw/X.rules". The call throws when neither source names a network.
  if (auto n = attrs_.Network.lock()) {
    network = n->NetworkID().String();
  } else if (auto ids = GetExternalIDs(); ids.contains("network")) {
    network = ids.at("network");
  } else {
    throw errors::Errorf("bridge {} belongs to no network: it has no firewall rule file", attrs_.Name);
  }
  return firewall_dir_ + "/" + network + ".rules";
}

void OvS::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (!iface) return;
  // An interface named like the bridge is the bridge's SVI; it is kept in its own slot, outside
  // the port table.
  if (iface->GetName() == attrs_.Name) {
    holdSvi(std::move(iface));
    return;
  }
  const auto id = iface->InterfaceID();
  hold(id, std::move(iface));
}

// Follows the same rule as hold: the SVI is owned and told so only when a network is set, and
// otherwise kept only in sight.
void OvS::holdSvi(std::shared_ptr<objects::Interface> iface) {
  const auto me = weak_from_this().lock();
  if (svi_ && svi_ != iface) TellHeld(svi_, me, false);
  svi_.reset();
  svi_seen_.reset();
  if (attrs_.Network.expired()) {
    svi_seen_ = iface;
    return;
  }
  TellHeld(iface, me, true);
  svi_ = std::move(iface);
}

void OvS::adoptPorts() {
  Entry::adoptPorts();
  // Adopts the seen SVI as well, after the ordinary ports.
  if (auto svi = svi_seen_.lock()) holdSvi(std::move(svi));
}

namespace {

// The ingress policing of a port from a policy: kbit/s and kbit, rounded
// down.
void police(InterfaceRow& row, const objects::QoS& q) {
  // Both rates are divided by 1000 and rounded down, so a CIR of 1,500,999 gives 1500 and anything
  // below 1000 gives 0.
  row.SetIngressPolicingRate(static_cast<int64_t>(q.CIR() / 1000));
  row.SetIngressPolicingBurst(static_cast<int64_t>(q.CBS() / 1000));
}

}  // namespace

std::optional<std::pair<PortRow, InterfaceRow>> OvS::Port(const std::shared_ptr<objects::Interface>& given,
                                                          const BridgeRow& bridge) {
  std::shared_ptr<objects::Interface> iface = given;
  // With no interface given, the rows are for the bridge's own SVI, which first takes the row's
  // "hwaddr"; without an SVI there are no rows.
  if (!iface) {
    iface = SVI();
    if (!iface) return std::nullopt;
    if (auto* hw = dynamic_cast<HardwareAddrSetter*>(iface.get())) hw->SetHardwareAddr(rowHwAddr(bridge));
  }
  const std::string type = iface->Type();

  InterfaceRow ir;
  // The Interface row takes the interface's id, and the Port row takes bytes::Flip of that same
  // id, so both rows come from one interface id yet carry different UUIDs.
  ir.SetUUID(iface->InterfaceID().String());
  ir.SetName(iface->GetName());
  if (type == kKindInternal) {
    ir.SetType("internal");
    // 0.0.0.0/0 is how interface objects say "no address".
    if (auto addr = iface->GetAddress(); addr && !(*addr == IPv4ZeroNet())) ir.SetIpv4Address(addr->String());
  } else {
    ir.SetType("system");
  }
  ir.SetExternalIDs(std::map<std::string, std::string>{{"type", type}});
  if (uint16_t mtu = iface->MTU(); mtu != 0) ir.SetMTURequest(static_cast<int64_t>(mtu));

  PortRow pr;
  pr.SetUUID(bytes::Flip(iface->InterfaceID()).String());
  pr.SetName(iface->GetName());
  pr.SetInterfaces(std::vector<std::string>{ir.GetUUID()});
  pr.SetExternalIDs(std::map<std::string, std::string>{{"type", type}});

  // Policies apply only to rate-limited ports. The interface's own policy comes first; the
  // bridge's policy is the fallback, but never for a veth.
  if (rateLimit(iface)) {
    const bool veth = type == kKindVeth;
    if (auto q = iface->QoSEgress()) {
      pr.SetQOS(q->QoSID().String());
    } else if (bridge.GetQOS() && !veth) {
      pr.SetQOS(*bridge.GetQOS());
    }
    if (auto q = iface->QoSIngress()) {
      pr.SetQOSIngress(q->QoSID().String());
      police(ir, *q);
    } else if (bridge.GetQOSIngress() && !veth) {
      // The rates come from the policy object: a row naming a policy the
      // object does not hold has none to give, and policing 0 would switch
      // policing off.
      if (!qos_ingress_) {
        throw errors::Errorf("bridge {} names ingress QoS {} that the bridge object does not hold", attrs_.Name,
                             *bridge.GetQOSIngress());
      }
      pr.SetQOSIngress(*bridge.GetQOSIngress());
      police(ir, *qos_ingress_);
    }
  }
  // VLAN settings are written last, so they land on top of the columns set above.
  if (auto* vlan = dynamic_cast<const VlanApplier*>(iface.get())) vlan->Apply(pr);
  return std::make_pair(std::move(pr), std::move(ir));
}

void OvS::ApplyQoS(const Ctx&, const std::shared_ptr<objects::Interface>& iface, PortRow& port,
                   std::vector<InterfaceRow>& interfaces) {
  const auto network = attrs_.Network.lock();
  // Nothing is done unless both the interface and the live network are rate-limited. Unlike Port,
  // a veth does get the bridge's egress policy, but not its ingress policy.
  if (!iface || !rateLimit(iface) || !rateLimit(network)) return;
  const BridgeRow bridge = GetBridge();
  const std::string type = iface->Type();

  if (auto q = iface->QoSEgress()) {
    port.SetQOS(q->QoSID().String());
  } else if (bridge.GetQOS()) {
    port.SetQOS(*bridge.GetQOS());
  }
  // Rate-limited ports must end up with an egress policy, whether set here or already present on
  // the row.
  if (!port.GetQOS()) {
    throw errors::Errorf("egress QoS is not configured for rate-limited network {}", network->GetName());
  }
  // For DPDK bridges, a device, bond or libvirt port's egress QoS id is replaced by bytes::Flip of
  // it; text that is not a UUID fails, and the error shows it quoted.
  if (IsDPDK() && (type == kKindDevice || type == kKindBond || type == kKindLibvirt)) {
    const std::string text = *port.GetQOS();
    uuid::UUID id;
    try {
      id = uuid::UUID::Parse(text);
    } catch (const errors::Error& e) {
      throw errors::Errorf("invalid egress QoS UUID {}: {}", quoted(text), e);
    }
    port.SetQOS(bytes::Flip(id).String());
  }

  if (auto q = iface->QoSIngress()) {
    port.SetQOSIngress(q->QoSID().String());
    // Every Interface row of the port gets the same policing.
    for (auto& row : interfaces) police(row, *q);
  } else if (bridge.GetQOSIngress() && type != kKindVeth) {
    if (!qos_ingress_) {
      throw errors::Errorf("bridge {} names ingress QoS {} that the bridge object does not hold", attrs_.Name,
                           *bridge.GetQOSIngress());
    }
    port.SetQOSIngress(*bridge.GetQOSIngress());
    for (auto& row : interfaces) police(row, *qos_ingress_);
  }
}

}  // namespace corvane::objects::switches
