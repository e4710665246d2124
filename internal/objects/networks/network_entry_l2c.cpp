// The L2 overlay network: its bridge on the datalink network's VRF, the
// patch pair to the datalink bridge, one VXLAN port per remote VTEP, and the
// VNI that the ports' keys and the bridge's default pipeline share.
#include <algorithm>
#include <regex>

#include "internal/adapter/ovs/switch.h"
#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/networks/read_back.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "networks/datalink.pb.h"
#include "networks/l2c.pb.h"

namespace corvane::objects::networks {

namespace ifaces = objects::interfaces;
namespace defaults = usecase::networks::pipelines::defaults;

namespace {

defaults::Pipeline* defaultPipeline(adapter::ovs::Switch& handle) {
  return dynamic_cast<defaults::Pipeline*>(handle.GetPipeline().get());
}

std::optional<std::string> key(const std::map<std::string, std::string>& ids, const std::string& name) {
  auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void L2C::DisableIPv6VxlanSys(const Ctx& ctx) const {
  const auto vrf = attrs_.Switch ? attrs_.Switch->Vrf() : nullptr;
  if (!vrf) throw errors::New("failed to resolve VxLAN dst port");
  const auto used = FindUsedDstPort(ctx);
  auto it = used.find(vrf->Index());
  // A netdev bridge tunnels in user space: there is no kernel device.
  if (it == used.end() || it->second.empty() || attrs_.Switch->IsDPDK()) return;
  auto device = ifaces::New<ifaces::Entry>(ctx, {ifaces::WithName("vxlan_sys_" + std::to_string(it->second.front()))});
  device->DisableIPv6();
}

void L2C::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    try {
      if (auto sw = GetSwitchByType<switches::OvS>(*this)) {
        sw->Create(ctx, recovery);
        // The uplink patch (with its peer on the datalink bridge) and the
        // VXLAN ports, as the create use case gave them to the bridge.
        for (const auto& [id, iface] : sw->GetInterfaces()) CreateInterface(ctx, *iface, recovery);
      }
      DisableIPv6VxlanSys(ctx);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void L2C::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    GenName();
    auto self = std::static_pointer_cast<Network>(shared_from_this());
    auto sw = ReadNetworkBridge(ctx, self);
    if (!sw) throw errors::Errorf("ovs bridge not found for network {}", attrs_.Name);

    adapter::ovs::Switch* handle = nullptr;
    try {
      handle = &sw->OpenvSwitch(ctx);
    } catch (const errors::Error&) {
      failGet(errors::New("ovs bridge not found"));
    }
    const auto* pipeline = defaultPipeline(*handle);
    if (!pipeline) failGet(errors::Errorf("default pipeline not found for {} network {}", Type(), attrs_.Name));
    vni_ = pipeline->VNI();

    const auto ports = TakeOwnBridge(ctx, *this, *sw);

    const std::regex uplink_of_ours(common::utils::NameByTemplate("^uplink-\\w+-%.6s", attrs_.ID.String()));
    std::shared_ptr<ifaces::Patch> uplink;
    for (const auto& port : ports) {
      const std::string& name = port.GetName();
      if (name.starts_with("vxlan-")) {
        // A stray "vxlan-" port whose name holds no address is no VTEP.
        auto vtep = VtepFromPortName(name);
        if (!vtep) continue;
        auto tunnel = ifaces::Get<ifaces::VxLAN>(
            ctx, {ifaces::WithName(name), ifaces::WithSwitch(sw), ifaces::WithNetwork(self)});
        if (!tunnel) failGet(errors::Errorf("failed to get VxLAN interface {}", name));
        AddVtep(std::move(*vtep));
      } else if (std::regex_search(name, uplink_of_ours)) {
        // The last matching port wins, even when it cannot be read.
        uplink = ReadPatch(ctx, name, sw, self);
      }
    }
    if (!uplink) failGet(errors::Errorf("ovs patch not found for {} network {}", Type(), attrs_.Name));
    readDatalinkSide(ctx, *uplink);

    if (auto vms = ListVMInterfaces(ctx, attrs_.ID)) AddVMInterface(*vms);
  });
}

void L2C::readDatalinkSide(const Ctx& ctx, ifaces::Patch& uplink) {
  auto peer = uplink.Peer();
  const auto& row = peer->GetBridge();
  if (!row || !row->GetExternalIDs()) return;
  const auto& ids = *row->GetExternalIDs();
  if (key(ids, "overlay") != TypeDatalink().GetName()) return;
  const auto text = key(ids, "network");
  // Not a get failure: the caller sees the bridge's own fault as it is.
  if (!text) throw errors::New("bridge does not contain network information");
  uuid::UUID id;
  try {
    id = uuid::UUID::Parse(*text);
  } catch (const errors::Error& e) {
    failGet(e);
  }
  auto datalink = ReadDatalink(ctx, id);
  if (!datalink) throw errors::Errorf("datalink with ID {} not found", id.String());
  // The peer's port is on the datalink bridge, which a delete of the pair
  // needs. The datalink's read-back holds that port already, as its own
  // (its network is the datalink): the entry stays, for a datalink that a
  // listing shares must not change under the networks that use it.
  // (Its table is keyed by the id an object had when it joined the bridge,
  // before its row was read: look for the port by name.)
  if (auto datalink_bridge = datalink->Attrs().Switch) {
    const auto held = datalink_bridge->GetInterfaces();
    if (std::any_of(held.begin(), held.end(), [&](const auto& kv) { return kv.second->GetName() == peer->GetName(); })) {
      peer->Attrs().Switch = datalink_bridge;
    } else {
      ifaces::WithSwitch(datalink_bridge)(*peer);
    }
  }
  datalink_ = std::move(datalink);
}

void L2C::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    const DeleteSteps step(force);
    const auto sw = attrs_.Switch;
    if (!sw) {
      if (!force) failDelete(errors::New("network has no bridge"));
      return;
    }
    // The VXLAN ports and the uplink patch pair.
    for (const auto& [id, iface] : sw->GetInterfaces()) step([&] { DeleteInterface(ctx, *iface, force); });
    step([&] { sw->Delete(ctx, force); });
  });
}

void L2C::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  SetVMInterfacesMTU(ctx, attrs_, mtu);
  auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.ID.String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  ApplyMTU(mtu);
}

void L2C::UpdateVNI(const Ctx& ctx, Uint24 vni) {
  for (const auto& tunnel : GetInterfacesByType<ifaces::VxLAN>(*this)) tunnel->UpdateVNI(ctx, vni);
  auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.ID.String());
  auto* pipeline = defaultPipeline(sw->OpenvSwitch(ctx));
  if (!pipeline) throw errors::Errorf("default pipeline not found for {} network {}", Type(), attrs_.ID.String());
  pipeline->UpdateVNI(ctx, vni);
  vni_ = vni;
}

ProtoMessage L2C::Proto(const Ctx& ctx) const {
  auto m = std::make_shared<::l2c::L2CNet>();
  SetSummary(*m, attrs_, ::common::L2C);
  if (attrs_.Switch) AddBridgeAndPorts(*m, *attrs_.Switch);
  if (datalink_) {
    if (auto d = std::dynamic_pointer_cast<::datalinkNetwork::DatalinkNet>(datalink_->Proto(ctx))) {
      *m->mutable_datalink() = *d;
    }
  }
  m->set_vni(vni_.Uint32());
  for (const auto& vtep : vteps_) m->add_vteps(vtep.String());
  SetQoSMessage(*m, attrs_);
  AddVMInterfaceMessages(ctx, *m, attrs_);
  m->set_mtu(attrs_.mtu);
  return m;
}

uint16_t L2C::GenerateVxlanDstPort(const Ctx& ctx) const {
  const auto vrf = attrs_.Switch ? attrs_.Switch->Vrf() : nullptr;
  if (!vrf) throw errors::Errorf("network {} has no VRF to choose a VXLAN port for", attrs_.ID.String());
  return networks::GenerateVxlanDstPort(ctx, vrf->Index());
}
AllocationLock L2C::LockVxlanDstPorts() const { return LockVxlanDstPortAllocation(); }

}  // namespace corvane::objects::networks
