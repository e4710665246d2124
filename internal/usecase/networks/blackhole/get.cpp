// "get-network-blackhole": the network, then (on a DPDK switch) its twin.
#include "internal/objects/networks/network.h"
#include "internal/usecase/networks/blackhole/blackhole.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/blackhole.pb.h"
#include "networks/network.pb.h"

namespace corvane::usecase::networks::blackhole {

namespace nw = objects::networks;

namespace {

class GetHooks : public shape::Hooks<::blackhole::GetRequest, ::network::GetResponse> {
 public:
  void Validate(const context::Context&) {}
  void Resolve(const context::Context& ctx) {
    // The main network is always read; the twin follows it, so the response lists main then twin.
    networks_.push_back(nw::GetNetworkByID<nw::Blackhole>(ctx, NetworkID()));
    // kBehind puts the resolve error ahead of the detection message in a failure.
    if (DetectDPDK(ctx, shape::Phrase::kBehind)) {
      networks_.push_back(nw::GetNetworkByID<nw::Blackhole>(ctx, TwinID()));
    }
  }
  void PrepareResponse(const context::Context& ctx) {
    for (const auto& network : networks_) {
      // A Proto that is not a BlackholeNet casts to null and is left out of the response without
      // error.
      auto proto = std::dynamic_pointer_cast<::blackhole::BlackholeNet>(network->Proto(ctx));
      if (proto) response->add_network()->mutable_blackhole()->CopyFrom(*proto);
    }
  }

 private:
  std::vector<std::shared_ptr<nw::Blackhole>> networks_;
};

}  // namespace

Constructor NewGetNetworkBlackhole(const shape::Description& row) {
  return shape::FactoryOf<shape::Get<GetHooks>>(row);
}

}  // namespace corvane::usecase::networks::blackhole
