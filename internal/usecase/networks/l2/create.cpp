// "create-network-l2": the bridge with the default pipeline, the patch pair
// to the external bridge and the uplink's trunk, each paired with its undo.
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/l2/l2.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/l2.pb.h"

namespace corvane::usecase::networks::l2 {

namespace nw = objects::networks;
namespace sw = objects::switches;
namespace pl = usecase::networks::pipelines;

namespace {

class CreateHooks : public shape::Hooks<::l2::CreateRequest, ::l2::CreateResponse> {
 public:
  void Validate(const context::Context&) {
    id_ = TakeOrMakeID(*request);
    external_id_ = uuid::UUID::Parse(request->external_uuid());
    if (request->vlans().empty()) throw errors::New("no vlan specified");
    // VLAN ids above 4095 are refused, e.g. 4096 gives "invalid vlanid: 4096"; each valid id is
    // stored as a Uint12.
    for (uint32_t vlan : request->vlans()) {
      if (vlan > 4095) throw errors::Errorf("invalid vlanid: {}", vlan);
      vids_.push_back(common::utils::NewUint12(static_cast<uint16_t>(vlan)));
    }
    in_id_ = ParsePolicyID(request->qos_ingress_uuid(), "invalid ingress QoS policy UUID: {}");
    out_id_ = ParsePolicyID(request->qos_egress_uuid(), "invalid egress QoS policy UUID: {}");
    // A zero MTU is rewritten to 1500 in the request itself, so every later read of request->mtu()
    // sees 1500.
    if (request->mtu() == 0) request->set_mtu(1500);
  }
  // The lock is keyed on the external network, not the new one, so creates on one uplink run one
  // at a time.
  std::string LockSubject(const context::Context&, std::string_view) const { return external_id_.String(); }

  void Resolve(const context::Context& ctx) {
    // The duplicate check is skipped in recovery, where the network may already be recorded.
    if (!recovery) EnsureNoDuplicate<nw::L2>(ctx, nw::GetNetworkByID<nw::L2>, id_);
    ext_ = ResolveUplinked(ctx, external_id_);
    CheckMTU(request->mtu(), *ext_.external);
    CheckVlansFree(*ext_.external, vids_, id_, recovery);
    // Ingress is optional, but an egress policy is always resolved from out_id_ and the external
    // network's id.
    if (!in_id_.IsNil()) in_qos_ = RequireIngress(ctx, in_id_);
    out_qos_ = EgressFor(ctx, out_id_, external_id_);
  }

  void Setup(const context::Context& ctx) {
    network_ = nw::New<nw::L2>(ctx, {nw::WithID(id_), nw::WithMTU(static_cast<uint16_t>(request->mtu()))});
    if (in_qos_) nw::WithQoSIngress(in_qos_)(*network_);
    nw::WithQoSEgress(out_qos_)(*network_);
    auto pipeline = pl::NewDefault();
    pipeline.SetID(pl::PipelineID(id_));
    const auto& b = id_.bytes();
    // The ct mark is the id's first four bytes read big-endian, e.g. an id starting 12 34 56 78
    // gives 0x12345678.
    pipeline.SetCtMark(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                       static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]));
    auto bridge = sw::New<sw::OvS>(
        ctx, BridgeOptionsOn(ext_, {sw::WithNetwork(network_),
                                    sw::WithPipeline(std::make_shared<pl::defaults::Pipeline>(pipeline))}));
    // The patch pair carries the same VLANs that were validated above.
    PatchToExternal(ctx, ext_, bridge, id_, vids_);
  }

  void Run(const context::Context& ctx) { CreateOnTrunk(ctx, *transaction, network_, ext_, recovery); }

  // The response returns the id, whether it was taken from the request or generated.
  void PrepareResponse(const context::Context&) { response->set_network_uuid(id_.String()); }

 private:
  uuid::UUID id_, external_id_, in_id_, out_id_;
  std::vector<Uint12> vids_;
  Uplinked ext_;
  std::shared_ptr<objects::qos::Ingress> in_qos_;
  std::shared_ptr<objects::qos::Egress> out_qos_;
  std::shared_ptr<nw::L2> network_;
};

}  // namespace

Constructor NewCreateNetworkL2(const shape::Description& row) {
  return shape::FactoryOf<shape::Create<CreateHooks>>(row);
}

}  // namespace corvane::usecase::networks::l2
