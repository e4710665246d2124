// "get-network-l2".
#include "internal/usecase/networks/common/get.h"
#include "internal/usecase/networks/l2/l2.h"
#include "networks/l2.pb.h"

namespace corvane::usecase::networks::l2 {

// Same shape as the external get, with the L2 kind, the L2 request type, and the Network setter
// that fills each entry's l2 part.
Constructor NewGetNetworkL2(const shape::Description& row) {
  using Hooks = KindGet<objects::networks::L2, ::l2::GetRequest, &::network::Network::mutable_l2>;
  return shape::FactoryOf<shape::Get<Hooks>>(row);
}

}  // namespace corvane::usecase::networks::l2
