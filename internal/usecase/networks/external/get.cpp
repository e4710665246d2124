// "get-external-network".
#include "internal/usecase/networks/common/get.h"
#include "internal/usecase/networks/external/external.h"
#include "networks/external.pb.h"

namespace corvane::usecase::networks::external {

// KindGet is parameterised by the network kind, the request type, and the Network setter that
// fills each listed entry's external part.
Constructor NewGetNetworkExternal(const shape::Description& row) {
  using Hooks = KindGet<objects::networks::External, ::external::GetRequest, &::network::Network::mutable_external>;
  return shape::FactoryOf<shape::Get<Hooks>>(row);
}

}  // namespace corvane::usecase::networks::external
