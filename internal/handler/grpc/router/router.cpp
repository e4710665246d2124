/*
 * Serves three separate gRPC APIs: service.Router, service.Bgp and service.Static. Each has its
 * own callback-service class of CORVANE_GRPC_METHOD lines, in which every call answers with its
 * own response message (kResult). Each service also has its own factory, which builds and
 * configures its object, and its own Register function, so a caller can register any subset
 * instead of all three.
 */
#include "internal/handler/grpc/router/router.h"

#include "router/service.grpc.pb.h"

namespace corvane::handler::grpc::router {

namespace {

class routerServerAPI final : public ::service::Router::CallbackService, public general::ServiceBase {
 public:
  // Across all three classes the use-case name equals the RPC name, e.g. RouterCreate runs the
  // RouterCreate use case.
  CORVANE_GRPC_METHOD(RouterCreate, ::router::CreateRequest, ::router::CreateResponse, RouterCreate, kResult)
  CORVANE_GRPC_METHOD(RouterGet, ::router::GetRequest, ::router::GetResponse, RouterGet, kResult)
  CORVANE_GRPC_METHOD(RouterDelete, ::router::DeleteRequest, ::router::DeleteResponse, RouterDelete, kResult)
};

// BgpRouteGet here and StaticRouteGet below both use ::route::GetRequest and ::route::GetResponse,
// so a change to those messages affects both services.
class bgpServerAPI final : public ::service::Bgp::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(BgpCreate, ::bgp::CreateRequest, ::bgp::CreateResponse, BgpCreate, kResult)
  CORVANE_GRPC_METHOD(BgpGet, ::bgp::GetRequest, ::bgp::GetResponse, BgpGet, kResult)
  CORVANE_GRPC_METHOD(BgpDelete, ::bgp::DeleteRequest, ::bgp::DeleteResponse, BgpDelete, kResult)
  CORVANE_GRPC_METHOD(BgpSet, ::bgp::SetRequest, ::bgp::SetResponse, BgpSet, kResult)
  CORVANE_GRPC_METHOD(BgpRouteGet, ::route::GetRequest, ::route::GetResponse, BgpRouteGet, kResult)
};

class staticServerAPI final : public ::service::Static::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(StaticCreate, ::static_::CreateRequest, ::static_::CreateResponse, StaticCreate, kResult)
  CORVANE_GRPC_METHOD(StaticDelete, ::static_::DeleteRequest, ::static_::DeleteResponse, StaticDelete, kResult)
  CORVANE_GRPC_METHOD(StaticRouteGet, ::route::GetRequest, ::route::GetResponse, StaticRouteGet, kResult)
};

}  // namespace

// The three factories differ only in the class they build; each applies the options in order to
// its new object.
std::shared_ptr<::grpc::Service> NewRouterServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<routerServerAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

std::shared_ptr<::grpc::Service> NewBgpServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<bgpServerAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

std::shared_ptr<::grpc::Service> NewStaticServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<staticServerAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

// Each Register builds a fresh object; server.cpp calls RegisterRouter, RegisterBgp and
// RegisterStatic in turn.
void RegisterRouter(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewRouterServer(options));
}

void RegisterBgp(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewBgpServer(options));
}

void RegisterStatic(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewStaticServer(options));
}

}  // namespace corvane::handler::grpc::router
