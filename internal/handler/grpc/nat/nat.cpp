/*
 * Serves the service.Nat gRPC API, covering floating, masquerade and load-balance calls. Each call
 * is mapped by one macro line to its use case, and all of them answer with a response message of
 * their own (kResult). NewServer builds the serverAPI object and applies options in order, and
 * Register passes one such object to the registrar.
 */
#include "internal/handler/grpc/nat/nat.h"

#include "nat/service.grpc.pb.h"

namespace corvane::handler::grpc::nat {

namespace {

// An RPC in the proto that has no line here falls back to the generated default handler, which
// answers UNIMPLEMENTED.
class serverAPI final : public ::service::Nat::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(FloatingCreate, ::floating::CreateRequest, ::floating::CreateResponse, CreateFloatings, kResult)
  CORVANE_GRPC_METHOD(FloatingDelete, ::floating::DeleteRequest, ::floating::DeleteResponse, DeleteFloatings, kResult)
  CORVANE_GRPC_METHOD(MasqueradeCreate, ::masquerade::CreateRequest, ::masquerade::CreateResponse, CreateMasquerade, kResult)
  CORVANE_GRPC_METHOD(MasqueradeDelete, ::masquerade::DeleteRequest, ::masquerade::DeleteResponse, DeleteMasquerade, kResult)
  CORVANE_GRPC_METHOD(LoadBalanceCreate, ::loadbalance::CreateRequest, ::loadbalance::CreateResponse, CreateLoadBalance, kResult)
  CORVANE_GRPC_METHOD(LoadBalanceDelete, ::loadbalance::DeleteRequest, ::loadbalance::DeleteResponse, DeleteLoadBalance, kResult)
  CORVANE_GRPC_METHOD(LoadBalanceUpdate, ::loadbalance::UpdateRequest, ::loadbalance::UpdateResponse, UpdateLoadBalance, kResult)
};

}  // namespace

// An empty option list returns the object as constructed.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::nat
