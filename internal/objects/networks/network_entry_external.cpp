// The external network: the host's uplink bridge, its uplink and the
// downlink patches of the networks that hang off it.
#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/external_uplink.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/networks/read_back.h"
#include "internal/objects/switches/switches.h"
#include "networks/external.pb.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;
namespace itf = interfaces;

namespace {

// True only for device and bond interfaces. GetUplink uses it to pick the uplink from the
// network's interfaces.
bool isUplinkKind(const objects::Interface& iface) {
  return iface.Type() == switches::kKindDevice || iface.Type() == switches::kKindBond;
}

// A device or a bond seen as an uplink.
template <typename T>
class UplinkOf final : public ExternalUplink {
 public:
  // Each override forwards to the wrapped device or bond, so both kinds serve as one
  // ExternalUplink. Uplink returns the same shared object that was wrapped.
  explicit UplinkOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  void AddVids(const std::vector<Uint12>& vids) override { t_->AddVids(vids); }
  void DelVids(const std::vector<Uint12>& vids) override { t_->DelVids(vids); }
  void DisableDPDK() override { t_->DisableDPDK(); }
  void EnableDPDK() override { t_->EnableDPDK(); }
  const itf::VlanAttrs& GetVlan() const override { return t_->GetVlan(); }
  std::vector<ovs::ovsdb::Interface> OvsInterface() const override { return t_->OvsInterface(); }
  ovs::ovsdb::Port OvsPort() const override { return t_->OvsPort(); }
  void SetVlan(const itf::VlanAttrs& vlan) override { t_->SetVlan(vlan); }
  void UpdateVlans(const Ctx& ctx) override { t_->UpdateVlans(ctx); }
  std::shared_ptr<objects::Interface> Uplink() const override { return t_; }

 private:
  std::shared_ptr<T> t_;
};

}  // namespace

// Device is tried before Bond. Any other kind, and a null pointer (the casts then yield null),
// throws kErrNotExternalUplink.
std::shared_ptr<ExternalUplink> AsExternalUplink(const std::shared_ptr<objects::Interface>& uplink) {
  if (auto d = std::dynamic_pointer_cast<itf::Device>(uplink)) return std::make_shared<UplinkOf<itf::Device>>(d);
  if (auto b = std::dynamic_pointer_cast<itf::Bond>(uplink)) return std::make_shared<UplinkOf<itf::Bond>>(b);
  throw errors::New(std::string(kErrNotExternalUplink));
}

void External::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    const auto sw = attrs_.Switch;
    if (!sw) failCreate(errors::New("network has no bridge"));
    // An error from building the bridge and its ports is passed to failCreate, so it is reported
    // as a create failure.
    try {
      CreateBridgeAndPorts(ctx, *sw, attrs_.Interfaces, recovery);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void External::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    auto self = std::static_pointer_cast<Network>(shared_from_this());
    auto sw = ReadNetworkBridge(ctx, self);
    if (!sw) failGet(errors::New("ovs bridge not found"));
    std::optional<uint16_t> mtu, min_mtu;
    // The bounds come from the bridge's "mtu" and "min_mtu" external keys, which UpdateMTURange
    // writes. If either key is missing or does not parse, the read fails as "ovs bridge not
    // found".
    if (auto text = BridgeKey(*sw, "mtu")) mtu = ParseMTU(*text);
    if (auto text = BridgeKey(*sw, "min_mtu")) min_mtu = ParseMTU(*text);
    if (!mtu || !min_mtu) failGet(errors::New("ovs bridge not found"));
    WithMTU(*mtu)(*this);
    WithMinMTU(*min_mtu)(*this);
    WithQoSIngress(sw->QoSIngress())(*this);
    WithQoSEgress(sw->QoSEgress())(*this);
    try {
      getOvsInterfaces(ctx);
    } catch (const GetError&) {
      throw;
    } catch (const errors::Error& e) {
      failGet(e);
    }
  });
}

void External::getOvsInterfaces(const Ctx& ctx) {
  auto sw = GetSwitchByType<switches::OvS>(*this);
  auto self = std::static_pointer_cast<Network>(shared_from_this());
  // Ports with no "type" external id are skipped. Device and bond ports are read bound to this
  // network and bridge. A patch port records the VLANs it carries toward the network behind its
  // peer.
  for (const auto& port : ListBridgePorts(ctx, *sw)) {
    const auto& ids = port.GetExternalIDs();
    if (!ids || !ids->contains("type")) continue;
    const auto& type = ids->at("type");
    const auto& name = port.GetName();
    const std::vector<itf::Option> options{itf::WithName(name), itf::WithNetwork(self), itf::WithSwitch(sw)};
    if (type == switches::kKindDevice) {
      if (!itf::Get<itf::Device>(ctx, options)) failGet(errors::New("device not found"));
    } else if (type == switches::kKindBond) {
      if (!itf::Get<itf::Bond>(ctx, options)) failGet(errors::Errorf("failed to get bond interface {}", name));
    } else if (type == "patch") {
      auto patch = ReadPatch(ctx, name, sw, self);
      if (!patch) failGet(errors::Errorf("failed to get patch interface {}", name));
      // The peer's bridge row names the downstream network in its "network" key. For example, a
      // patch carrying VIDs 100 and 101 to network X sets l2Vnets[X] to {100, 101}, replacing any
      // earlier entry for X.
      const auto& row = patch->Peer()->GetBridge();
      if (!row || !row->GetExternalIDs()) continue;
      auto network = row->GetExternalIDs()->find("network");
      if (network == row->GetExternalIDs()->end()) continue;
      // A bridge whose key is no id names no network of ours.
      uuid::UUID id;
      try {
        id = uuid::UUID::Parse(network->second);
      } catch (const errors::Error&) {
        continue;
      }
      vlan_usage_.l2Vnets[id] = patch->GetVlan().VIDs();
    }
  }
}

void External::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    const DeleteSteps step(force);
    auto sw = GetSwitchByType<switches::OvS>(*this);
    // With no bridge, a forced delete counts as done; an unforced one fails.
    if (!sw) {
      if (!force) failDelete(errors::New("network has no bridge"));
      return;
    }
    // Devices are disabled and detached, and bonds are disabled and deleted. Ports of any other
    // type, such as patches, are not handled one by one before the bridge itself is deleted below.
    for (const auto& [id, iface] : sw->GetInterfaces()) {
      if (iface->Type() == switches::kKindDevice) {
        step([&] { iface->Disable(ctx); });
        // A device cannot detach itself; its bridge removes its port.
        step([&] { sw->Detach(ctx, iface); });
      } else if (iface->Type() == switches::kKindBond) {
        step([&] { iface->Disable(ctx); });
        step([&] { iface->Delete(ctx, force); });
      }
    }
    step([&] { sw->Delete(ctx, force); });
  });
}

// Returns the first device or bond in the map's key order, or null when there is none.
std::shared_ptr<objects::Interface> External::GetUplink() const {
  for (const auto& [id, iface] : attrs_.Interfaces) {
    if (iface && isUplinkKind(*iface)) return iface;
  }
  return nullptr;
}

// Joins the VIDs of every downstream network, in key order, with the datalink VIDs, keeping
// duplicates. For example, {A:{10}, B:{10,20}} with datalinks {30} gives {10, 10, 20, 30}.
std::vector<Uint12> External::GetUsedVlans() const {
  std::vector<Uint12> out;
  for (const auto& [id, vids] : vlan_usage_.l2Vnets) out.insert(out.end(), vids.begin(), vids.end());
  out.insert(out.end(), vlan_usage_.datalinks.begin(), vlan_usage_.datalinks.end());
  return out;
}

// An unknown network yields an empty list rather than an error.
std::vector<Uint12> External::GetL2NetworkVlans(const uuid::UUID& network) const {
  auto it = vlan_usage_.l2Vnets.find(network);
  return it == vlan_usage_.l2Vnets.end() ? std::vector<Uint12>{} : it->second;
}

void External::UpdateMTURange(const Ctx& ctx, uint16_t mtu, uint16_t min_mtu) {
  auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.ID.String());
  ovs::Bridge row;
  row.SetName(sw->GetName());
  // The row is looked up by name so that its UUID and its existing external ids are known. Only
  // "mtu" and "min_mtu" are then overwritten in the copy.
  ovs::GetBridge(ctx, row);
  auto ids = row.GetExternalIDs().value_or(std::map<std::string, std::string>{});
  ids["mtu"] = std::to_string(mtu);
  ids["min_mtu"] = std::to_string(min_mtu);
  // Only the keys are written: the row's other columns stay as stored.
  ovs::Bridge change;
  change.SetUUID(row.GetUUID());
  change.SetName(row.GetName());
  change.SetExternalIDs(std::move(ids));
  ovs::SetBridge(ctx, change);
  // The object's MTU and minimum change only after SetBridge returns, so a write that throws
  // leaves them as they were.
  ApplyMTU(mtu);
  WithMinMTU(min_mtu)(*this);
}

ProtoMessage External::Proto(const Ctx&) const {
  auto m = std::make_shared<::external::ExternalNet>();
  SetSummary(*m, attrs_, ::common::External);
  // The network's ports and the bridge's, once each (the bridge's object
  // where both hold one).
  auto ports = attrs_.Interfaces;
  if (attrs_.Switch) {
    for (const auto& [id, iface] : attrs_.Switch->GetInterfaces()) ports[id] = iface;
    SetBridgeMessage(*m, *attrs_.Switch);
  }
  for (const auto& [id, iface] : ports) AddInterfaceMessage(*m, *iface);
  // Datalink VIDs come first, then one relation per downstream network with that network's VIDs.
  auto* rel = m->mutable_vlan_vnet_rel();
  for (const auto& vid : vlan_usage_.datalinks) rel->add_datalinks(vid.Uint32());
  for (const auto& [id, vids] : vlan_usage_.l2Vnets) {
    auto* r = rel->add_rel();
    r->set_network_uuid(id.String());
    for (const auto& vid : vids) r->add_vlans(vid.Uint32());
  }
  SetQoSMessage(*m, attrs_);
  m->set_mtu(attrs_.mtu);
  // The MTU comes from attrs_ and the minimum from min_mtu_, which Get and UpdateMTURange both
  // set.
  m->set_min_mtu(min_mtu_);
  return m;
}

}  // namespace corvane::objects::networks
