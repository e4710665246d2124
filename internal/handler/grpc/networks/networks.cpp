/*
 * Serves the service.Networks gRPC API. It creates, reads, updates and deletes several network
 * kinds (Mgmt, Storage, Datalink, External, L2, L2C, L3, Blackhole) and adds cross-kind calls for
 * VTEPs, VLANs, VNI, MTU and the FDB. The serverAPI class declares each RPC with one
 * CORVANE_GRPC_METHOD line that ties it to a use case. NewServer builds the object, applies the
 * caller's options in order and returns it as a ::grpc::Service, and Register hands one such
 * object to the registrar.
 */
#include "internal/handler/grpc/networks/networks.h"

#include "networks/service.grpc.pb.h"

namespace corvane::handler::grpc::networks {

namespace {

// Every single-kind Get entry (Mgmt, Storage, Datalink, External, L2, L2C, L3, Blackhole), and
// GetNetworks as well, answers with the shared ::network::GetResponse, so a change to that message
// reaches all nine calls at once.
class serverAPI final : public ::service::Networks::CallbackService, public general::ServiceBase {
 public:
  // Each line gives the RPC, its request and response types, the use case it runs and a kResult or
  // kEmpty tag. Use-case names do not mirror the RPC names: MgmtCreate runs CreateNetworkMgmt but
  // MgmtGet runs GetMgmtNetwork, so look a use case up in this table rather than deriving it from
  // the RPC. Several request types, such as ::external::ChangeUplink and ::network::UpdateMTU,
  // carry no Request suffix.
  CORVANE_GRPC_METHOD(MgmtCreate, ::mgmt::CreateRequest, ::mgmt::CreateResponse, CreateNetworkMgmt, kResult)
  CORVANE_GRPC_METHOD(MgmtGet, ::mgmt::GetRequest, ::network::GetResponse, GetMgmtNetwork, kResult)
  CORVANE_GRPC_METHOD(MgmtDelete, ::mgmt::DeleteRequest, ::google::protobuf::Empty, DeleteNetworkMgmt, kEmpty)
  CORVANE_GRPC_METHOD(MgmtUpdate, ::mgmt::UpdateRequest, ::mgmt::UpdateResponse, UpdateNetworkMgmt, kResult)
  CORVANE_GRPC_METHOD(StorageCreate, ::storage::CreateRequest, ::storage::CreateResponse, CreateNetworkStorage, kResult)
  CORVANE_GRPC_METHOD(StorageGet, ::storage::GetRequest, ::network::GetResponse, GetMgmtStorage, kResult)
  CORVANE_GRPC_METHOD(StorageDelete, ::storage::DeleteRequest, ::storage::DeleteResponse, DeleteNetworkStorage, kEmpty)
  CORVANE_GRPC_METHOD(DatalinkCreate, ::datalinkNetwork::CreateRequest, ::datalinkNetwork::CreateResponse, CreateNetworkDatalink, kResult)
  CORVANE_GRPC_METHOD(DatalinkGet, ::datalinkNetwork::GetRequest, ::network::GetResponse, GetNetworkDatalink, kResult)
  CORVANE_GRPC_METHOD(DatalinkDelete, ::datalinkNetwork::DeleteRequest, ::datalinkNetwork::DeleteResponse, DeleteNetworkDatalink, kEmpty)
  CORVANE_GRPC_METHOD(DatalinkUpdate, ::datalinkNetwork::UpdateRequest, ::datalinkNetwork::UpdateResponse, UpdateNetworkDatalink, kResult)
  CORVANE_GRPC_METHOD(ExternalCreate, ::external::CreateRequest, ::external::CreateResponse, CreateNetworkExternal, kResult)
  CORVANE_GRPC_METHOD(ExternalDelete, ::external::DeleteRequest, ::external::DeleteResponse, DeleteNetworkExternal, kResult)
  CORVANE_GRPC_METHOD(ExternalGet, ::external::GetRequest, ::network::GetResponse, GetExternalNetwork, kResult)
  CORVANE_GRPC_METHOD(ExternalChangeUplink, ::external::ChangeUplink, ::google::protobuf::Empty, ChangeUplinkNetworkExternal, kEmpty)
  CORVANE_GRPC_METHOD(L2Create, ::l2::CreateRequest, ::l2::CreateResponse, CreateNetworkL2, kResult)
  CORVANE_GRPC_METHOD(L2Delete, ::l2::DeleteRequest, ::l2::DeleteResponse, DeleteNetworkL2, kResult)
  CORVANE_GRPC_METHOD(L2Get, ::l2::GetRequest, ::network::GetResponse, GetNetworkL2, kResult)
  CORVANE_GRPC_METHOD(L2CCreate, ::l2c::CreateRequest, ::l2c::CreateResponse, CreateNetworkL2c, kResult)
  CORVANE_GRPC_METHOD(L2CDelete, ::l2c::DeleteRequest, ::l2c::DeleteResponse, DeleteNetworkL2c, kResult)
  CORVANE_GRPC_METHOD(L2CGet, ::l2c::GetRequest, ::network::GetResponse, GetNetworkL2c, kResult)
  CORVANE_GRPC_METHOD(L3Create, ::l3::CreateRequest, ::l3::CreateResponse, CreateNetworkL3, kResult)
  CORVANE_GRPC_METHOD(L3Delete, ::l3::DeleteRequest, ::l3::DeleteResponse, DeleteNetworkL3, kResult)
  CORVANE_GRPC_METHOD(L3Get, ::l3::GetRequest, ::network::GetResponse, GetNetworkL3, kResult)
  CORVANE_GRPC_METHOD(L3UpdateBGP, ::l3::UpdateBGPRequest, ::l3::UpdateBGPResponse, UpdateBgpNetworkL3, kResult)
  CORVANE_GRPC_METHOD(L3UpdateDhcpRelay, ::l3::UpdateDhcpRelayRequest, ::l3::UpdateDhcpRelayResponse, UpdateDhcpRelayNetworkL3, kResult)
  CORVANE_GRPC_METHOD(BlackholeCreate, ::blackhole::CreateRequest, ::blackhole::CreateResponse, CreateNetworkBlackhole, kResult)
  CORVANE_GRPC_METHOD(BlackholeDelete, ::blackhole::DeleteRequest, ::blackhole::DeleteResponse, DeleteNetworkBlackhole, kResult)
  CORVANE_GRPC_METHOD(BlackholeGet, ::blackhole::GetRequest, ::network::GetResponse, GetNetworkBlackhole, kResult)
  CORVANE_GRPC_METHOD(GetNetworks, ::network::GetRequest, ::network::GetResponse, GetNetworks, kResult)
  CORVANE_GRPC_METHOD(AddRemoveVTEPs, ::network::AddRemoveVTEPs, ::google::protobuf::Empty, AddRemoveVtepsNetwork, kEmpty)
  CORVANE_GRPC_METHOD(AddRemoveVLANs, ::network::AddRemoveVLANs, ::google::protobuf::Empty, AddRemoveVlansNetwork, kEmpty)
  CORVANE_GRPC_METHOD(UpdateVNI, ::network::UpdateVNI, ::google::protobuf::Empty, UpdateVniNetwork, kEmpty)
  CORVANE_GRPC_METHOD(UpdateMTU, ::network::UpdateMTU, ::google::protobuf::Empty, UpdateMtuNetwork, kEmpty)
  CORVANE_GRPC_METHOD(GetFDB, ::network::GetFDBRequest, ::network::GetFDBResponse, GetFdb, kResult)
  CORVANE_GRPC_METHOD(FlushFDB, ::network::FlushFDBRequest, ::network::FlushFDBResponse, FlushFdb, kResult)
};

}  // namespace

// Options run in vector order on the new object before the pointer is returned, so a later option
// can override an earlier one; with the header's default empty vector the object comes back as
// constructed.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

// Builds a fresh object per call and passes the options straight through; server.cpp calls it with
// no options.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::networks
