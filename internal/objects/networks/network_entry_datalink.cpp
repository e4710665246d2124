// The datalink network: an L2 network whose bridge carries a VRF, the SVI
// with its VRRP instance, the overlay networks' downlink patches, the BVIs
// of the L3 networks and at most one virtual router. Besides the rows of its
// L2 part it owns the SVI's two kernel settings, the SVI's static MAC entry
// in the bridge's forwarding table and the keepalived instance; the routes
// of its VRF live in the switch daemon's route table under the VRF's index
// as packet mark, added and removed for the NAT use cases.
//
// The virtual router, the routes and the BVIs belong to other objects' use
// cases: Delete leaves the router and the routes alone.
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"
#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/networks/read_back.h"
#include "internal/objects/router/router.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrrp/vrrp.h"
#include "networks/datalink.pb.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;
namespace app = adapter::ovs::application;

namespace {

std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}
// Guarded by settingsMutex().
router::Settings& routerSettings() {
  static router::Settings s;
  return s;
}

std::string vrrpInstanceName(uint32_t index) { return fmt::format("vrrp{}", index); }

}  // namespace

void SetRouterSettings(const router::Settings& settings) {
  std::lock_guard lock(settingsMutex());
  routerSettings() = settings;
}

router::Settings RouterSettings() {
  std::lock_guard lock(settingsMutex());
  return routerSettings();
}

// ---- what the network holds ----

void Datalink::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (!iface) return;
  if (iface->Type() == switches::kKindInternal) {
    ifaces_[iface->InterfaceID()] = std::move(iface);
    return;
  }
  part_->AddInterface(std::move(iface));
}

std::shared_ptr<objects::Interface> Datalink::SVI() const {
  if (!part_) return nullptr;
  auto sw = GetSwitchByType<switches::OvS>(*part_);
  return sw ? sw->SVI() : nullptr;
}

std::shared_ptr<objects::Vrf> Datalink::Vrf() const {
  if (!part_) return nullptr;
  auto sw = GetSwitchByType<switches::OvS>(*part_);
  return sw ? sw->Vrf() : nullptr;
}

std::shared_ptr<vrrp::Datalink> Datalink::Vrrp() const {
  auto svi = SVI();
  return svi ? std::dynamic_pointer_cast<vrrp::Datalink>(svi->GetVrrp()) : nullptr;
}

uint32_t Datalink::vrfIndex() const {
  auto vrf = Vrf();
  if (!vrf) throw errors::Errorf("datalink network {} has no vrf", NetworkID().String());
  return vrf->Index();
}

std::map<uuid::UUID, std::shared_ptr<objects::Interface>> Datalink::BVIInterfaces() const { return ifaces_; }

std::vector<Uint12> Datalink::GetUsedVlans() const {
  std::vector<Uint12> out;
  for (const auto& [vid, bvi] : vlan_usage_) out.push_back(common::utils::NewUint12(vid));
  return out;
}

std::vector<uuid::UUID> Datalink::AttachedVirtualNetworks() const {
  std::vector<uuid::UUID> out;
  for (const auto& patch : GetInterfacesByType<interfaces::Patch>(*part_)) {
    if (!patch->GetName().starts_with("downlink-")) continue;
    auto peer = patch->Peer();
    if (!peer || !peer->GetBridge()) continue;
    const auto& ids = peer->GetBridge()->GetExternalIDs();
    if (!ids) continue;
    auto it = ids->find("network");
    if (it == ids->end()) continue;
    try {
      out.push_back(uuid::UUID::Parse(it->second));
    } catch (const errors::Error&) {
      // A peer bridge that names no network leads to no overlay network.
    }
  }
  return out;
}

Uint12 Datalink::GenerateVlan(const Ctx& ctx) const { return networks::GenerateVlan(ctx, BridgeName(NetworkID())); }
AllocationLock Datalink::LockVlans() const { return LockVlanAllocation(NetworkID()); }

// ---- the SVI's MAC entry and the VRF's routes ----

namespace {

// The SVI when it is an internal port, with its first VLAN (0 without).
std::pair<std::shared_ptr<interfaces::Internal>, uint16_t> internalSVI(const std::shared_ptr<objects::Interface>& svi) {
  auto internal = std::dynamic_pointer_cast<interfaces::Internal>(svi);
  if (!internal) return {nullptr, 0};
  const auto vids = internal->GetVlan().VIDs();
  return {internal, vids.empty() ? uint16_t{0} : vids.front().Uint16()};
}

std::string switchName(interfaces::Internal& svi) {
  const auto& sw = svi.Attrs().Switch;
  return sw ? sw->GetName() : std::string();
}

}  // namespace

void Datalink::CreateFDBEntry(const Ctx& ctx) const {
  auto [svi, vlan] = internalSVI(SVI());
  if (!svi) return;
  app::FDBEntry entry{switchName(*svi), svi->GetName(), vlan, svi->GetHwAddress()};
  ovs::CreateFDBEntry(ctx, &entry);
}

void Datalink::DeleteFDBEntry(const Ctx& ctx) const {
  auto [svi, vlan] = internalSVI(SVI());
  if (!svi) return;
  app::FDBEntryKey key{switchName(*svi), vlan, svi->GetHwAddress()};
  ovs::DeleteFDBEntry(ctx, &key);
}

void Datalink::AddRoute(const Ctx& ctx, const net::IPNet& dst) const {
  auto svi = SVI();
  if (!svi) throw errors::Errorf("datalink network {} has no SVI", NetworkID().String());
  auto address = svi->GetAddress();
  if (!address) throw errors::Errorf("SVI {} has no address", svi->GetName());
  Route route;
  route.Dst = dst;
  route.Gateway = address->ip;
  route.Dev = svi->GetName();
  route.Mark = vrfIndex();
  ovs::AddRoute(ctx, &route);
}

void Datalink::DelRoute(const Ctx& ctx, const net::IPNet& dst) const {
  Route route;
  route.Dst = dst;
  route.Mark = vrfIndex();
  ovs::DelRoute(ctx, &route);
}

std::vector<Datalink::Route> Datalink::ShowRoutes(const Ctx& ctx) const {
  auto [routes, err] = ovs::ShowRoutes(ctx, vrfIndex());
  if (err) throw *err;
  return routes;
}

Datalink::Route Datalink::LookupRoute(const Ctx& ctx, const net::IPNet& dst) const {
  Route route;
  route.Dst = dst;
  route.Mark = vrfIndex();
  return ovs::LookupRoute(ctx, &route);
}

// ---- create, read back, delete, update ----

void Datalink::Create(const Ctx& ctx, bool recovery) {
  if (!part_) throw errors::New("base network not exists");
  handled(ctx, [&] {
    logger().Info("Creating network");
    try {
      part_->Create(ctx, recovery);
      if (auto svi = SVI()) {
        namespace conf = adapter::sysctl::net::ipv4::conf;
        conf::Set(svi->GetName(), conf::ArpAnnounce(), conf::ArpAnnounceStrict());
        svi->DisableIPv6();
        CreateFDBEntry(ctx);
      }
      if (auto v = Vrrp()) v->Create(ctx, recovery);
    } catch (const errors::Error& e) {
      // The L2 part's own failure too: "create network: create network: ...".
      failCreate(e);
    }
  });
}

void Datalink::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    if (part_) part_->GenName();
    auto l2 = networks::Get<L2>(ctx, {WithID(NetworkID())});
    if (!l2) failGet(errors::Errorf("base network with ID {} not found", NetworkID().String()));
    part_ = std::move(l2);
    ifaces_.clear();
    vlan_usage_.clear();
    virtual_router_.reset();

    auto sw = GetSwitchByType<switches::OvS>(*part_);
    if (!sw) failGet(errors::Errorf("base network with ID {} not found", NetworkID().String()));
    try {
      sw->GetSlowPathMeter(ctx);
    } catch (const errors::Error& e) {
      failGet(e);
    }
    std::vector<ovs::Port> ports;
    try {
      ports = ListBridgePorts(ctx, *sw);
    } catch (const errors::Error&) {
      failGet(errors::Errorf("ovs bridge not found for {} network {}", Type(), GetName()));
    }

    auto self = std::static_pointer_cast<Datalink>(shared_from_this());
    const std::regex downlink(
        common::utils::NameByTemplate("^%s%.6s-\\w+", std::string("downlink-"), NetworkID().String()));
    for (const auto& port : ports) {
      const std::string& name = port.GetName();
      if (std::regex_search(name, downlink)) {
        // Read or not, the patch is put into both tables.
        ReadPatch(ctx, name, sw, self);
      } else if (name == sw->GetName()) {
        auto svi = interfaces::Get<interfaces::Internal>(ctx, {interfaces::WithName(name)});
        if (!svi) failGet(errors::Errorf("SVI {} not found", name));
        interfaces::ApplyOptions(*svi, {interfaces::WithSwitch(sw)});
        auto vrf = sw->Vrf();
        if (!vrf) failGet(errors::Errorf("datalink network {} has no vrf", NetworkID().String()));
        const std::string instance = vrrpInstanceName(vrf->Index());
        auto v = vrrp::Get<vrrp::Datalink>(ctx, {vrrp::WithInstanceName(instance), vrrp::WithInterfaceName(name)});
        if (!v) failGet(errors::Errorf("vrrp {} not found", instance));
        svi->AddVrrp(v);
      } else if (name.starts_with("bvi-")) {
        // The VLANs come from the Port row: a BVI that cannot be read
        // still holds its VLAN, and a new L3 network must not take it.
        auto bvi = interfaces::Get<interfaces::Internal>(ctx, {interfaces::WithName(name)});
        std::vector<uint16_t> vids;
        if (port.GetTag()) vids.push_back(static_cast<uint16_t>(*port.GetTag()));
        if (port.GetTrunks()) {
          for (auto t : *port.GetTrunks()) vids.push_back(static_cast<uint16_t>(t));
        }
        for (auto vid : vids) {
          // A BVI that was read keeps its VLAN against one that was not.
          if (vid <= 4095 && (bvi || !vlan_usage_.contains(vid))) vlan_usage_[vid] = bvi;
        }
        if (bvi) interfaces::ApplyOptions(*bvi, {interfaces::WithSwitch(sw), interfaces::WithNetwork(self)});
      }
    }

    if (auto vr = router::GetByDatalinkID<router::VirtualRouter>(ctx, NetworkID(), RouterSettings())) {
      vr->BindDatalinkNetwork(std::static_pointer_cast<objects::Network>(self));
      virtual_router_ = std::move(vr);
    }
  });
}

void Datalink::Delete(const Ctx& ctx, bool force) {
  // Nothing to log under: the attributes are the L2 part's.
  if (!part_) {
    if (!force) failDelete(errors::New("base network not exists"));
    return;
  }
  handled(ctx, [&] {
    logger().Info("Deleting network");
    auto step = [&](auto&& fn) {
      try {
        fn();
      } catch (const errors::Error& e) {
        // The L2 part's own failure too: "delete network: delete network: ...".
        if (!force) failDelete(e);
      }
    };
    step([&] { DeleteFDBEntry(ctx); });
    auto v = Vrrp();
    auto sw = GetSwitchByType<switches::OvS>(*part_);
    for (const auto& [id, bvi] : ifaces_) {
      step([&] { bvi->Delete(ctx, force); });
      // Off the bridge, so that the L2 part does not handle it again.
      bvi->SetSwitch(nullptr);
      if (sw) sw->DelInterface(bvi);
    }
    step([&] { part_->Delete(ctx, force); });
    if (v) step([&] { v->Delete(ctx, force); });
  });
}

void Datalink::Update(const Ctx& ctx, const std::shared_ptr<Network>&) {
  handled(ctx, [&] {
    logger().Info("Updating network");
    auto v = Vrrp();
    if (!v) return;
    try {
      v->Create(ctx, true);
    } catch (const errors::Error& e) {
      failUpdate(e);
    }
  });
}

void Datalink::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  if (auto svi = std::dynamic_pointer_cast<interfaces::Internal>(SVI())) {
    interfaces::UpdateInternalInterfacesMTU(ctx, mtu, {svi});
  }
  auto sw = part_ ? GetSwitchByType<switches::OvS>(*part_) : nullptr;
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), NetworkID().String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  part_->ApplyMTU(mtu);
}

// ---- the API message ----

ProtoMessage Datalink::Proto(const Ctx&) const {
  auto m = std::make_shared<::datalinkNetwork::DatalinkNet>();
  auto sw = GetSwitchByType<switches::OvS>(*part_);
  SetSummary(*m, Attrs(), ::common::Datalink);
  if (auto vrf = Vrf()) m->set_vrf_id(vrf->Index());
  auto svi = SVI();
  if (svi) {
    AddInterfaceMessage(*m, *svi);
  }
  if (sw) {
    for (const auto& [id, iface] : sw->GetInterfaces()) {
      if (iface->GetName().starts_with("bvi-")) continue;
      AddInterfaceMessage(*m, *iface);
    }
    SetBridgeMessage(*m, *sw);
  }
  m->set_external_uuid(ExternalNetworkID().String());
  const std::string uplink = common::utils::NameByTemplate("uplink-%.6s-%.6s", ExternalNetworkID().String(),
                                                           NetworkID().String());
  if (auto patch = GetInterfaceByName<interfaces::Patch>(*part_, uplink)) {
    for (const auto& vid : patch->GetVids()) {
      auto* d = m->add_vlan();
      d->set_vlan_id(vid.Uint16());
      d->set_device(patch->GetName());
    }
  }
  if (auto q = QoSEgress()) m->set_qos_egress_uuid(q->QoSID().String());
  m->set_mtu(MTU());
  if (virtual_router_) m->set_router_uuid(virtual_router_->RouterID().String());
  if (auto v = Vrrp()) {
    if (auto master = v->GetMasterIP()) m->set_master_address(master->String());
    std::optional<net::IP> own;
    if (svi) {
      if (auto a = svi->GetAddress()) own = a->ip;
    }
    for (const auto& peer : v->Attrs().Peers) {
      if (peer.empty() || (own && peer.Equal(*own))) continue;
      m->add_peers(peer.String());
    }
    m->set_vrrp_state(static_cast<::datalinkNetwork::DatalinkNet::VrrpState>(v->GetState()));
    m->set_uplink_priority(v->GetPriority());
  }
  return m;
}

}  // namespace corvane::objects::networks
