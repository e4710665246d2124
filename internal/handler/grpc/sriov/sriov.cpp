/*
 * Builds the gRPC service service.SRIOV, with EnableSRIOV and DisableSRIOV declared through
 * CORVANE_GRPC_METHOD, and hands it either to a registrar or, through NewServer, to the caller.
 */
#include "internal/handler/grpc/sriov/sriov.h"

#include "sriov/service.grpc.pb.h"

namespace corvane::handler::grpc::sriov {

namespace {

class serverAPI final : public ::service::SRIOV::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(EnableSRIOV, ::sriov::EnableRequest, ::sriov::EnableResponse, EnableSriov, kResult)
  CORVANE_GRPC_METHOD(DisableSRIOV, ::sriov::DisableRequest, ::sriov::DisableResponse, DisableSriov, kResult)
};

}  // namespace

std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  // Each option runs on the new object in the given order, before anything else holds it.
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::sriov
