// What every per-service client header shares: the connection type and the
// one line that makes a service's client type and its constructor.
//
// Each service has a header of its own (engine_client.h, tools_client.h, ...)
// that includes only that service's generated code: a command or handler that
// talks to one service then parses one service's messages, not the whole API.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

#include "pkg/protobuf/client/call.h"

namespace corvane::protobuf::client {

using Connection = std::shared_ptr<grpc::ChannelInterface>;

}  // namespace corvane::protobuf::client

// A client is the generated stub of its service; making one opens, checks and
// closes nothing.
#define CORVANE_API_CLIENT(Service)                                                      \
  namespace corvane::protobuf::client {                                                  \
  using Service##Client = ::service::Service::StubInterface;                             \
  inline std::unique_ptr<Service##Client> New##Service##Client(const Connection& conn) { \
    return ::service::Service::NewStub(conn);                                            \
  }                                                                                      \
  }
