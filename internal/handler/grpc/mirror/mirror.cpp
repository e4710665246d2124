/*
 * Serves the service.Mirror gRPC API for three families of mirror sessions, Span, Rspan and
 * Erspan. Each family has the same six calls: create, get, list, add source, delete source and
 * delete. One callback-service class declares every RPC through the CORVANE_GRPC_METHOD macros.
 * NewServer builds and configures that object, and Register hands it to the registrar, the same
 * way the other handlers in this package do.
 */
#include "internal/handler/grpc/mirror/mirror.h"

#include "mirror/service.grpc.pb.h"

namespace corvane::handler::grpc::mirror {

namespace {

// Only the get and list calls return data (kResult); creates, source changes and deletes all
// answer with google.protobuf.Empty under kEmpty.
class server final : public ::service::Mirror::CallbackService, public general::ServiceBase {
 public:
  // The _NO_VALUE form names no request type, only a response type. ListSpan, ListRspan and
  // ListErspan use it, because listing needs no input, while every other entry here takes a
  // request message.
  CORVANE_GRPC_METHOD(CreateSpan, ::span::CreateRequest, ::google::protobuf::Empty, CreateMirrorSpan, kEmpty)
  CORVANE_GRPC_METHOD(GetSpan, ::span::GetRequest, ::span::GetResponse, GetMirrorSpan, kResult)
  CORVANE_GRPC_METHOD_NO_VALUE(ListSpan, ::span::ListResponse, ListMirrorSpan, kResult)
  CORVANE_GRPC_METHOD(AddSourceSpan, ::span::AddSourceRequest, ::google::protobuf::Empty, AddSourceMirrorSpan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteSourceSpan, ::span::DeleteSourceRequest, ::google::protobuf::Empty, DeleteSourceMirrorSpan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteSpan, ::span::DeleteRequest, ::google::protobuf::Empty, DeleteMirrorSpan, kEmpty)
  CORVANE_GRPC_METHOD(CreateRspan, ::rspan::CreateRequest, ::google::protobuf::Empty, CreateMirrorRspan, kEmpty)
  CORVANE_GRPC_METHOD(GetRspan, ::rspan::GetRequest, ::rspan::GetResponse, GetMirrorRspan, kResult)
  CORVANE_GRPC_METHOD_NO_VALUE(ListRspan, ::rspan::ListResponse, ListMirrorRspan, kResult)
  CORVANE_GRPC_METHOD(AddSourceRspan, ::rspan::AddSourceRequest, ::google::protobuf::Empty, AddSourceMirrorRspan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteSourceRspan, ::rspan::DeleteSourceRequest, ::google::protobuf::Empty, DeleteSourceMirrorRspan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteRspan, ::rspan::DeleteRequest, ::google::protobuf::Empty, DeleteMirrorRspan, kEmpty)
  CORVANE_GRPC_METHOD(CreateErspan, ::erspan::CreateRequest, ::google::protobuf::Empty, CreateMirrorErspan, kEmpty)
  CORVANE_GRPC_METHOD(GetErspan, ::erspan::GetRequest, ::erspan::GetResponse, GetMirrorErspan, kResult)
  CORVANE_GRPC_METHOD_NO_VALUE(ListErspan, ::erspan::ListResponse, ListMirrorErspan, kResult)
  CORVANE_GRPC_METHOD(AddSourceErspan, ::erspan::AddSourceRequest, ::google::protobuf::Empty, AddSourceMirrorErspan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteSourceErspan, ::erspan::DeleteSourceRequest, ::google::protobuf::Empty, DeleteSourceMirrorErspan, kEmpty)
  CORVANE_GRPC_METHOD(DeleteErspan, ::erspan::DeleteRequest, ::google::protobuf::Empty, DeleteMirrorErspan, kEmpty)
};

}  // namespace

// Applies each option in order to the fresh object and returns it with shared ownership; an empty
// list leaves it as constructed.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<server>();
  for (const auto& option : options) option(*object);
  return object;
}

// Each call registers a newly built object.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::mirror
