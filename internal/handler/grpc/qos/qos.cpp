/*
 * Serves the service.QoS gRPC API with create, delete and get calls for egress and ingress QoS,
 * one CORVANE_GRPC_METHOD line each. Deletes answer with google.protobuf.Empty under kEmpty, and
 * creates and gets answer with their own messages under kResult. NewServer builds and configures
 * the object, and Register hands it to the registrar.
 */
#include "internal/handler/grpc/qos/qos.h"

#include "qos/service.grpc.pb.h"

namespace corvane::handler::grpc::qos {

namespace {

class serverAPI final : public ::service::QoS::CallbackService, public general::ServiceBase {
 public:
  CORVANE_GRPC_METHOD(QoSEgressCreate, ::qos_egress::CreateRequest, ::qos_egress::CreateResponse, CreateQosEgress, kResult)
  CORVANE_GRPC_METHOD(QoSEgressDelete, ::qos_egress::DeleteRequest, ::google::protobuf::Empty, DeleteQosEgress, kEmpty)
  CORVANE_GRPC_METHOD(QoSEgressGet, ::qos_egress::GetRequest, ::qos_egress::GetResponse, GetQosEgress, kResult)
  CORVANE_GRPC_METHOD(QoSIngressCreate, ::qos_ingress::CreateRequest, ::qos_ingress::CreateResponse, CreateQosIngress, kResult)
  CORVANE_GRPC_METHOD(QoSIngressDelete, ::qos_ingress::DeleteRequest, ::google::protobuf::Empty, DeleteQosIngress, kEmpty)
  CORVANE_GRPC_METHOD(QoSIngressGet, ::qos_ingress::GetRequest, ::qos_ingress::GetResponse, GetQosIngress, kResult)
};

}  // namespace

// Applies each option in order to the new object; an empty list leaves it as constructed.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::qos
