// The default kind's port and patch hooks: VLAN tagging (and, for access
// ports, untagging) flows, the forwarding flow of a patch towards the gateway, and the clean-up
// of everything that pointed at a deleted port.
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

namespace models = adapter::ovs::ovsdb::models;

const vswitchd::NxRegisterField& DestinationPort() {
  static const auto f = vswitchd::MustNewNxRegisterField(0, 0, 32);
  return f;
}

std::optional<uint32_t> PortNumber(const models::Interface& iface) {
  const auto& ofport = iface.GetOfport();
  if (!ofport || *ofport <= 0 || *ofport > 0xFFFFFFFFll) return std::nullopt;
  return uint32_t(*ofport);
}

bool LoadsDeletedPort(const vswitchd::FlowTableEntry& flow, const DomainPorts& ports) {
  for (const auto& action : flow.Actions()) {
    auto set = dynamic_cast<const vswitchd::ActionSetField*>(action.get());
    if (!set) continue;
    try {
      auto match = set->Match();
      if (ports.count(DestinationPort().FromMatch(&match))) return true;
    } catch (const errors::Error&) {
      // another field, or only part of reg0: not a forwarding target
    }
  }
  return false;
}

}  // namespace

void Pipeline::OnPortCreate(const context::Context& ctx, vswitchd::Session& session, const models::Port& port,
                            const std::vector<models::Interface>& interfaces) {
  const auto& tag = port.GetTag();
  const auto& mode = port.GetVLANMode();
  bool tagged = tag && *tag != 0 && mode && (*mode == "native-untagged" || *mode == "access");
  // A native-untagged port takes its VLAN tagged as well, so normal
  // forwarding accepts the pipeline's tag; an access port does not, and its
  // frames are untagged again before they reach it.
  bool untag = tagged && *mode == "access";
  vswitchd::FlowList flows;
  for (const auto& iface : interfaces) {
    auto number = PortNumber(iface);
    const auto& mac = iface.GetMACInUse();
    if (!number || !mac || mac->empty() || !tagged) continue;
    flows.push_back(newVlanProcessingFlow(*number, uint16_t(*tag)));
    if (untag) flows.push_back(newAccessUntagFlow(*number, uint16_t(*tag)));
  }
  if (!flows.empty()) session.AddFlow(ctx, flows);
}

void Pipeline::OnPatchCreate(const context::Context& ctx, vswitchd::Session& session, const models::Port& port,
                             const models::Interface* interface, const models::Port&, const models::Interface*) {
  if (!interface) return;
  auto number = PortNumber(*interface);
  const auto& trunks = port.GetTrunks();
  if (!number || !trunks || trunks->size() != 1 || !gateway_hardware_addr_) return;
  session.AddFlow(ctx, {newForwardingFlow(65535, uint16_t(trunks->front()), *gateway_hardware_addr_, *number)});
}

bool Pipeline::isDeletedPortFlow(const vswitchd::FlowTableEntry& flow, const DomainPorts& ports,
                                 const std::set<std::string>& addresses) const {
  std::shared_ptr<const vswitchd::Table> table = flow.GetTable();
  if (table && table->Index() == 10) {
    if (flow.Match && ports.count(flow.Match->InputPort) && flow.Match->NonVlan) return true;
  } else if (table && table->Index() == 253) {
    // The untagging flow of an access port: the only flows of EGRESS_GLOBAL
    // that name an input port.
    if (flow.Match && flow.Match->InputPort != 0 && ports.count(flow.Match->InputPort)) return true;
  } else if (table && table->Index() == 243) {
    if (!flow.Match || !flow.Match->MacDa) return true;
    if (addresses.count(flow.Match->MacDa->String())) return true;
    if (LoadsDeletedPort(flow, ports)) return true;
  }
  if (IsSystemFlow(flow)) return false;
  return IsDomainFlow(&flow, &ports);
}

void Pipeline::OnPortDelete(const context::Context& ctx, vswitchd::Session& session, const models::Port&,
                            const std::vector<models::Interface>& interfaces) {
  DomainPorts ports;
  std::set<std::string> addresses;
  for (const auto& iface : interfaces) {
    auto number = PortNumber(iface);
    if (!number) continue;
    ports.insert(*number);
    if (const auto& mac = iface.GetMACInUse(); mac && !mac->empty()) addresses.insert(*mac);
  }
  vswitchd::FlowPredicate doomed = [&](const vswitchd::FlowTableEntry& flow) {
    return isDeletedPortFlow(flow, ports, addresses);
  };
  try {
    session.ReplaceFlow(ctx, {}, &doomed);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, adapter::ovs::errors::ErrNothingToReplace())) throw;
  }
}

}  // namespace corvane::usecase::networks::pipelines::defaults
