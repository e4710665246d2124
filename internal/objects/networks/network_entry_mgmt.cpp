// The management network: the host's own port "mgmt0" on the bridge of an
// L2 part, addressed by the DHCP client (its entry in the client's file and
// a reload of its unit) or statically with a default route through the
// gateway, and the IPv4 routes through that port. What belongs to the
// switch is the L2 part's; this file adds what belongs to the host.
#include <algorithm>
#include <mutex>

#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/switches/switches.h"
#include "networks/common.pb.h"
#include "networks/mgmt.pb.h"
#include "pkg/dbus/unit.h"
#include "pkg/dhcp/client/pkg/configuration/configuration.h"
#include "pkg/resolver/dns.h"

namespace corvane::objects::networks {

namespace client = dhcp::client::configuration;
namespace netlink = interfaces::netlink;

namespace {

// The name Get looks the port up by, and the name portName falls back to while no port is set.
constexpr std::string_view kMgmtPortName = "mgmt0";

// Guards the client file path, which SetDhcpClientConfigPath may change while EnableDHCP,
// DisableDHCP or Get read it.
std::mutex& clientPathMu() {
  static std::mutex m;
  return m;
}
std::string& clientPath() {
  // A function-local static, so it starts as the client's default path on first use.
  static std::string p = client::kConfigPath;  // guarded by clientPathMu()
  return p;
}
std::string dhcpClientConfigPath() {
  // Returns a copy taken under the lock, so a later SetDhcpClientConfigPath cannot change a path a
  // caller is still using.
  std::lock_guard lock(clientPathMu());
  return clientPath();
}

}  // namespace

void SetDhcpClientConfigPath(std::string path) {
  std::lock_guard lock(clientPathMu());
  // Every later read of the client file and every later change to it, by any management network,
  // uses this path.
  clientPath() = std::move(path);
}

// Tries 0, 100, 200 and so on up to 65500 (656 candidates) and returns the first that no route in
// taken uses: with taken {0, 100, 300} it returns 200. It throws only when all 656 are taken.
uint32_t PickDefaultRouteMetric(const std::vector<uint32_t>& taken) {
  for (uint32_t metric = 0; metric < 0xffff; metric += 100) {
    if (std::find(taken.begin(), taken.end(), metric) == taken.end()) return metric;
  }
  throw errors::New("system has no available priority");
}

void Mgmt::AddInterface(std::shared_ptr<objects::Interface> iface) {
  // An internal port becomes the management port and replaces any earlier one. Every other kind of
  // interface belongs to the L2 part.
  if (auto port = std::dynamic_pointer_cast<interfaces::Internal>(iface)) {
    iface_ = std::move(port);
    return;
  }
  part_->AddInterface(std::move(iface));
}

const std::string& Mgmt::portName() const {
  // A static, so the reference returned stays valid even when no port is set.
  static const std::string fallback(kMgmtPortName);
  return iface_ ? iface_->Attrs().Name : fallback;
}

std::optional<Uint12> Mgmt::GetVlanId() const {
  // The port's first stored VID, or nothing when there is no port or it stores no VID.
  if (!iface_) return std::nullopt;
  const auto vids = iface_->GetVlan().Stored();
  if (vids.empty()) return std::nullopt;
  return vids.front();
}

// ---- create, read back, delete ----

void Mgmt::Create(const Ctx& ctx, bool recovery) {
  // Checked before handled runs, so nothing is created unless the network has its L2 part and its
  // port.
  if (!virtualization_) throw errors::New("virtualization not enabled");
  if (!part_) throw errors::New("base network not exists");
  if (!iface_) throw errors::New("MGMT interface not exists");
  handled(ctx, [&] {
    logger().Info("Creating network");
    try {
      // The port is one of the bridge's: the L2 part creates and enables
      // it with the bridge.
      part_->Create(ctx, recovery);
      const auto address = iface_->GetAddress();
      // With no address, or an unspecified one, the DHCP client addresses the port. With a static
      // address a default route is added only when a gateway is known. A static address without a
      // gateway gets no route.
      if (!address || address->ip.IsUnspecified()) {
        EnableDHCP(ctx);
      } else if (!gateway_.empty()) {
        setDefaultGateway();
      }
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

// The default route through the port with the lowest metric that no other
// default route of the host takes, so that it never replaces the host's
// own; the same gateway through the port already is the route.
void Mgmt::setDefaultGateway() {
  const std::string& name = portName();
  int link = 0;
  try {
    // Routes are matched to the port by its link index.
    link = netlink::LinkByName(name).index;
  } catch (const errors::Error& e) {
    throw errors::Errorf("get link by name: {}", e);
  }
  std::vector<kernel::Route> routes;
  try {
    routes = kernel::ListByDst(kernel::DefaultDst());
  } catch (const errors::Error& e) {
    throw errors::Errorf("list existing default routes: {}", e);
  }
  std::vector<uint32_t> taken;
  for (const auto& r : routes) {
    // Only the same gateway on the same link counts as this route. A default route through another
    // link, or through another gateway on this link, only reserves its metric.
    if (r.link_index == link && r.gw.Equal(gateway_)) {
      logger().Info("Default route already exists, skipping", {{"interface", name}, {"gateway", gateway_.String()}});
      return;
    }
    taken.push_back(r.priority);
  }
  const uint32_t priority = PickDefaultRouteMetric(taken);
  kernel::Route route;
  route.dst = kernel::DefaultDst();
  route.gw = gateway_;
  route.link_index = link;
  route.priority = priority;
  // The gateway is taken as reachable on the link even when no address of the port's subnet covers
  // it.
  route.flags = kernel::kNextHopOnlink;
  try {
    kernel::Add(route);
  } catch (const errors::Error& e) {
    logger().Error("Failed to add default route", {{"interface", name},
                                                    {"gateway", gateway_.String()},
                                                    {"priority", static_cast<int64_t>(priority)},
                                                    log::Attr("err", log::Value(e))});
    throw errors::Errorf("adding default route via {} ({}): {}", name, gateway_.String(), e);
  }
  logger().Info("Added default route",
                {{"interface", name}, {"gateway", gateway_.String()}, {"priority", static_cast<int64_t>(priority)}});
}

void Mgmt::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    // Reading back always marks virtualization as enabled, since Create refuses to run without it.
    virtualization_ = true;
    const uuid::UUID id = NetworkID();
    // The L2 part shares this network's ID.
    auto base = networks::Get<L2>(ctx, {WithID(id)});
    if (!base) failGet(errors::Errorf("base network with ID {} not found", id.String()));
    part_ = std::move(base);
    auto sw = GetSwitchByType<switches::OvS>(*part_);
    if (!sw) failGet(errors::New("MGMT interface not found"));
    auto self = std::static_pointer_cast<objects::Network>(std::static_pointer_cast<Network>(shared_from_this()));
    auto port = interfaces::Get<interfaces::Internal>(
        ctx, {interfaces::WithName(std::string(kMgmtPortName)), interfaces::WithSwitch(sw), interfaces::WithNetwork(self)});
    if (!port) failGet(errors::New("MGMT interface not found"));
    iface_ = std::move(port);

    std::optional<kernel::Route> route;
    try {
      // Only a default route through the port counts, because GetRoute lists that link's routes
      // alone. With none, gateway_ and metric_ keep their values.
      route = GetRoute(kernel::DefaultDst());
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to get default route: {}", e);
    }
    if (route) {
      gateway_ = route->gw;
      metric_ = route->priority;
    }

    try {
      // dhcp_ is only ever set here, never cleared. It is true when the client file has an entry
      // under the port's name.
      if (client::GetConfiguration(dhcpClientConfigPath()).contains(portName())) dhcp_ = true;
    } catch (const errors::Error&) {
      // An unreadable client file says nothing about this port.
    }

    try {
      // Nameservers are optional: failing to read them only logs a warning.
      nameservers_ = resolver::NewDNSManager()->GetNameservers();
    } catch (const errors::Error& e) {
      logger().Warn("Failed to get DNS manager", {log::Err(e)});
    }
  });
}

void Mgmt::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    if (!virtualization_) failDelete(errors::New("virtualization not enabled"));
    if (!iface_) failDelete(errors::New("MGMT interface not exists"));
    // The order is: the client entry, then the port, then the L2 part. The port is taken off the
    // bridge before the part is deleted.
    const DeleteSteps step(force);
    step([&] { DisableDHCP(ctx, force); });
    step([&] { iface_->Delete(ctx, force); });
    // Off the bridge, so that the L2 part does not delete it again.
    iface_->SetSwitch(nullptr);
    if (const auto sw = part_->Attrs().Switch) sw->DelInterface(iface_);
    step([&] { part_->Delete(ctx, force); });
  });
}

void Mgmt::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  // The port's MTU is set first. The bridge's stored MTU key and the L2 part follow.
  if (iface_) interfaces::UpdateInternalInterfacesMTU(ctx, mtu, {iface_});
  auto sw = GetSwitchByType<switches::OvS>(*part_);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), NetworkID().String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  part_->ApplyMTU(mtu);
}

// ---- DHCP ----

void Mgmt::EnableDHCP(const Ctx& ctx) {
  client::InterfaceConfig entry;
  // The options the client asks the server for on this port.
  entry.ReqList = client::ParameterRequestList{.OptionSubnetMask = true,
                                               .OptionRouter = true,
                                               .OptionBroadcastAddress = true,
                                               .OptionDomainServer = true,
                                               .OptionInterfaceMTU = true,
                                               .OptionClasslessStaticRoute = true};
  // Writes the port's entry into the client file under the port's name, then has a running client
  // reread it.
  client::ChangeConfiguration(portName(), entry, dhcpClientConfigPath());
  reloadClient(ctx);
}

void Mgmt::DisableDHCP(const Ctx& ctx, bool force) {
  try {
    // Passing no entry removes the port's entry.
    client::ChangeConfiguration(portName(), std::nullopt, dhcpClientConfigPath());
  } catch (const errors::Error& e) {
    // An error saying no change was needed is never raised. Any other error is swallowed only
    // under force. The client is reloaded either way.
    if (!errors::Is(e, client::ErrNoReconfigRequired()) && !force) throw;
  }
  reloadClient(ctx);
}

// One manager for the unit, so that the engine's calls on it never overlap.
// An inactive client is left alone: it reads its file when it starts.
void Mgmt::reloadClient(const Ctx& ctx) {
  // Created on the first call and shared by every management network afterwards.
  static const auto unit = dbus::NewServiceManager(std::string(kDhcpClientUnit));
  if (!unit->Active(ctx)) return;
  unit->Reload(ctx);
}

// ---- routes through the port ----

std::vector<kernel::Route> Mgmt::ListRoutes() const {
  // Fails without a port, and also when the kernel has no link under the port's name.
  if (!iface_) throw errors::Errorf("network {} has no MGMT interface", NetworkID().String());
  const std::string& name = portName();
  int link = 0;
  try {
    link = netlink::LinkByName(name).index;
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to lookup interface {}: {}", name, e);
  }
  try {
    return kernel::ListByLink(link);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to list routes for {}: {}", name, e);
  }
}

std::optional<kernel::Route> Mgmt::GetRoute(const net::IPNet& prefix) const {
  std::vector<kernel::Route> routes;
  try {
    routes = ListRoutes();
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to list routes for {}: {}", portName(), e);
  }
  const std::string want = prefix.String();
  for (const auto& r : routes) {
    if (r.Dst() == want) return r;
  }
  return std::nullopt;
}

// Only routes through the port are checked for an existing one. When one exists, may_exist makes
// the call a quiet no-op, and otherwise the call throws.
void Mgmt::AddRoute(const net::IPNet& prefix, uint32_t metric, bool may_exist, const net::IP& gateway) {
  std::optional<kernel::Route> existing;
  try {
    existing = GetRoute(prefix);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get route to {}: {}", prefix.String(), e);
  }
  if (existing) {
    if (may_exist) return;
    throw errors::Errorf("route already exists {} via {}", existing->Dst(), existing->gw.String());
  }
  kernel::Route route;
  route.dst = prefix;
  route.gw = gateway;
  route.priority = metric;
  try {
    kernel::Add(route);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to add route {} via {}: {}", prefix.String(), gateway.String(), e);
  }
}

// A prefix with no route on the port is a no-op.
void Mgmt::DeleteRoute(const net::IPNet& prefix) {
  std::optional<kernel::Route> existing;
  try {
    existing = GetRoute(prefix);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get route to {}: {}", prefix.String(), e);
  }
  if (!existing) return;
  try {
    kernel::Del(*existing);
  } catch (const errors::Error& e) {
    // The cause's text only: this failure does not wrap it.
    throw errors::Error(
        fmt::format("failed to delete route {} via {}: {}", existing->Dst(), existing->gw.String(), e.Message()));
  }
}

void Mgmt::UpdateDefaultGateway(const net::IP& gateway, std::optional<uint32_t> metric) {
  std::optional<kernel::Route> old;
  try {
    old = GetRoute(kernel::DefaultDst());
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get default route: {}", e);
  }
  // The metric given wins. Without one, the old route's metric is kept, or 0 when there was no old
  // route. Examples: old metric 200 and no metric given gives 200; no old route and metric 50
  // gives 50.
  uint32_t priority = metric.value_or(0);
  if (old) {
    try {
      // The old route is deleted before the new one is added.
      kernel::Del(*old);
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to delete default route via {}: {}", old->gw.String(), e);
    }
    if (!metric) priority = old->priority;
  }
  kernel::Route route;
  route.dst = kernel::DefaultDst();
  route.gw = gateway;
  route.priority = priority;
  route.flags = kernel::kNextHopOnlink;
  // An on-link next hop needs its link: the kernel refuses one without.
  try {
    route.link_index = netlink::LinkByName(portName()).index;
    kernel::Add(route);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to add default route via {}: {}", gateway.String(), e);
  }
  // The cached gateway and metric change only once the new route is in.
  gateway_ = gateway;
  metric_ = priority;
}

// ---- the API view ----

ProtoMessage Mgmt::Proto(const Ctx&) const {
  auto m = std::make_shared<::mgmt::MgmtNet>();
  const auto& attrs = Attrs();
  SetSummary(*m, attrs, ::common::Mgmt);
  if (attrs.Switch) AddBridgeAndPorts(*m, *attrs.Switch);
  // The patch to the external network; a management network holds one.
  if (auto patch = GetInterfaceByType<interfaces::Patch>(*part_)) {
    // The external network's ID is read from the peer bridge's external IDs. It is reported only
    // when its "type" is "external" and a "network" key is present.
    if (auto peer = patch->Peer(); peer && peer->GetBridge()) {
      const auto& ids = peer->GetBridge()->GetExternalIDs();
      if (ids) {
        auto type = ids->find("type");
        if (type != ids->end() && type->second == "external") {
          auto network = ids->find("network");
          if (network != ids->end()) m->set_external_uuid(network->second);
        }
      }
    }
    // Each VID of the patch is reported as a VLAN on the patch's device.
    for (const auto& vid : patch->GetVids()) {
      auto* v = m->add_vlan();
      v->set_vlan_id(vid.Uint16());
      v->set_device(patch->GetName());
    }
  }
  if (const auto qos = QoSEgress()) m->set_qos_egress_uuid(qos->QoSID().String());
  m->set_gateway(gateway_.String());
  m->set_metric(metric_);
  for (const auto& ns : nameservers_) m->add_nameservers(ns.String());
  m->set_is_dhcp(dhcp_);
  m->set_virtualization(virtualization_);
  m->set_mtu(MTU());
  return m;
}

}  // namespace corvane::objects::networks
