/*
 * Implements the gRPC service "service.Dhcp" for relay, server, shared-network and lease
 * configuration. Each method comes from a general.h macro, which copies the request, runs the
 * named use case on a dispatch thread and answers through the object's error handler. NewServer
 * builds the object and applies the options, and Register hands it to the registrar.
 */
#include "internal/handler/grpc/dhcp/dhcp.h"

#include "dhcp/service.grpc.pb.h"

namespace corvane::handler::grpc::dhcp {

namespace {

class serverAPI final : public ::service::Dhcp::CallbackService, public general::ServiceBase {
 public:
  // The relay and server Get methods answer NotFound with their own text when the use case returns
  // no result, and that answer bypasses the error handler. DhcpServerLeaseGet has no such case.
  CORVANE_GRPC_METHOD(DhcpRelayCreate, ::dhcp_relay::CreateRequest, ::dhcp_relay::CreateResponse, DhcpRelayCreate, kResult)
  CORVANE_GRPC_METHOD(DhcpRelayDelete, ::dhcp_relay::DeleteRequest, ::dhcp_relay::DeleteResponse, DhcpRelayDelete, kResult)
  CORVANE_GRPC_METHOD_OR_NOT_FOUND(DhcpRelayGet, ::dhcp_relay::GetRequest, ::dhcp_relay::GetResponse, DhcpRelayGet, "DHCP Relay configuration not found")
  CORVANE_GRPC_METHOD(DhcpServerCreate, ::dhcp_server::CreateRequest, ::dhcp_server::CreateResponse, DhcpServerCreate, kResult)
  CORVANE_GRPC_METHOD(DhcpServerDelete, ::dhcp_server::DeleteRequest, ::dhcp_server::DeleteResponse, DhcpServerDelete, kResult)
  CORVANE_GRPC_METHOD_OR_NOT_FOUND(DhcpServerGet, ::dhcp_server::GetRequest, ::dhcp_server::GetResponse, DhcpServerGet, "DHCP Server configuration not found")
  CORVANE_GRPC_METHOD(DhcpServerSharedNetworkCreate, ::dhcp_server::CreateSharedNetworkRequest, ::dhcp_server::CreateSharedNetworkResponse, DhcpServerSharedNetworkCreate, kResult)
  CORVANE_GRPC_METHOD(DhcpServerSharedNetworkDelete, ::dhcp_server::DeleteSharedNetworkRequest, ::dhcp_server::DeleteSharedNetworkResponse, DhcpServerSharedNetworkDelete, kResult)
  CORVANE_GRPC_METHOD(DhcpServerStaticLeaseCreate, ::dhcp_lease::CreateStaticLeaseRequest, ::dhcp_lease::CreateStaticLeaseResponse, DhcpServerStaticLeaseCreate, kResult)
  CORVANE_GRPC_METHOD(DhcpServerStaticLeaseDelete, ::dhcp_lease::DeleteStaticLeaseRequest, ::dhcp_lease::DeleteStaticLeaseResponse, DhcpServerStaticLeaseDelete, kResult)
  CORVANE_GRPC_METHOD(DhcpServerLeaseGet, ::dhcp_lease::GetRequest, ::dhcp_lease::GetResponse, DhcpServerLeaseGet, kResult)
};

}  // namespace

// Options run in order on the new object before it is returned, so an error handler they set is in
// place before any call arrives.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::dhcp
