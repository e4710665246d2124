// The steps the network use cases share, written once with their wording
// passed in where the kinds differ in case and words: the identifier of a
// create, the DPDK question, the names and the pipeline identifier of a
// network's bridge.
#pragma once

#include <string>
#include <string_view>

#include "internal/objects/interfaces/vlan.h"
#include "internal/objects/networks/external_uplink.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/entry.h"
#include "internal/usecase/shape/description.h"
#include "pkg/context/context.h"
#include "pkg/uuid/uuid.h"

namespace corvane::usecase::networks {

using common::utils::Uint12;

// A create's identifier: the request's `id` parsed when given (a parse
// failure thrown unchanged), a new random one when not given or when it is
// the all-zero UUID (two such creates would otherwise share one bridge name
// and one journal key). Its canonical text is written back into `id`.
template <typename Req>
uuid::UUID TakeOrMakeID(Req& request) {
  uuid::UUID id;
  if (request.has_id()) id = uuid::UUID::Parse(request.id());
  if (id.IsNil()) id = uuid::UUID::New();
  request.set_id(id.String());
  return id;
}

// A policy id of a request: the nil UUID for "", else the parsed id; a text
// that does not parse throws `wording` ("invalid ingress QoS policy UUID:
// {}") with the text.
uuid::UUID ParsePolicyID(const std::string& text, std::string_view wording);
// The ingress policy `id`; "invalid ingress QoS policy: %s" without one.
std::shared_ptr<objects::qos::Ingress> RequireIngress(const context::Context& ctx, const uuid::UUID& id);
// The egress policy `id` a request names; "invalid egress QoS policy: %s"
// without one, "can not apply predefined egress QoS policy: %s" for an
// external network's default policy.
std::shared_ptr<objects::qos::Egress> RequireEgress(const context::Context& ctx, const uuid::UUID& id);

// The external network a VLAN network hangs off, with its uplink and the
// uplink's VLAN settings as they were (for the undo).
struct Uplinked {
  std::shared_ptr<objects::networks::External> external;
  std::shared_ptr<objects::networks::ExternalUplink> uplink;
  objects::interfaces::VlanAttrs backup;
};
// Reads the external network `id` ("external network with UUID %s not
// found") and its uplink ("failed to resolve uplink interface for external
// network %s"; one without the VLAN operations, the ExternalUplink refusal).
Uplinked ResolveUplinked(const context::Context& ctx, const uuid::UUID& id);

// The options of a VLAN network's bridge beyond its network and pipeline:
// the DPDK datapath when the external network's bridge has it.
std::vector<objects::switches::Option> BridgeOptionsOn(const Uplinked& ext, std::vector<objects::switches::Option> options);
// The patch pair joining a VLAN network's `bridge` to the external bridge,
// both ends trunking `vids`, and `vids` added to the uplink in memory.
void PatchToExternal(const context::Context& ctx, Uplinked& ext, const std::shared_ptr<objects::switches::OvS>& bridge,
                     const uuid::UUID& network, const std::vector<Uint12>& vids);
// A VLAN network's create run: the network (undone by a forced delete),
// then the uplink's trunk written (undone by its VLAN settings as they were).
void CreateOnTrunk(const context::Context& ctx, Transaction& tx, const std::shared_ptr<objects::networks::Network>& network,
                   const Uplinked& ext, bool recovery);
// What a VLAN network's delete needs: the external network it hangs off,
// its uplink with the network's VLANs taken out in memory ("failed to resolve
// patch interface for network %s" without its patch).
Uplinked ReleaseTrunkOf(const context::Context& ctx, const objects::networks::Network& network);

// A VLAN network's MTU inside its external network's range (both bounds
// inclusive): "maximum supported MTU is %d" above the external MTU less
// `overhead`, "minimum supported MTU is %d" below the external minimum.
void CheckMTU(uint32_t mtu, const objects::networks::External& external, uint32_t overhead = 0,
              std::string_view max_wording = "maximum supported MTU is {}");

// The VLANs of `vids` used on the external network, in request order:
// "vlans %v are not available to use" (printed as [10 20]). A replay first
// takes the network's own VLANs (one occurrence each) out of the used ones.
void CheckVlansFree(const objects::networks::External& external, const std::vector<Uint12>& vids,
                    const uuid::UUID& network, bool replay);

// The egress policy of a network on `external`: the named one (see
// RequireEgress) or, for the nil UUID, the external network's default one
// ("default egress QoS policy %s not found").
std::shared_ptr<objects::qos::Egress> EgressFor(const context::Context& ctx, const uuid::UUID& id,
                                                const uuid::UUID& external);

// Whether no bridge of the switch carries the network `id` at all: a delete
// that found no network drops the journal entry only then, never for a
// network that is there but does not read back whole (a read racing a
// create that has just ended, a row missing).
bool NetworkGone(const context::Context& ctx, const uuid::UUID& id);

// Whether the switch runs the DPDK datapath. A failing question throws
// "failed to detect DPDK mode" joined to "request has not been resolved" on
// the side `place` says (the facade's own error is not passed on).
bool DetectDPDK(const context::Context& ctx, shape::Phrase place);

// "ovs-%.6s": a network's bridge.
std::string BridgeName(const uuid::UUID& network);
// "uplink-%.6s-%.6s" (on the network's bridge) and "downlink-%.6s-%.6s" (on
// the external one): the patch pair of a network hung on an external one.
std::string UplinkName(const uuid::UUID& external, const uuid::UUID& network);
std::string DownlinkName(const uuid::UUID& external, const uuid::UUID& network);

}  // namespace corvane::usecase::networks
