/*
 * Builds the gRPC service service.Tools, with Trace and Connections declared through
 * CORVANE_GRPC_METHOD, and registers it.
 */
#include "internal/handler/grpc/tools/tools.h"

#include "tools/service.grpc.pb.h"

namespace corvane::handler::grpc::tools {

namespace {

class server final : public ::service::Tools::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(Trace, ::tools::TraceRequest, ::tools::TraceResponse, ToolsTrace, kResult)
  CORVANE_GRPC_METHOD(Connections, ::tools::ConnectionsRequest, ::tools::ConnectionsResponse, ToolsDumpConntrack, kResult)
};

}  // namespace

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  {
    auto object = std::make_shared<server>();
    // Each option runs on the new object in order, before the registrar receives it.
    for (const auto& option : options) option(*object);
    registrar.RegisterService(object);
  }
}

}  // namespace corvane::handler::grpc::tools
