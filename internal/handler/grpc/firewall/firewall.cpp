/*
 * Implements two gRPC services: "service.Firewall" for OpenFlow and nftables rules with commit and
 * rollback, and "service.FirewallLoggingService" for log collectors. Each method comes from
 * CORVANE_GRPC_METHOD, so it copies the request, runs the named use case on a dispatch thread and
 * answers through the object's error handler. Register builds one object of each kind and
 * registers both.
 */
#include "internal/handler/grpc/firewall/firewall.h"

#include "firewall/service.grpc.pb.h"

namespace corvane::handler::grpc::firewall {

namespace {

class server final : public ::service::Firewall::CallbackService, public general::ServiceBase {
 public:
  // The OpenFlow methods run use cases spelled "Openflow", and DumpNftables runs GetNftables.
  // Commit and Rollback reply with an empty message, whatever their use case returns.
  CORVANE_GRPC_METHOD(AddOpenFlowBulk, ::openflow::AddBulkRequest, ::openflow::AddBulkResponse, AddOpenflowBulk, kResult)
  CORVANE_GRPC_METHOD(DeleteOpenFlowBulk, ::openflow::DeleteBulkRequest, ::openflow::DeleteBulkResponse, DeleteOpenflowBulk, kResult)
  CORVANE_GRPC_METHOD(GetOpenFlow, ::openflow::GetRequest, ::openflow::GetResponse, GetOpenflow, kResult)
  CORVANE_GRPC_METHOD(ApplyOpenFlow, ::openflow::ApplyRequest, ::openflow::ApplyResponse, ApplyOpenflow, kResult)
  CORVANE_GRPC_METHOD(DumpNftables, ::nftables::GetRequest, ::nftables::GetResponse, GetNftables, kResult)
  CORVANE_GRPC_METHOD(AddNftablesBulk, ::nftables::AddBulkRequest, ::nftables::AddBulkResponse, AddNftablesBulk, kResult)
  CORVANE_GRPC_METHOD(DeleteNftablesBulk, ::nftables::DeleteBulkRequest, ::nftables::DeleteBulkResponse, DeleteNftablesBulk, kResult)
  CORVANE_GRPC_METHOD(Commit, ::service::CommitRequest, ::google::protobuf::Empty, FirewallCommit, kEmpty)
  CORVANE_GRPC_METHOD(Rollback, ::service::RollbackRequest, ::google::protobuf::Empty, FirewallRollback, kEmpty)
};

class loggingServer final : public ::service::FirewallLoggingService::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(CreateCollector, ::logging::CreateCollectorRequest, ::logging::CreateCollectorResponse, FirewallLoggingCollectorCreate, kResult)
  CORVANE_GRPC_METHOD(GetCollector, ::logging::GetCollectorRequest, ::logging::GetCollectorResponse, FirewallLoggingCollectorGet, kResult)
  CORVANE_GRPC_METHOD(UpdateCollector, ::logging::UpdateCollectorRequest, ::logging::UpdateCollectorResponse, FirewallLoggingCollectorUpdate, kResult)
  CORVANE_GRPC_METHOD(DeleteCollector, ::logging::DeleteCollectorRequest, ::logging::DeleteCollectorResponse, FirewallLoggingCollectorDelete, kResult)
  CORVANE_GRPC_METHOD(AttachCollector, ::logging::AttachCollectorRequest, ::logging::AttachCollectorResponse, FirewallLoggingCollectorAttach, kResult)
  CORVANE_GRPC_METHOD(DetachCollector, ::logging::DetachCollectorRequest, ::logging::DetachCollectorResponse, FirewallLoggingCollectorDetach, kResult)
};

}  // namespace

// The same options are applied separately to both objects, so a handler they set governs both
// services. There is no NewServer here, only registration.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  {
    auto object = std::make_shared<server>();
    for (const auto& option : options) option(*object);
    registrar.RegisterService(object);
  }
  {
    auto object = std::make_shared<loggingServer>();
    for (const auto& option : options) option(*object);
    registrar.RegisterService(object);
  }
}

}  // namespace corvane::handler::grpc::firewall
