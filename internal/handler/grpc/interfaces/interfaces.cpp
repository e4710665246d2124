/*
 * Exposes the service.Interfaces gRPC API, covering bond, device, libvirt and storage-interface
 * calls, through one callback-service class. Each of its methods is declared by a
 * CORVANE_GRPC_METHOD line naming the RPC, its request and response types, the use case it runs
 * and a kResult or kEmpty tag. NewServer builds that object and applies the caller's options to
 * it. Register builds one the same way and hands it to the registrar, so callers only ever see a
 * ::grpc::Service pointer.
 */
#include "internal/handler/grpc/interfaces/interfaces.h"

#include "interfaces/service.grpc.pb.h"

namespace corvane::handler::grpc::interfaces {

namespace {

// Being final and in an anonymous namespace, it is reachable from outside only as the
// ::grpc::Service that NewServer returns. It inherits the generated callback handlers and
// general::ServiceBase.
class server final : public ::service::Interfaces::CallbackService, public general::ServiceBase {
 public:
  // In this list every kEmpty entry answers with google.protobuf.Empty and every kResult entry
  // with a response message of its own; the use-case name need not match the RPC name, as with
  // DeviceAddIPAddress running DeviceAddIpAddress.
  CORVANE_GRPC_METHOD(BondGet, ::bond::GetRequest, ::bond::GetResponse, GetInterfaceBond, kResult)
  CORVANE_GRPC_METHOD(BondAddInterface, ::bond::AddInterfaceRequest, ::google::protobuf::Empty, AddBondDevice, kEmpty)
  CORVANE_GRPC_METHOD(BondDeleteInterface, ::bond::DeleteInterfaceRequest, ::google::protobuf::Empty, DeleteBondDevice, kEmpty)
  CORVANE_GRPC_METHOD(BondUpdateConfig, ::bond::UpdateConfigRequest, ::google::protobuf::Empty, UpdateBondConfig, kEmpty)
  CORVANE_GRPC_METHOD(DeviceGet, ::device::GetRequest, ::device::GetResponse, GetInterfaceDevice, kResult)
  CORVANE_GRPC_METHOD(DeviceAddIPAddress, ::device::AddIPAddressRequest, ::device::AddIPAddressResponse, DeviceAddIpAddress, kResult)
  CORVANE_GRPC_METHOD(DeviceDeleteIPAddress, ::device::DeleteIPAddressRequest, ::device::DeleteIPAddressResponse, DeviceDeleteIpAddress, kResult)
  CORVANE_GRPC_METHOD(DeviceAddVlan, ::device::AddVlanRequest, ::device::AddVlanResponse, DeviceAddVlan, kResult)
  CORVANE_GRPC_METHOD(DeviceDeleteVlan, ::device::DeleteVlanRequest, ::device::DeleteVlanResponse, DeviceDeleteVlan, kResult)
  CORVANE_GRPC_METHOD(DeviceEnable, ::device::StateRequest, ::device::StateResponse, DeviceEnable, kResult)
  CORVANE_GRPC_METHOD(DeviceDisable, ::device::StateRequest, ::device::StateResponse, DeviceDisable, kResult)
  CORVANE_GRPC_METHOD(DeviceListVlan, ::device::GetVlanRequest, ::device::GetVlanResponse, DeviceListVlan, kResult)
  CORVANE_GRPC_METHOD(DeviceSetMTU, ::device::SetMTURequest, ::google::protobuf::Empty, DeviceSetMtu, kEmpty)
  CORVANE_GRPC_METHOD(DeviceSetPromiscMode, ::device::SetPromiscRequest, ::google::protobuf::Empty, DeviceSetPromiscMode, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtCreate, ::libvirt::CreateRequest, ::google::protobuf::Empty, CreateInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtGet, ::libvirt::GetRequest, ::libvirt::GetResponse, GetInterfaceLibvirt, kResult)
  CORVANE_GRPC_METHOD(LibvirtAttach, ::libvirt::AttachRequest, ::google::protobuf::Empty, AttachInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtUpdate, ::libvirt::UpdateRequest, ::google::protobuf::Empty, UpdateInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtDetach, ::libvirt::DetachRequest, ::google::protobuf::Empty, DetachInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtDelete, ::libvirt::DeleteRequest, ::google::protobuf::Empty, DeleteInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtEnable, ::libvirt::EnableRequest, ::google::protobuf::Empty, EnableInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(LibvirtDisable, ::libvirt::DisableRequest, ::google::protobuf::Empty, DisableInterfaceLibvirt, kEmpty)
  CORVANE_GRPC_METHOD(StorageInterfaceGet, ::iface_storage::GetRequest, ::iface_storage::GetResponse, GetInterfaceStorage, kResult)
  CORVANE_GRPC_METHOD(StorageInterfaceCreate, ::iface_storage::CreateRequest, ::iface_storage::CreateResponse, CreateInterfaceStorage, kResult)
  CORVANE_GRPC_METHOD(StorageInterfaceDelete, ::iface_storage::DeleteRequest, ::iface_storage::DeleteResponse, DeleteInterfaceStorage, kResult)
};

}  // namespace

// Options run in vector order on the new object before the pointer goes to anyone else, so a later
// option can override an earlier one; an empty vector leaves the object as constructed.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<server>();
  for (const auto& option : options) option(*object);
  return object;
}

// Builds a new object on every call, so calling it twice hands the registrar two separate objects
// of the same service.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::interfaces
