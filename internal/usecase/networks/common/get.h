// The get of one network kind, written once: one network by `network_uuid`,
// or every network of the kind for none (or the nil UUID); `all` plays no
// part. Each network answers as one `Network` message whose member of the
// kind (`Member`, such as &network::Network::mutable_external) holds its
// `Proto`.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "internal/objects/networks/network.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/network.pb.h"

namespace corvane::usecase::networks {

template <typename Kind, typename Req, auto Member>
class KindGet : public shape::Hooks<Req, ::network::GetResponse> {
  using Proto = std::remove_pointer_t<std::invoke_result_t<decltype(Member), ::network::Network*>>;

 public:
  void Validate(const context::Context&) {
    if (this->request->list_case() == Req::kNetworkUuid) id_ = uuid::UUID::Parse(this->request->network_uuid());
  }
  void Resolve(const context::Context& ctx) {
    if (id_.IsNil()) {
      networks_ = objects::networks::List<Kind>(ctx);
    } else {
      networks_ = {objects::networks::GetNetworkByID<Kind>(ctx, id_)};
    }
  }
  void PrepareResponse(const context::Context& ctx) {
    for (const auto& network : networks_) {
      auto proto = std::dynamic_pointer_cast<Proto>(network->Proto(ctx));
      if (proto) (this->response->add_network()->*Member)()->CopyFrom(*proto);
    }
  }

 private:
  uuid::UUID id_;
  std::vector<std::shared_ptr<Kind>> networks_;
};

}  // namespace corvane::usecase::networks
