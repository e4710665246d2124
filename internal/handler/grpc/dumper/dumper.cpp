/*
 * Implements the gRPC service "service.Dumper" with one object whose five methods each copy the
 * request, run a use case and answer with its result. The method names differ from the use-case
 * names: CreateDumper runs DumperCreate, and GetMerge runs DumperMergeGet.
 */
#include "internal/handler/grpc/dumper/dumper.h"

#include "dumper/service.grpc.pb.h"

namespace corvane::handler::grpc::dumper {

namespace {

class serverAPI final : public ::service::Dumper::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(CreateDumper, ::dumper::CreateRequest, ::dumper::CreateResponse, DumperCreate, kResult)
  CORVANE_GRPC_METHOD(DeleteDumper, ::dumper::DeleteRequest, ::dumper::DeleteResponse, DumperDelete, kResult)
  CORVANE_GRPC_METHOD(GetDumper, ::dumper::GetRequest, ::dumper::GetResponse, DumperGet, kResult)
  CORVANE_GRPC_METHOD(Merge, ::dumper::MergeRequest, ::dumper::MergeResponse, DumperMerge, kResult)
  CORVANE_GRPC_METHOD(GetMerge, ::dumper::GetMergeRequest, ::dumper::GetMergeResponse, DumperMergeGet, kResult)
};

}  // namespace

// Options are applied before the object is returned and registered.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::dumper
