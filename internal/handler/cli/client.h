// The one engine connection of corvctl: opened and health-checked before a
// command runs, closed after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/channel.h>

#include "pkg/context/context.h"
#include "pkg/protobuf/client/call.h"

namespace corvane::handler::cli {

// How long the health check may take, how long one call may take, and the
// largest reply accepted (the engine's own message limit).
inline constexpr std::chrono::seconds kHealthCheckTimeout{2};
inline constexpr std::chrono::seconds kCallTimeout{300};
inline constexpr int kMaxReceiveMessageSize = 100 * 1024 * 1024;

class gRPCClient {
 public:
  // The before-run hook: reads host and port, opens the connection and
  // checks the engine's health; on failure prints one line on standard
  // error and ends the process with status 1.
  void init();
  // A context whose deadline is 300 s from now, and its cancel function.
  std::pair<context::Context, context::CancelFunc> Context() const;
  // "host:port" ("[host]:port" for IPv6).
  std::string Target() const;
  // Opens the connection (lazily: no traffic until the first call).
  void NewClient();
  // Throws errors::Error with the health check's failure text.
  void checkHealth(const context::Context& ctx) const;
  // Closes the connection when there is one.
  void Close();

  void SetAddress(std::string host, uint16_t port) {
    host_ = std::move(host);
    port_ = port;
  }
  const std::shared_ptr<grpc::Channel>& conn() const { return conn_; }

 private:
  std::shared_ptr<grpc::Channel> conn_;
  std::string host_;  // an IP address in its text form
  uint16_t port_ = 0;
};

// The process's connection value.
gRPCClient& GRPCClient();
// The connection that the before-run hook opened; null for a command that
// runs without the engine.
std::shared_ptr<grpc::Channel> NewGRPCClient();
// The process context: parent of the health check and of every call.
const context::Context& ProcessContext();

// Makes one call of `method` over `client` with a fresh 300 s call context,
// released when the call returns. Throws the call's RpcError.
template <typename Client, typename Req, typename Resp>
Resp Invoke(Client& client, grpc::Status (Client::*method)(grpc::ClientContext*, const Req&, Resp*),
            const Req& request) {
  auto [ctx, cancel] = GRPCClient().Context();
  context::CancelGuard guard(cancel);
  return protobuf::client::Call(client, method, ctx, request);
}

}  // namespace corvane::handler::cli
