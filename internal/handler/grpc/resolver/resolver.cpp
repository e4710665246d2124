/*
 * Serves two gRPC APIs for name resolution. service.HostsManagerService reads and edits managed
 * hosts entries and their aliases, and service.DNSService gets, sets and flushes the DNS
 * configuration. Each service has its own callback-service class built from CORVANE_GRPC_METHOD
 * lines and its own factory that builds and configures one object. Register passes the same
 * options to both factories and registers the hosts manager first.
 */
#include "internal/handler/grpc/resolver/resolver.h"

#include "resolver/service.grpc.pb.h"

namespace corvane::handler::grpc::resolver {

namespace {

class hostsManagerAPI final : public ::service::HostsManagerService::CallbackService, public general::ServiceBase {
 public:
  // ListEntries alone uses the _OR_NOT_FOUND_IF form, which takes a not-found message and a
  // condition written against response. AddAliases and RemoveAliases below share
  // ::resolver::AliasesRequest.
  CORVANE_GRPC_METHOD(GetEntry, ::resolver::GetEntryRequest, ::resolver::GetEntryResponse, ResolverHostsGet, kResult)
  // A hosts file without managed records answers NotFound, never an empty list.
  CORVANE_GRPC_METHOD_OR_NOT_FOUND_IF(ListEntries, ::resolver::ListEntriesRequest, ::resolver::ListEntriesResponse, ResolverHostsList, "Hosts records not found",
                                     response->entries_size() == 0)
  CORVANE_GRPC_METHOD(AddEntry, ::resolver::AddEntryRequest, ::google::protobuf::Empty, ResolverHostsAdd, kEmpty)
  CORVANE_GRPC_METHOD(RemoveEntry, ::resolver::RemoveEntryRequest, ::google::protobuf::Empty, ResolverHostsDelete, kEmpty)
  CORVANE_GRPC_METHOD(UpdateEntry, ::resolver::UpdateRequest, ::google::protobuf::Empty, ResolverHostsUpdate, kEmpty)
  CORVANE_GRPC_METHOD(AddAliases, ::resolver::AliasesRequest, ::google::protobuf::Empty, ResolverHostsAddAliases, kEmpty)
  CORVANE_GRPC_METHOD(RemoveAliases, ::resolver::AliasesRequest, ::google::protobuf::Empty, ResolverHostsRemoveAliases, kEmpty)
};

// Kept as an object apart from hostsManagerAPI, with its own factory, so each service can be built
// or registered on its own.
class dnsServiceAPI final : public ::service::DNSService::CallbackService, public general::ServiceBase {
 public:
  // GetConfig and FlushConfig take no request value, so they use the _NO_VALUE form with only a
  // response type; FlushConfig answers google.protobuf.Empty.
  CORVANE_GRPC_METHOD_NO_VALUE(GetConfig, ::resolver::GetConfigResponse, ResolverDnsServiceGetConfig, kResult)
  CORVANE_GRPC_METHOD(SetConfig, ::resolver::SetConfigRequest, ::google::protobuf::Empty, ResolverDnsServiceSetConfig, kEmpty)
  CORVANE_GRPC_METHOD_NO_VALUE(FlushConfig, ::google::protobuf::Empty, ResolverDnsServiceFlushConfig, kEmpty)
};

}  // namespace

std::shared_ptr<::grpc::Service> NewHostsManagerServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<hostsManagerAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

std::shared_ptr<::grpc::Service> NewDNSServiceServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<dnsServiceAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

// Both services receive the same option list; to serve only one of them, call its factory and hand
// the result to RegisterService directly.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewHostsManagerServer(options));
  registrar.RegisterService(NewDNSServiceServer(options));
}

}  // namespace corvane::handler::grpc::resolver
