/*
 * These are the steps that the network use cases call from Validate, Resolve, Setup and Run: DPDK
 * detection, QoS policy lookup, reading an external network with its uplink, MTU and VLAN checks,
 * patching a VLAN network to the external bridge, the trunk write with its undo, and bridge and
 * patch names. The Resolve-time helpers throw the request's own wording. PatchToExternal and
 * ReleaseTrunkOf change an Uplinked's uplink in memory only, and CreateOnTrunk later writes that
 * uplink with UpdateVlans. Its undo restores the backup that ResolveUplinked takes, so the uplink
 * must be resolved before any AddVids or DelVids.
 */
#include "internal/usecase/networks/common/steps.h"

#include <algorithm>

#include "internal/adapter/ovs/database.h"
#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/usecase/usecase.h"

namespace corvane::usecase::networks {

bool DetectDPDK(const context::Context& ctx, shape::Phrase place) {
  try {
    return adapter::ovs::IsDPDK(ctx);
  } catch (const errors::Error&) {
    // On kFront the detection message comes first and the resolve error follows; otherwise the
    // order is reversed. In both cases the caught error e is dropped.
    if (place == shape::Phrase::kFront) throw errors::Errorf("failed to detect DPDK mode: {}", ErrRequestNotResolved());
    throw errors::Errorf("{}: failed to detect DPDK mode", ErrRequestNotResolved());
  }
}

uuid::UUID ParsePolicyID(const std::string& text, std::string_view wording) {
  // An empty text means no policy and yields the nil UUID, which callers test with IsNil.
  if (text.empty()) return uuid::UUID();
  try {
    return uuid::UUID::Parse(text);
  } catch (const errors::Error&) {
    // wording carries one {} placeholder, which receives the text that failed to parse.
    throw errors::Errorf(fmt::runtime(wording), text);
  }
}

std::shared_ptr<objects::qos::Ingress> RequireIngress(const context::Context& ctx, const uuid::UUID& id) {
  namespace qos = objects::qos;
  auto policy = qos::Get<qos::Ingress>(ctx, {qos::WithID(id), qos::WithQoS(0, 0)});
  if (!policy) throw errors::Errorf("invalid ingress QoS policy: {}", id.String());
  return policy;
}

std::shared_ptr<objects::qos::Egress> RequireEgress(const context::Context& ctx, const uuid::UUID& id) {
  namespace qos = objects::qos;
  auto policy = qos::Get<qos::Egress>(ctx, {qos::WithID(id), qos::WithQoS(0, 0)});
  if (!policy) throw errors::Errorf("invalid egress QoS policy: {}", id.String());
  // An external network's own default policy is refused even though it exists.
  if (policy->IsDefault()) throw errors::Errorf("can not apply predefined egress QoS policy: {}", id.String());
  return policy;
}

Uplinked ResolveUplinked(const context::Context& ctx, const uuid::UUID& id) {
  namespace nw = objects::networks;
  Uplinked out;
  out.external = nw::Get<nw::External>(ctx, {nw::WithID(id)});
  if (!out.external) throw errors::Errorf("external network with UUID {} not found", id.String());
  auto uplink = out.external->GetUplink();
  if (!uplink) throw errors::Errorf("failed to resolve uplink interface for external network {}", id.String());
  out.uplink = nw::AsExternalUplink(uplink);
  // The uplink's VLAN settings are copied before any step changes them, so CreateOnTrunk's undo
  // can put them back.
  out.backup = out.uplink->GetVlan();
  return out;
}

void CheckMTU(uint32_t mtu, const objects::networks::External& external, uint32_t overhead,
              std::string_view max_wording) {
  // For example, an external MTU of 1500 with overhead 50 gives a max of 1450. An overhead at or
  // above the MTU gives 0 instead of wrapping the unsigned value, so any nonzero mtu then fails.
  const uint32_t max = external.MTU() > overhead ? external.MTU() - overhead : 0;
  if (mtu > max) throw errors::Errorf(fmt::runtime(max_wording), max);
  if (mtu < external.MinMTU()) throw errors::Errorf("minimum supported MTU is {}", external.MinMTU());
}

void CheckVlansFree(const objects::networks::External& external, const std::vector<Uint12>& vids,
                    const uuid::UUID& network, bool replay) {
  auto used = external.GetUsedVlans();
  // In a replay, one occurrence of each of the network's own VLANs is removed, so the network
  // recreated after a restart does not clash with itself.
  if (replay) {
    for (const auto& own : external.GetL2NetworkVlans(network)) {
      auto it = std::find(used.begin(), used.end(), own);
      if (it != used.end()) used.erase(it);
    }
  }
  std::string clash;
  for (const auto& vid : vids) {
    // For example, with used [10 30] and vids [10 20 30], clash becomes "10 30" and the error
    // reads "vlans [10 30] are not available to use".
    if (std::find(used.begin(), used.end(), vid) == used.end()) continue;
    clash += (clash.empty() ? "" : " ") + std::to_string(vid.Uint16());
  }
  if (!clash.empty()) throw errors::Errorf("vlans [{}] are not available to use", clash);
}

std::shared_ptr<objects::qos::Egress> EgressFor(const context::Context& ctx, const uuid::UUID& id,
                                                const uuid::UUID& external) {
  namespace qos = objects::qos;
  if (!id.IsNil()) return RequireEgress(ctx, id);
  // The default policy is looked up by the external network's own id, which is the id the external
  // create gives it.
  auto policy = qos::Get<qos::Egress>(ctx, {qos::WithID(external), qos::WithQoS(0, 0)});
  if (!policy) throw errors::Errorf("default egress QoS policy {} not found", external.String());
  return policy;
}

std::vector<objects::switches::Option> BridgeOptionsOn(const Uplinked& ext,
                                                       std::vector<objects::switches::Option> options) {
  auto bridge = objects::networks::GetSwitchByType<objects::switches::OvS>(*ext.external);
  // With no OvS bridge on the external network, no DPDK option is added.
  if (bridge && bridge->IsDPDK()) options.push_back(objects::switches::WithDPDK());
  return options;
}

void PatchToExternal(const context::Context& ctx, Uplinked& ext, const std::shared_ptr<objects::switches::OvS>& bridge,
                     const uuid::UUID& network, const std::vector<Uint12>& vids) {
  namespace itf = objects::interfaces;
  const uuid::UUID external = ext.external->NetworkID();
  auto ext_bridge = objects::networks::GetSwitchByType<objects::switches::OvS>(*ext.external);
  // Both patch ends carry the same trunk VLAN object.
  const auto trunk = itf::NewVlan(objects::VlanMode::kTrunk, vids);
  auto down = itf::New<itf::Patch>(
      ctx, {itf::WithName(DownlinkName(external, network)), itf::WithVlan(trunk), itf::WithSwitch(ext_bridge)});
  itf::New<itf::Patch>(ctx, {itf::WithName(UplinkName(external, network)), itf::WithVlan(trunk),
                             itf::WithSwitch(bridge), itf::WithPeer(down)});
  // The change happens only in memory; CreateOnTrunk writes it to the uplink.
  ext.uplink->AddVids(vids);
}

void CreateOnTrunk(const context::Context& ctx, Transaction& tx, const std::shared_ptr<objects::networks::Network>& network,
                   const Uplinked& ext, bool recovery) {
  // The forced-delete undo is registered before Create, so a Create that fails partway is still
  // undone.
  tx.AddRollback([network](const context::Context& undo) { network->Delete(undo, true); });
  network->Create(ctx, recovery);
  // The uplink and backup are copied into the lambda so that the undo does not refer to ext.
  auto uplink = ext.uplink;
  auto backup = ext.backup;
  tx.AddRollback([uplink, backup](const context::Context& undo) {
    uplink->SetVlan(backup);
    try {
      uplink->UpdateVlans(undo);
    } catch (const errors::Error&) {
      // Undo steps report nothing; the trunk keeps what it had.
    }
  });
  // The trunk is written last, after the network exists, and its undo is already registered.
  ext.uplink->UpdateVlans(ctx);
}

Uplinked ReleaseTrunkOf(const context::Context& ctx, const objects::networks::Network& network) {
  Uplinked ext = ResolveUplinked(ctx, network.ExternalNetworkID());
  auto patch = objects::networks::GetInterfaceByType<objects::interfaces::Patch>(network);
  if (!patch) throw errors::Errorf("failed to resolve patch interface for network {}", network.NetworkID().String());
  // The network's VLANs are removed in memory only; the caller's delete writes the uplink.
  ext.uplink->DelVids(patch->GetVids());
  return ext;
}

bool NetworkGone(const context::Context& ctx, const uuid::UUID& id) {
  try {
    return objects::networks::ResolveNetworkByID(ctx, id) == nullptr;
  } catch (const errors::Error&) {
    // A failed read counts as not gone, so a delete keeps the journal entry.
    return false;
  }
}

std::string BridgeName(const uuid::UUID& network) {
  // %.6s keeps the first six characters of the UUID text.
  return common::utils::NameByTemplate("ovs-%.6s", network.String());
}
std::string UplinkName(const uuid::UUID& external, const uuid::UUID& network) {
  return common::utils::NameByTemplate("uplink-%.6s-%.6s", external.String(), network.String());
}
std::string DownlinkName(const uuid::UUID& external, const uuid::UUID& network) {
  return common::utils::NameByTemplate("downlink-%.6s-%.6s", external.String(), network.String());
}

}  // namespace corvane::usecase::networks
