// The API's clients, one a service, made over one connection to the engine.
//
// A client is the generated stub of its service; each operation is called
// through Call (call.h), which gives the response or throws the call's
// status. Making a client opens, checks and closes nothing.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

#include "dhcp/service.grpc.pb.h"
#include "dumper/service.grpc.pb.h"
#include "engine/service.grpc.pb.h"
#include "firewall/service.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "interfaces/service.grpc.pb.h"
#include "mirror/service.grpc.pb.h"
#include "nat/service.grpc.pb.h"
#include "networks/service.grpc.pb.h"
#include "qos/service.grpc.pb.h"
#include "resolver/service.grpc.pb.h"
#include "router/service.grpc.pb.h"
#include "sriov/service.grpc.pb.h"
#include "tools/service.grpc.pb.h"
#include "pkg/protobuf/client/call.h"

namespace corvane::protobuf::client {

using Connection = std::shared_ptr<grpc::ChannelInterface>;

#define CORVANE_API_CLIENT(Service)                                          \
  using Service##Client = ::service::Service::StubInterface;                 \
  inline std::unique_ptr<Service##Client> New##Service##Client(const Connection& conn) { \
    return ::service::Service::NewStub(conn);                                \
  }

CORVANE_API_CLIENT(Networks)
CORVANE_API_CLIENT(Nat)
CORVANE_API_CLIENT(Router)
CORVANE_API_CLIENT(Bgp)
CORVANE_API_CLIENT(Static)
CORVANE_API_CLIENT(Interfaces)
CORVANE_API_CLIENT(Mirror)
CORVANE_API_CLIENT(QoS)
CORVANE_API_CLIENT(SRIOV)
CORVANE_API_CLIENT(Tools)
CORVANE_API_CLIENT(Firewall)
CORVANE_API_CLIENT(FirewallLoggingService)
CORVANE_API_CLIENT(Dhcp)
CORVANE_API_CLIENT(Dumper)
CORVANE_API_CLIENT(Engine)
CORVANE_API_CLIENT(HostsManagerService)
CORVANE_API_CLIENT(DNSService)

#undef CORVANE_API_CLIENT

// The standard health-checking service.
using HealthClient = ::grpc::health::v1::Health::StubInterface;
inline std::unique_ptr<HealthClient> NewHealthClient(const Connection& conn) {
  return ::grpc::health::v1::Health::NewStub(conn);
}

}  // namespace corvane::protobuf::client
