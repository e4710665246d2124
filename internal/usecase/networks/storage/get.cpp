// "get-mgmt-storage".
#include "internal/usecase/networks/common/get.h"
#include "internal/usecase/networks/storage/storage.h"
#include "networks/storage.pb.h"

namespace corvane::usecase::networks::storage {

// Reuses the generic kind get, parameterized with the storage type, its request message and the
// Network message's storage field setter.
Constructor NewGetNetworkStorage(const shape::Description& row) {
  using Hooks = KindGet<objects::networks::Storage, ::storage::GetRequest, &::network::Network::mutable_storage>;
  return shape::FactoryOf<shape::Get<Hooks>>(row);
}

}  // namespace corvane::usecase::networks::storage
