// "create-network-storage": as an L2 network's create, with the storage
// pipeline, the external network's default egress policy, and the refusal
// of a second storage network on one external network (checked under that
// external network's lock key, so two racing creates cannot both pass).
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/networks/storage/storage.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/storage.pb.h"

namespace corvane::usecase::networks::storage {

namespace nw = objects::networks;
namespace itf = objects::interfaces;
namespace sw = objects::switches;
namespace pl = usecase::networks::pipelines;

namespace {

// Hooks driven by shape::Create. Validate and Resolve fill the private fields, and Setup, Run and
// PrepareResponse read them, so those three depend on the first two having run.
class CreateHooks : public shape::Hooks<::storage::CreateRequest, ::storage::CreateResponse> {
 public:
  void Validate(const context::Context&) {
    id_ = TakeOrMakeID(*request);
    external_id_ = uuid::UUID::Parse(request->external_uuid());
    // Each VLAN is range-checked before it is narrowed; for example, 4096 throws "invalid vlanid:
    // 4096" while 4095 is accepted.
    for (uint32_t vlan : request->vlans()) {
      if (vlan > 4095) throw errors::Errorf("invalid vlanid: {}", vlan);
      vids_.push_back(common::utils::NewUint12(static_cast<uint16_t>(vlan)));
    }
    // A zero MTU becomes 1500 before Resolve checks it against the external network and Setup
    // narrows it to 16 bits.
    if (request->mtu() == 0) request->set_mtu(1500);
  }
  // The key is the external network's UUID rather than the new network's, so every create on one
  // external network takes the same lock.
  std::string LockSubject(const context::Context&, std::string_view) const { return external_id_.String(); }

  void Resolve(const context::Context& ctx) {
    // The duplicate-ID check runs only outside recovery; the recovery flag is also passed to
    // CheckVlansFree and CreateOnTrunk.
    if (!recovery) EnsureNoDuplicate<nw::Storage>(ctx, nw::GetNetworkByID<nw::Storage>, id_);
    ext_ = ResolveUplinked(ctx, external_id_);
    CheckVlansFree(*ext_.external, vids_, id_, recovery);
    CheckMTU(request->mtu(), *ext_.external, 0, "maximum supported mtu is {}");
    // Each patch peer whose bridge is tagged overlay=storage under a different network id is a
    // second storage network and refuses the create. A peer tagged with this network's own id
    // passes, and peers without a bridge or external ids are skipped.
    for (const auto& patch : nw::GetInterfacesByType<itf::Patch>(*ext_.external)) {
      auto peer = patch->Peer();
      if (!peer || !peer->GetBridge() || !peer->GetBridge()->GetExternalIDs()) continue;
      const auto& ids = *peer->GetBridge()->GetExternalIDs();
      auto overlay = ids.find("overlay"), network = ids.find("network");
      if (overlay != ids.end() && overlay->second == "storage" && network != ids.end() &&
          network->second != id_.String()) {
        throw errors::Errorf("{}: only one storage network can be attach to external network",
                             ErrRequestNotValidated());
      }
    }
    // A nil UUID together with the external network's id selects that network's default egress
    // policy, which Setup attaches to the new network.
    out_qos_ = EgressFor(ctx, uuid::UUID(), external_id_);
  }

  void Setup(const context::Context& ctx) {
    network_ = nw::New<nw::Storage>(ctx, {nw::WithID(id_), nw::WithMTU(static_cast<uint16_t>(request->mtu()))});
    nw::WithQoSEgress(out_qos_)(*network_);
    auto pipeline = pl::NewStorage();
    pipeline.SetID(pl::PipelineID(id_));
    // The new OvS bridge carries the network, its overlay tag and a copy of the storage pipeline,
    // whose ID is derived from id_; it is then patched to the external network for the requested
    // VLANs.
    auto bridge = sw::New<sw::OvS>(
        ctx, BridgeOptionsOn(ext_, {sw::WithNetwork(network_->Base()), sw::WithOverlayNetwork(network_),
                                    sw::WithPipeline(std::make_shared<pl::SmallPipeline>(pipeline))}));
    PatchToExternal(ctx, ext_, bridge, id_, vids_);
  }

  void Run(const context::Context& ctx) { CreateOnTrunk(ctx, *transaction, network_, ext_, recovery); }

  void PrepareResponse(const context::Context&) { response->set_network_uuid(id_.String()); }

 private:
  uuid::UUID id_, external_id_;
  std::vector<Uint12> vids_;
  Uplinked ext_;
  std::shared_ptr<objects::qos::Egress> out_qos_;
  std::shared_ptr<nw::Storage> network_;
};

}  // namespace

// Wraps CreateHooks in the generic create shape for this row.
Constructor NewCreateNetworkStorage(const shape::Description& row) {
  return shape::FactoryOf<shape::Create<CreateHooks>>(row);
}

}  // namespace corvane::usecase::networks::storage
