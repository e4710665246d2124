// "create-network-blackhole": the create shape without PrepareResponse (the
// reply is an empty CreateResponse); the journal entry is keyed by the fixed
// identifier whatever the request's id held.
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/blackhole/blackhole.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/blackhole.pb.h"

namespace corvane::usecase::networks::blackhole {

namespace nw = objects::networks;
namespace sw = objects::switches;
namespace pl = usecase::networks::pipelines;

// Each accessor parses its text once, on its first call, and returns the same static object from
// then on.
const uuid::UUID& NetworkID() {
  static const uuid::UUID id = uuid::UUID::Parse("ffffffff-ffff-ffff-ffff-ffffffffffff");
  return id;
}
// The DPDK twin's identifier, used only when the switch runs the DPDK datapath.
const uuid::UUID& TwinID() {
  static const uuid::UUID id = uuid::UUID::Parse("dddddddd-dddd-dddd-dddd-dddddddddddd");
  return id;
}

namespace {

// The network with its bridge and its dropping pipeline, in memory only.
std::shared_ptr<nw::Blackhole> Define(const context::Context& ctx, const uuid::UUID& id, bool dpdk) {
  auto network = nw::New<nw::Blackhole>(ctx, {nw::WithID(id), nw::WithMTU(kMTU)});
  auto pipeline = pl::NewBlackhole();
  pipeline.SetID(pl::PipelineID(id));
  std::vector<sw::Option> options{sw::WithName(BridgeName(id)), sw::WithNetwork(network),
                                  sw::WithPipeline(std::make_shared<pl::SmallPipeline>(pipeline))};
  // Only the twin gets the DPDK datapath, because Setup passes false for the main network and true
  // only for the twin.
  if (dpdk) options.push_back(sw::WithDPDK());
  // The bridge object is not kept here, and the network is returned in memory only; nothing
  // reaches the switch until Run calls Create.
  sw::New<sw::OvS>(ctx, options);
  return network;
}

class CreateHooks : public shape::Hooks<::blackhole::CreateRequest, ::blackhole::CreateResponse> {
 public:
  void Validate(const context::Context&) {
    id_ = NetworkID();
    request->set_id(id_.String());
  }
  std::string LockSubject(const context::Context&, std::string_view) const { return NetworkID().String(); }
  void Resolve(const context::Context& ctx) {
    // In recovery the duplicate check is skipped, so a replay can create again a network that is
    // already there.
    if (!recovery) EnsureNoDuplicate<nw::Blackhole>(ctx, nw::GetNetworkByID<nw::Blackhole>, id_);
    dpdk_ = DetectDPDK(ctx, shape::Phrase::kFront);
  }
  void Setup(const context::Context& ctx) {
    network_ = Define(ctx, id_, false);
    // The twin is built only on a DPDK switch, and twin_ stays null otherwise.
    if (dpdk_) twin_ = Define(ctx, TwinID(), true);
  }
  void Run(const context::Context& ctx) {
    // A null twin is skipped. Each rollback is registered before its Create, so a Create that
    // fails partway is still undone by a forced delete.
    for (const auto& network : {network_, twin_}) {
      if (!network) continue;
      // The lambda copies the shared_ptr, which keeps the network alive until the undo runs.
      AddRollback([network](const context::Context& undo) { network->Delete(undo, true); });
      network->Create(ctx, recovery);
    }
  }

 private:
  uuid::UUID id_;
  bool dpdk_ = false;
  std::shared_ptr<nw::Blackhole> network_, twin_;
};

}  // namespace

Constructor NewCreateNetworkBlackhole(const shape::Description& row) {
  return shape::FactoryOf<shape::Create<CreateHooks>>(row);
}

}  // namespace corvane::usecase::networks::blackhole
