// The bridge object against the switch: its facade switch, create, read
// back (with its VRF and QoS policies), delete, the slow-path meter, the
// package getters, and the port operations.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"

namespace corvane::objects::switches {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

log::Logger OvS::logger() const {
  return log::Default().With({{"switch_type", Type()}, {"switch_id", attrs_.ID.String()}});
}

template <typename Fn>
void OvS::handled(const Ctx& ctx, Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    if (rollback) rollback(ctx, e);
    throw;
  }
}

namespace {

errors::Error notFoundAsObject(const errors::Error& e) {
  if (errors::Is(e, oe::ErrBridgeNotFound())) return ErrObjectNotFound();
  return e;
}

net::HardwareAddr hwAddrOf(const BridgeRow& bridge) {
  const auto& oc = bridge.GetOtherConfig();
  if (!oc || !oc->contains("hwaddr")) return {};
  return net::ParseMAC(oc->at("hwaddr")).value_or(net::HardwareAddr{});
}

std::vector<ovs::SwitchOption> localPort(const std::optional<std::pair<PortRow, InterfaceRow>>& port) {
  std::vector<ovs::SwitchOption> opts;
  if (port) opts.push_back(ovs::WithLocalPort(port->first, port->second));
  return opts;
}

}  // namespace

ovs::Switch& OvS::OpenvSwitch(const Ctx& ctx) {
  if (ovs_switch_) return *ovs_switch_;
  BridgeRow model = NewBridge();
  auto sw = ovs::NewSwitch(model, localPort(Port(nullptr, model)));
  try {
    sw->Get(ctx);
  } catch (const errors::Error& e) {
    // Not under its id: a bridge of that name (the getter by name starts
    // from a random id).
    if (!errors::Is(e, oe::ErrBridgeNotFound()) || attrs_.Name.empty()) throw;
    sw->BridgeRecord().SetUUID("");
    sw->Get(ctx);
  }
  ovs_switch_ = std::move(sw);
  pipeline_ = ovs_switch_->GetPipeline();
  return *ovs_switch_;
}

// Two networks whose ids share their first six characters would share one
// bridge name; a may-exist create would then silently hand the first
// network's bridge to the second.
void OvS::checkName(const Ctx& ctx) const {
  auto network = attrs_.Network.lock();
  if (!network) return;
  BridgeRow existing;
  existing.SetName(attrs_.Name);
  try {
    ovs::GetBridge(ctx, existing);
  } catch (const errors::Error& e) {
    if (errors::Is(e, oe::ErrBridgeNotFound())) return;
    throw;
  }
  const std::string ours = network->NetworkID().String();
  std::string theirs;
  if (const auto& ids = existing.GetExternalIDs(); ids && ids->contains("network")) theirs = ids->at("network");
  if (theirs != ours) {
    throw errors::Errorf("bridge {} of network {} exists already for network {}", attrs_.Name, ours,
                         theirs.empty() ? "(none)" : theirs);
  }
}

void OvS::Create(const Ctx& ctx, bool may_exist) {
  handled(ctx, [&] {
    logger().Info("Creating switch");
    BridgeRow model = NewBridge();
    auto opts = localPort(Port(nullptr, model));
    if (meter_slow_path_) opts.push_back(ovs::WithMeter({meter_slow_path_}));
    auto sw = ovs::NewSwitch(model, opts);
    try {
      checkName(ctx);
      sw->ApplyPipeline(ctx, pipeline_);
      sw->Create(ctx, may_exist);
    } catch (const errors::Error& e) {
      throw CreateSwitchError(e);
    }
    ovs_switch_ = std::move(sw);
    if (svi_) {
      if (auto* hw = dynamic_cast<HardwareAddrSetter*>(svi_.get())) hw->SetHardwareAddr(hwAddrOf(ovs_switch_->Bridge()));
    }
  });
}

void OvS::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting bridge");
    auto step = [&](auto&& fn) {
      try {
        fn();
      } catch (const errors::Error& e) {
        if (!force) throw DeleteSwitchError(e);
        return false;
      }
      return true;
    };
    // With force and no switch to read there is nothing to delete there;
    // the rule file and the VRF are still seen to.
    ovs::Switch* sw = nullptr;
    if (step([&] { sw = &OpenvSwitch(ctx); })) step([&] { sw->Delete(ctx); });
    step([&] {
      const std::string path = FirewallStorage();
      if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        throw errors::Errorf("remove {}: {}", path, std::strerror(errno));
      }
    });
    if (vrf_) vrf_->UnsetSwitch(shared_from_this());
  });
}

void OvS::applyModel(const Ctx& ctx, const BridgeRow& row) {
  bridge_ = row;
  try {
    attrs_.ID = uuid::UUID::Parse(row.GetUUID());
  } catch (const errors::Error& e) {
    throw GetSwitchError(e);
  }
  attrs_.Name = row.GetName();
  // Every reference is checked before anything is read: a column that
  // names no row fails the read instead of leaving the object without its
  // VRF or QoS.
  auto ref = [&](const char* column, const std::optional<std::string>& value) -> std::optional<uuid::UUID> {
    if (!value) return std::nullopt;
    try {
      return uuid::UUID::Parse(*value);
    } catch (const errors::Error& e) {
      throw GetSwitchError(errors::Errorf("bridge {} column {}: {}", attrs_.Name, column, e));
    }
  };
  const auto vrf_id = ref("vrf", row.GetVrf());
  const auto qos_id = ref("qos", row.GetQOS());
  const auto ingress_id = ref("qos_ingress", row.GetQOSIngress());

  if (vrf_id) {
    auto v = vrf::New<vrf::OvS>(ctx, {vrf::WithID(*vrf_id)});
    try {
      v->Get(ctx);
    } catch (const errors::Error& e) {
      throw GetSwitchError(e);
    }
    v->SetSwitch(shared_from_this());
    vrf_ = v;
  }
  // A rate-limited port attached without its limits would be a silent
  // loss: a policy that cannot be read fails the read.
  if (qos_id) {
    auto q = qos::New<qos::Egress>(ctx, {qos::WithID(*qos_id)});
    try {
      q->Get(ctx);
    } catch (const errors::Error& e) {
      throw GetSwitchError(e);
    }
    qos_egress_ = q;
  }
  if (ingress_id) {
    auto q = qos::New<qos::Ingress>(ctx, {qos::WithID(*ingress_id)});
    try {
      q->Get(ctx);
    } catch (const errors::Error& e) {
      throw GetSwitchError(e);
    }
    qos_ingress_ = q;
  }
  // A "netdev" bridge is a DPDK bridge, unless the switch client made every
  // bridge "netdev" for tests: then only a switch with dpdk-init=true makes
  // it one, so that tests take the kernel paths unless they ask for DPDK.
  if (row.GetDatapathType() == "netdev") {
    attrs_.dpdk = !ovs::NetdevDatapathForTests() || ovs::IsDPDK(ctx);
  }
}

void OvS::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting switch");
    ovs::Switch* sw = nullptr;
    try {
      sw = &OpenvSwitch(ctx);
    } catch (const errors::Error& e) {
      throw GetSwitchError(notFoundAsObject(e));
    }
    applyModel(ctx, sw->Bridge());
  });
}

void OvS::GetSlowPathMeter(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Get meter");
    auto sw = ovs::NewSwitch(NewBridge());
    try {
      sw->DumpMeters(ctx, adapter::ovs::vswitchd::kMeterSlowPath);
    } catch (const errors::Error& e) {
      throw GetSwitchError(e);
    }
    try {
      meter_slow_path_ = sw->GetMeter(adapter::ovs::vswitchd::kMeterSlowPath);
    } catch (const errors::Error&) {
      meter_slow_path_ = nullptr;
    }
  });
}

// ---- getters ----

template <>
std::shared_ptr<OvS> Get<OvS>(const Ctx& ctx, const std::vector<Option>& options) {
  auto sw = std::make_shared<OvS>();
  for (const auto& opt : options) opt(*sw);
  try {
    sw->Get(ctx);
  } catch (const errors::Error& e) {
    log::Default().Debug("Switch not read back",
                         {{"switch_type", sw->Type()}, {"switch_name", sw->GetName()}, log::Err(e)});
    return nullptr;
  }
  return sw;
}

std::shared_ptr<OvS> GetByID(const Ctx& ctx, const uuid::UUID& id) {
  if (auto sw = Get<OvS>(ctx, {WithID(id)})) return sw;
  throw errors::New("sw not found");
}

std::shared_ptr<OvS> GetByIDString(const Ctx& ctx, const std::string& id) {
  return GetByID(ctx, uuid::UUID::Parse(id));
}

// ---- ports ----

void OvS::AddPort(const Ctx& ctx, const std::shared_ptr<objects::Interface>& iface, bool may_exist, PortRow& port,
                  std::vector<InterfaceRow>& interfaces) {
  auto& sw = OpenvSwitch(ctx);
  ApplyQoS(ctx, iface, port, interfaces);
  sw.AddPort(ctx, may_exist, port, interfaces);
}

void OvS::DelPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, PortRow& port,
                  std::vector<InterfaceRow>& interfaces) {
  auto& sw = OpenvSwitch(ctx);
  ApplyQoS(ctx, iface, port, interfaces);
  sw.DelPort(ctx, port, interfaces);
}

namespace {
OvS& peerBridge(objects::Switch& peer) {
  auto* o = dynamic_cast<OvS*>(&peer);
  if (!o) throw errors::Errorf("peer bridge {}: {}", peer.GetName(), oe::ErrUnexpectedType());
  return *o;
}
}  // namespace

void OvS::AddPatch(const Ctx& ctx, bool may_exist, PortRow& port, InterfaceRow& iface, objects::Switch& peer,
                   PortRow& peer_port, InterfaceRow& peer_iface) {
  auto& sw = OpenvSwitch(ctx);
  auto& other = peerBridge(peer).OpenvSwitch(ctx);
  sw.AddPatch(ctx, may_exist, port, iface, other, peer_port, peer_iface);
}

void OvS::DelPatch(const Ctx& ctx, PortRow& port, objects::Switch& peer, PortRow& peer_port) {
  auto& sw = OpenvSwitch(ctx);
  auto& other = peerBridge(peer).OpenvSwitch(ctx);
  sw.DelPatch(ctx, port, other, peer_port);
}

void OvS::ModPortForward(const Ctx& ctx, InterfaceRow& iface) { OpenvSwitch(ctx).ModPortForward(ctx, iface); }

void OvS::ModPortNoForward(const Ctx& ctx, InterfaceRow& iface) { OpenvSwitch(ctx).ModPortNoForward(ctx, iface); }

void OvS::Attach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, bool may_exist) {
  auto& sw = OpenvSwitch(ctx);
  auto rows = Port(iface, sw.Bridge());
  if (!rows) return;
  std::vector<InterfaceRow> interfaces{rows->second};
  sw.AddPort(ctx, may_exist, rows->first, interfaces);
}

void OvS::Detach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface) {
  auto& sw = OpenvSwitch(ctx);
  auto rows = Port(iface, sw.Bridge());
  if (!rows) return;
  std::vector<InterfaceRow> interfaces{rows->second};
  sw.DelPort(ctx, rows->first, interfaces);
}

}  // namespace corvane::objects::switches
