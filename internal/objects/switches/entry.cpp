// The kind-neutral bridge, the options, the factory, the rule-index split
// and the registration.
#include <mutex>

#include "internal/common/utils/string.h"
#include "internal/objects/switches/switches.h"
#include "networks/common.pb.h"

namespace corvane::objects::switches {

// Each bridge starts with a fresh id; the WithID option can overwrite it afterwards, but the
// default name has already been derived from this first id.
Entry::Entry() { attrs_.ID = uuid::UUID::New(); }

void Entry::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (!iface) return;
  const auto id = iface->InterfaceID();
  hold(id, std::move(iface));
}

// The port is removed from both the owned table and the weakly seen set. Only a port from the
// owned table is told it was dropped, because a port kept only in sight was never told it was
// held.
void Entry::DelInterface(std::shared_ptr<objects::Interface> iface) {
  if (!iface) return;
  const auto id = iface->InterfaceID();
  seen_.erase(id);
  auto it = attrs_.Interfaces.find(id);
  if (it == attrs_.Interfaces.end()) return;
  // weak_from_this().lock() is null when no shared_ptr owns this bridge, and TellHeld then tells
  // the port nothing.
  TellHeld(it->second, weak_from_this().lock(), false);
  attrs_.Interfaces.erase(it);
}

// The result merges the owned ports with the seen ports that are still alive. emplace never
// overwrites, so an owned entry wins over a seen one with the same id, although hold keeps any id
// in only one of the two tables.
std::map<uuid::UUID, std::shared_ptr<objects::Interface>> Entry::GetInterfaces() const {
  auto out = attrs_.Interfaces;
  for (const auto& [id, port] : seen_) {
    if (auto p = port.lock()) out.emplace(id, std::move(p));
  }
  return out;
}

// Whatever was under the id in either table is dropped first. An earlier, different port is told
// it was dropped. Re-holding the same port skips that message and goes straight to being told it
// is held again. A null iface only clears the id.
void Entry::hold(const uuid::UUID& id, std::shared_ptr<objects::Interface> iface) {
  const auto me = weak_from_this().lock();
  if (auto it = attrs_.Interfaces.find(id); it != attrs_.Interfaces.end()) {
    if (it->second && it->second != iface) TellHeld(it->second, me, false);
    attrs_.Interfaces.erase(it);
  }
  seen_.erase(id);
  if (!iface) return;
  // Only a network's bridge owns its ports. A bridge of no network (a
  // patch peer's, a bare one) is kept by the ports that name it, so it
  // keeps them only in sight: owning them too would keep both for ever.
  if (attrs_.Network.expired()) {
    seen_[id] = iface;
    return;
  }
  TellHeld(iface, me, true);
  attrs_.Interfaces[id] = std::move(iface);
}

// Called once a network has been set. Each seen port that is still alive goes back through hold,
// which now owns it because Network is no longer expired; dead ports simply vanish. The set is
// moved out first because hold erases from seen_ while the loop runs.
void Entry::adoptPorts() {
  auto seen = std::move(seen_);
  seen_.clear();
  for (const auto& [id, port] : seen) {
    if (auto p = port.lock()) hold(id, std::move(p));
  }
}

namespace {
// The bridge kind goes into the message as a plain number cast to BridgeType: Entry writes 0 and
// OvS writes 1.
ProtoMessage bridgeMessage(const std::string& name, int type) {
  auto m = std::make_shared<::common::Bridge>();
  m->set_name(name);
  m->set_type(static_cast<::common::BridgeType>(type));
  return m;
}
}  // namespace

ProtoMessage Entry::Proto() const { return bridgeMessage(attrs_.Name, 0); }
ProtoMessage OvS::Proto() const { return bridgeMessage(attrs_.Name, 1); }
std::string OvS::Type() const { return TypeOvS().GetName(); }

// ---- factories ----

namespace {
// The name is "ovs-" followed by the first six characters of the id's text, so an id "3f2a9c1e-…"
// gives "ovs-3f2a9c".
std::string bridgeName(const uuid::UUID& id) { return common::utils::NameByTemplate("ovs-%.6s", id.String()); }
}  // namespace

template <>
std::shared_ptr<Entry> New<Entry>(const Ctx&, const std::vector<Option>& options) {
  auto sw = std::make_shared<Entry>();
  // The default name is set before the options run, so WithName overrides it and a later WithID
  // does not rename the bridge.
  sw->Attrs().Name = bridgeName(sw->SwitchID());
  for (const auto& opt : options) opt(*sw);
  return sw;
}

template <>
std::shared_ptr<OvS> New<OvS>(const Ctx&, const std::vector<Option>& options) {
  auto sw = std::make_shared<OvS>();
  sw->Attrs().Name = bridgeName(sw->SwitchID());
  for (const auto& opt : options) opt(*sw);
  // After all options have run, an OvS that has a live network is renamed after the network's id.
  // This overrides WithName as well, whichever order the options came in.
  if (auto n = sw->Attrs().Network.lock()) sw->Attrs().Name = bridgeName(n->NetworkID());
  return sw;
}

// ---- options ----

namespace {
// Returns null for a Switch that is not an Entry, and also when the Entry is not owned by a
// shared_ptr.
std::shared_ptr<Entry> self(Switch& s) {
  auto* e = dynamic_cast<Entry*>(&s);
  return e ? e->shared_from_this() : nullptr;
}
}  // namespace

Option WithID(const uuid::UUID& id) {
  return [id](Switch& s) { s.Attrs().ID = id; };
}

Option WithName(const std::string& name) {
  return [name](Switch& s) { s.Attrs().Name = name; };
}

Option WithInterface(std::shared_ptr<objects::Interface> iface) {
  return [iface = std::move(iface)](Switch& s) {
    if (!iface) return;
    auto bridge = self(s);
    // The port learns its bridge first; that bridge is null for a switch that is not an Entry. An
    // Entry takes the port through hold, so a bridge without a network only keeps it in sight,
    // while any other switch owns it directly and the port is never told.
    iface->SetSwitch(bridge);
    if (bridge) {
      bridge->hold(iface->InterfaceID(), iface);
    } else {
      s.Attrs().Interfaces[iface->InterfaceID()] = iface;
    }
  };
}

Option WithNetwork(std::shared_ptr<objects::Network> network) {
  return [network = std::move(network)](Switch& s) {
    s.Attrs().Network = network;
    if (!network) return;
    // Ports given by an earlier WithInterface were only seen because no network was set; they are
    // adopted here, before the network registers the bridge.
    if (auto bridge = self(s)) bridge->adoptPorts();
    network->AddSwitch(self(s));
    // An OvS copies the network's QoS policies once, when this option runs; later changes on the
    // network are not picked up.
    if (auto* o = dynamic_cast<OvS*>(&s)) {
      o->SetQoSEgress(network->QoSEgress());
      o->SetQoSIngress(network->QoSIngress());
    }
  };
}

Option WithVrf(std::shared_ptr<objects::Vrf> vrf) {
  return [vrf = std::move(vrf)](Switch& s) { s.SetVrf(vrf); };
}

Option WithOverlayNetwork(std::shared_ptr<objects::Network> network) {
  return [network = std::move(network)](Switch& s) {
    if (auto* o = dynamic_cast<OvS*>(&s)) o->SetOverlayNetwork(network);
  };
}

Option WithFailMode(std::optional<std::string> mode) {
  return [mode = std::move(mode)](Switch& s) {
    if (auto* o = dynamic_cast<OvS*>(&s)) o->SetFailMode(mode);
  };
}

Option WithPipeline(adapter::ovs::PipelinePtr pipeline) {
  return [pipeline = std::move(pipeline)](Switch& s) {
    if (auto* o = dynamic_cast<OvS*>(&s)) o->SetPipeline(pipeline);
  };
}

Option WithMeter(MeterPtr meter) {
  return [meter = std::move(meter)](Switch& s) {
    auto* o = dynamic_cast<OvS*>(&s);
    // Only the slow-path meter is taken; a null meter or any other meter id is silently ignored.
    if (o && meter && meter->ID() == adapter::ovs::vswitchd::kMeterSlowPath) o->SetSlowPathMeter(meter);
  };
}

Option WithDPDK() {
  return [](Switch& s) { s.EnableDPDK(); };
}

Option WithFirewallDirectory(std::string dir) {
  return [dir = std::move(dir)](Switch& s) {
    if (auto* o = dynamic_cast<OvS*>(&s)) o->SetFirewallDirectory(dir);
  };
}

std::pair<uint16_t, uint8_t> GetOpenflowPriorityWithOffset(uint32_t index) {
  // The low 16 bits become the priority and bits 16–18 the offset (0–7); higher bits are dropped.
  // For example, 0x20005 gives {5, 2}, and 0x90001 gives {1, 1} because 9 & 7 is 1.
  return {static_cast<uint16_t>(index & 0xffff), static_cast<uint8_t>((index >> 16) & 0x7)};
}

// ---- registration ----

const objects::Type& TypeMarker() {
  // A function-local static, so each type is created on the first call only.
  static objects::Type& t = objects::NewType("");
  return t;
}

const objects::Type& TypeOvS() {
  static objects::Type& t = objects::NewType("ovs");
  return t;
}

void Register() {
  // call_once makes repeated or concurrent calls register the package, the type and the factory
  // exactly once.
  static std::once_flag once;
  std::call_once(once, [] {
    (void)TypeMarker();
    (void)TypeOvS();
    objects::RegisterPackage(TypeMarker());
    objects::RegisterType(TypeOvS());
    objects::RegisterFactory<OvS, Switch>(TypeOvS(), objects::Factory<OvS, Switch>(&New<OvS>));
  });
}

}  // namespace corvane::objects::switches
