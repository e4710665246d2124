// The L3 network: an L2 overlay network made routed by a BVI on its
// datalink bridge, with the BVI's MAC pinned on both bridges, its prefix
// announced by the datalink's BGP, an optional DHCP relay downlink and the
// subnet's NAT objects.
#include <mutex>

#include <fmt/format.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/nat/nat.h"
#include "internal/objects/nat/nat_facade.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/router/router.h"
#include "internal/objects/switches/switches.h"
#include "interfaces/libvirt.pb.h"
#include "nat/floating.pb.h"
#include "nat/loadbalance.pb.h"
#include "nat/masquerade.pb.h"
#include "networks/datalink.pb.h"
#include "networks/l3.pb.h"
#include "pkg/dbus/unit.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;
namespace relay = dhcp::relay::configuration;

namespace {

std::mutex& pathMu() {
  static std::mutex mu;
  return mu;
}
std::string& pathStore() {
  static std::string p;
  return p;
}
std::string relayConfig() {
  std::lock_guard lock(pathMu());
  return pathStore().empty() ? relay::kConfigPath : pathStore();
}

// One manager for the relay unit, so the reloads of concurrent requests
// never overlap.
dbus::ServiceManager& relayUnit() {
  static const auto manager = dbus::NewServiceManager(std::string(kRelayUnit));
  return *manager;
}

// The relay reads its downlinks at start and on reload: reload a running
// relay, start (restart) a stopped one. `active` none: the question failed.
void reloadRelay(const Ctx& ctx, std::optional<bool> active) {
  if (active.value_or(false)) {
    relayUnit().Reload(ctx);
  } else {
    relayUnit().Restart(ctx);
  }
}

// The datalink network under an overlay network, as this package's
// network; none when it has none.
std::shared_ptr<Network> datalinkOf(const Network& n) {
  return std::dynamic_pointer_cast<Network>(n.GetDatalink());
}

// The BGP instance of the datalink's virtual router, with the router that
// keeps it (the BGP sees its router weakly, and the router names the VRF and
// SVI that the BGP file is written with); empty without one. A datalink that
// was given rather than read back has not looked for its router: the tree
// is asked then, and the router sees the datalink weakly, as the datalink's
// own read-back binds it.
struct DatalinkBGP {
  std::shared_ptr<router::VirtualRouter> router;
  std::shared_ptr<router::BGP> bgp;
  explicit operator bool() const { return bgp != nullptr; }
  router::BGP* operator->() const { return bgp.get(); }
};
DatalinkBGP datalinkBGP(const Ctx& ctx, const std::shared_ptr<Network>& datalink) {
  if (!datalink) return {};
  std::shared_ptr<router::VirtualRouter> vr;
  if (auto d = std::dynamic_pointer_cast<Datalink>(datalink)) vr = d->VirtualRouter();
  if (!vr) {
    vr = router::GetByDatalinkID<router::VirtualRouter>(ctx, datalink->NetworkID(), RouterSettings());
    if (!vr) return {};
    vr->BindDatalinkNetwork(datalink);
  }
  return {vr, vr->GetBgp()};
}

std::optional<uint16_t> firstVlan(const objects::Interface& iface) {
  auto vlan = iface.Vlan();
  if (!vlan) return std::nullopt;
  const auto vids = vlan->VIDs();
  if (vids.empty()) return std::nullopt;
  return vids.front().Uint16();
}

// The datalink's BVI on that VLAN, among the BVIs its read-back found (a
// later one with the VLAN wins, as in the datalink's own table).
std::shared_ptr<interfaces::Internal> bviOnVlan(const Network& datalink, uint16_t vlan) {
  const auto* d = dynamic_cast<const Datalink*>(&datalink);
  if (!d) return nullptr;
  std::shared_ptr<interfaces::Internal> hit;
  for (const auto& [id, iface] : d->BVIInterfaces()) {
    auto bvi = std::dynamic_pointer_cast<interfaces::Internal>(iface);
    if (!bvi) continue;
    for (const auto& v : bvi->GetVlan().VIDs()) {
      if (v.Uint16() == vlan) hit = bvi;
    }
  }
  return hit;
}

}  // namespace

void SetRelayConfigPath(std::string path) {
  std::lock_guard lock(pathMu());
  pathStore() = std::move(path);
}

// ---- MAC entries ----

void L3::CreateFDBEntry(const Ctx& ctx) const {
  const auto patch = GetInterfaceByType<interfaces::Patch>(*this);
  if (!patch || !bvi_) return;
  const auto datalink = datalinkOf(*this);
  if (!datalink) throw errors::New("can not get datalink from network");
  const uint16_t vlan = firstVlan(*bvi_).value_or(0);
  const net::HardwareAddr mac = bvi_->Attrs().HardwareAddr;
  ovs::application::FDBEntry here{BridgeName(NetworkID()), patch->GetName(), vlan, mac};
  ovs::CreateFDBEntry(ctx, &here);
  ovs::application::FDBEntry there{BridgeName(datalink->NetworkID()), bvi_->GetName(), vlan, mac};
  ovs::CreateFDBEntry(ctx, &there);
}

void L3::DeleteFDBEntry(const Ctx& ctx) const {
  const auto patch = GetInterfaceByType<interfaces::Patch>(*this);
  if (!patch || !bvi_) return;
  const auto datalink = datalinkOf(*this);
  if (!datalink) throw errors::New("can not get datalink from network");
  const uint16_t vlan = firstVlan(*bvi_).value_or(0);
  const net::HardwareAddr mac = bvi_->Attrs().HardwareAddr;
  ovs::application::FDBEntryKey here{BridgeName(NetworkID()), vlan, mac};
  ovs::DeleteFDBEntry(ctx, &here);
  ovs::application::FDBEntryKey there{BridgeName(datalink->NetworkID()), vlan, mac};
  ovs::DeleteFDBEntry(ctx, &there);
}

// ---- create, delete ----

void L3::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    try {
      part_->Create(ctx, recovery);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
    const auto datalink = datalinkOf(*this);
    if (!datalink) failCreate(errors::New("can not get datalink from network"));
    if (!bvi_) failCreate(errors::New("the network has no BVI"));
    try {
      bvi_->Create(ctx, recovery);
      adapter::sysctl::net::ipv4::conf::Set(bvi_->GetName(), adapter::sysctl::net::ipv4::conf::ArpAnnounce(),
                                            adapter::sysctl::net::ipv4::conf::ArpAnnounceStrict());
      bvi_->Enable(ctx);
      CreateFDBEntry(ctx);
      // The create use case added the prefix; only the file is written here,
      // merged with what other networks announced meanwhile.
      if (auto bgp = datalinkBGP(ctx, datalink); bgp && !bgp->GetNetwork(NetworkID()).empty()) {
        bgp->SetNetworks(ctx, NetworkID(), bgp->GetNetwork(NetworkID()));
      }
      if (DhcpRelay) {
        const auto address = bvi_->GetAddress();
        relay::ChangeConfiguration(
            bvi_->GetName(), relay::DownlinkConfiguration{NetworkID(), address ? address->ip : net::IP()},
            relayConfig());
        reloadRelay(ctx, relayUnit().Active(ctx));
      }
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void L3::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    const auto datalink = datalinkOf(*this);
    if (!datalink) failDelete(errors::New("can not get datalink group from network"));
    const DeleteSteps step(force);
    step([&] {
      auto bgp = datalinkBGP(ctx, datalink);
      if (!bgp) return;
      bgp->SetNetworks(ctx, NetworkID(), {});
    });
    if (DhcpRelay && bvi_) {
      step([&] { relay::ChangeConfiguration(bvi_->GetName(), std::nullopt, relayConfig()); });
      std::optional<bool> active;
      step([&] { active = relayUnit().Active(ctx); });
      step([&] { reloadRelay(ctx, active); });
    }
    step([&] { DeleteFDBEntry(ctx); });
    step([&] { part_->Delete(ctx, force); });
    if (bvi_) step([&] { bvi_->Delete(ctx, force); });
  });
}

// ---- read-back ----

void L3::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    const auto id = NetworkID();
    auto base = networks::Get<L2C>(ctx, {WithID(id)});
    if (!base) failGet(errors::Errorf("base network with ID {} not found", id.String()));
    part_ = std::move(base);
    const auto datalink = datalinkOf(*this);

    bvi_.reset();
    if (const auto patch = GetInterfaceByType<interfaces::Patch>(*this); patch && datalink) {
      if (const auto vlan = firstVlan(*patch)) bvi_ = bviOnVlan(*datalink, *vlan);
    }

    // A relay configuration that cannot be read is no downlink.
    DhcpRelay = false;
    if (bvi_) {
      try {
        DhcpRelay = relay::GetConfigurationDeferredInterface(relayConfig()).Downlink.contains(bvi_->GetName());
      } catch (const errors::Error&) {
      }
    }

    const auto datalink_id = datalink ? datalink->NetworkID() : uuid::UUID();
    const auto sw = datalink ? GetSwitchByType<switches::OvS>(*datalink) : nullptr;
    if (!sw) throw errors::Errorf("failed to resolve OvS switch for datalink network {}", datalink_id.String());
    std::shared_ptr<nat::OfSwitch> handle;
    try {
      // The facade switch lives as long as the bridge object that holds it.
      handle = nat::FromFacade(std::shared_ptr<ovs::Switch>(sw, &sw->OpenvSwitch(ctx)));
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to resolve OvS switch for datalink network {}: {}", datalink_id.String(), e);
    }
    const std::vector<nat::Option> options{nat::WithBvi(bvi_), nat::WithOfSwitch(handle)};
    floating_ = nat::Get<nat::Floating>(ctx, options);
    masquerade_ = nat::Get<nat::Masquerade>(ctx, options);
    load_balance_ = nat::Get<nat::LoadBalance>(ctx, options);
  });
}

bool L3::IsBGPEnabled(const Ctx& ctx) const {
  auto bgp = datalinkBGP(ctx, datalinkOf(*this));
  return bgp && !bgp->GetNetwork(NetworkID()).empty();
}

// ---- MTU ----

void L3::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  SetVMInterfacesMTU(ctx, Attrs(), mtu);
  if (bvi_) interfaces::UpdateInternalInterfacesMTU(ctx, mtu, {bvi_});
  const auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), NetworkID().String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  ApplyMTU(mtu);
}

// ---- message ----

ProtoMessage L3::Proto(const Ctx& ctx) const {
  auto m = std::make_shared<::l3::L3Net>();
  const auto& attrs = Attrs();
  SetSummary(*m, attrs, ::common::L3);
  m->set_vni(GetVni().Uint32());
  for (const auto& vtep : GetVteps()) m->add_vteps(vtep.String());
  if (bvi_) {
    AddInterfaceMessage(*m, *bvi_);
    if (auto address = bvi_->GetAddress()) m->set_internal_address(address->String());
  }
  if (attrs.Switch) AddBridgeAndPorts(*m, *attrs.Switch);
  if (floating_) {
    if (auto f = std::dynamic_pointer_cast<::floating::Floating>(floating_->Proto())) *m->mutable_floating() = *f;
  }
  if (masquerade_) {
    if (auto q = std::dynamic_pointer_cast<::masquerade::Masquerade>(masquerade_->Proto())) {
      *m->mutable_masquerade() = *q;
    }
  }
  if (load_balance_) {
    if (auto l = std::dynamic_pointer_cast<::loadbalance::LoadBalance>(load_balance_->Proto())) {
      *m->mutable_load_balance() = *l;
    }
  }
  SetQoSMessage(*m, attrs);
  AddVMInterfaceMessages(ctx, *m, attrs);
  m->set_dhcp_relay(DhcpRelay);
  const auto datalink = datalinkOf(*this);
  if (auto bgp = datalinkBGP(ctx, datalink)) {
    const auto prefixes = bgp->GetNetwork(NetworkID());
    m->set_enable_bgp(!prefixes.empty());
    for (const auto& p : prefixes) m->add_bgp_prefix(p.String());
  }
  if (datalink) {
    if (auto d = std::dynamic_pointer_cast<::datalinkNetwork::DatalinkNet>(datalink->Proto(ctx))) {
      *m->mutable_datalink() = *d;
    }
  }
  m->set_mtu(MTU());
  return m;
}

}  // namespace corvane::objects::networks
