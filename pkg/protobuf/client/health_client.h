// The client of the standard health-checking service.
#pragma once

#include "grpc/health/v1/health.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

namespace corvane::protobuf::client {

using HealthClient = ::grpc::health::v1::Health::StubInterface;
inline std::unique_ptr<HealthClient> NewHealthClient(const Connection& conn) {
  return ::grpc::health::v1::Health::NewStub(conn);
}

}  // namespace corvane::protobuf::client
