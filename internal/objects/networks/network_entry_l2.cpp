// The L2 network: the VRF and the bridge it is given, the bridge's ports
// (the uplink patch among them) and its own; read back from its bridge and
// the patch to its external network.
#include <regex>

#include "internal/adapter/ovs/database.h"
#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/networks/read_back.h"
#include "internal/objects/switches/switches.h"
#include "networks/l2.pb.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

namespace {
VMInterfacesMTUSetter& mtuSetter() {
  static VMInterfacesMTUSetter s;
  return s;
}
}  // namespace

void SetVMInterfacesMTUSetter(VMInterfacesMTUSetter setter) { mtuSetter() = std::move(setter); }

void SetVMInterfacesMTU(const Ctx& ctx, const NetworkAttrs& attrs, uint16_t mtu) {
  if (!attrs.vmInterfaces || attrs.vmInterfaces->empty()) return;
  if (!mtuSetter()) throw errors::New("the MTU of virtual machine interfaces cannot be set");
  std::vector<std::shared_ptr<VMInterface>> vms;
  for (const auto& [id, vm] : *attrs.vmInterfaces) vms.push_back(vm);
  mtuSetter()(ctx, vms, mtu);
}

std::string L2::Marker::Type() const { return TypeL2().GetName(); }

void L2::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    const auto sw = attrs_.Switch;
    if (!sw) failCreate(errors::New("network has no bridge"));
    try {
      if (auto vrf = sw->Vrf()) vrf->Create(ctx, recovery);
      CreateBridgeAndPorts(ctx, *sw, attrs_.Interfaces, recovery);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void L2::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    const DeleteSteps step(force);
    const auto sw = attrs_.Switch;
    if (!sw) {
      if (!force) failDelete(errors::New("network has no bridge"));
      return;
    }
    for (const auto& [id, iface] : sw->GetInterfaces()) {
      step([&] { iface->Detach(ctx); });
      step([&] { iface->Delete(ctx, force); });
    }
    step([&] { sw->Delete(ctx, force); });
    auto vrf = sw->Vrf();
    if (!vrf) return;
    try {
      // A storage network's VRF may serve the host's storage ports still.
      const auto overlay = sw->OverlayNetwork();
      if (overlay && overlay->Type() == TypeStorage().GetName() && vrf->InUse(ctx)) return;
      vrf->Delete(ctx, force);
    } catch (const errors::Error& e) {
      failDelete(e);
    }
  });
}

void L2::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  SetVMInterfacesMTU(ctx, attrs_, mtu);
  auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.ID.String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  ApplyMTU(mtu);
}

void L2::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    GenName();
    auto self = std::static_pointer_cast<Network>(shared_from_this());
    auto sw = ReadNetworkBridge(ctx, self);
    if (!sw) failGet(errors::Errorf("ovs bridge not found for network {}", attrs_.Name));
    const auto ports = TakeOwnBridge(ctx, *this, *sw);
    // The first port in the row's order that leads up to an external
    // network for this network.
    const std::regex uplink(common::utils::NameByTemplate("^uplink-\\w+-%.6s", attrs_.ID.String()));
    std::shared_ptr<interfaces::Patch> patch;
    for (const auto& port : ports) {
      if (!std::regex_search(port.GetName(), uplink)) continue;
      patch = ReadPatch(ctx, port.GetName(), sw, self);
      break;
    }
    if (!patch) failGet(errors::Errorf("ovs patch not found for {} network {}", Type(), attrs_.Name));
    readExternalSide(ctx, *patch);
    if (auto vms = ListVMInterfaces(ctx, attrs_.ID)) AddVMInterface(*vms);
  });
}

void L2::readExternalSide(const Ctx& ctx, interfaces::Patch& patch) {
  auto peer = patch.Peer();
  const auto& row = peer->GetBridge();
  if (!row) return;
  auto peer_sw = switches::Get<switches::OvS>(ctx, {switches::WithName(row->GetName())});
  if (!peer_sw) failGet(errors::Errorf("ovs bridge {} of patch {} not found", row->GetName(), peer->GetName()));
  // The peer alone knows this bridge (no table of it holds the peer), so
  // the peer owns it: the delete of the pair needs it after this read.
  peer->SetSwitch(peer_sw);
  if (BridgeKey(*peer_sw, "type") != TypeExternal().GetName()) return;
  auto network = BridgeKey(*peer_sw, "network");
  // Not a get failure: the caller sees the bridge's own fault as it is.
  if (!network) throw errors::New("bridge does not contain network information");
  try {
    external_id_ = uuid::UUID::Parse(*network);
  } catch (const errors::Error& e) {
    failGet(e);
  }
}

ProtoMessage L2::Proto(const Ctx& ctx) const {
  auto m = std::make_shared<::l2::L2Net>();
  SetSummary(*m, attrs_, ::common::L2);
  if (attrs_.Switch) AddBridgeAndPorts(*m, *attrs_.Switch);
  m->set_external_uuid(external_id_.String());
  if (auto patch = GetInterfaceByType<interfaces::Patch>(*this)) {
    for (const auto& vid : patch->GetVids()) {
      auto* v = m->add_vlan();
      v->set_vlan_id(vid.Uint16());
      v->set_device(patch->GetName());
    }
  }
  SetQoSMessage(*m, attrs_);
  AddVMInterfaceMessages(ctx, *m, attrs_);
  m->set_mtu(attrs_.mtu);
  return m;
}

}  // namespace corvane::objects::networks
