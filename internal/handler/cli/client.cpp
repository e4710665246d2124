/*
 * Provides the CLI's process-wide gRPC client. init parses the configured host and port, builds an
 * insecure channel with a raised receive limit, and checks the server through the standard gRPC
 * health service. Any failure along the way writes a message to stderr and exits with status 1.
 * Per-call contexts come from Context, each bounded by kCallTimeout under one process-wide
 * background context.
 */
#include "internal/handler/cli/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <iostream>

#include <fmt/format.h>

#include "internal/handler/cli/root.h"
#include "pkg/command/flag.h"
#include "pkg/protobuf/client/health_client.h"

namespace corvane::handler::cli {

using HealthResponse = ::grpc::health::v1::HealthCheckResponse;

gRPCClient& GRPCClient() {
  // A function-local static, built once on first use and shared by every caller.
  static gRPCClient client;
  return client;
}

std::shared_ptr<grpc::Channel> NewGRPCClient() { return GRPCClient().conn(); }

const context::Context& ProcessContext() {
  static const context::Context ctx = context::Context::Background();
  return ctx;
}

void gRPCClient::init() {
  std::string host_text = ConfiguredHost();
  auto host = command::ParseIP(host_text);
  // A host that does not parse as an IP ends the process here with exit status 1.
  if (!host) {
    std::cerr << "invalid CORVANE_HOST: " << host_text << "\n";
    Exit(1);
  }
  host_ = *host;
  try {
    port_ = ConfiguredPort();
  } catch (const errors::Error& e) {
    std::cerr << e.Message() << "\n";
    Exit(1);
  }
  try {
    NewClient();
  } catch (const errors::Error& e) {
    std::cerr << "failed to initialise gRPC client: " << e.Message() << "\n";
    Exit(1);
  }
  try {
    checkHealth(ProcessContext());
  } catch (const errors::Error& e) {
    std::cerr << e.Message() << "\n";
    Exit(1);
  }
}

std::pair<context::Context, context::CancelFunc> gRPCClient::Context() const {
  return context::WithTimeout(ProcessContext(), kCallTimeout);
}

std::string gRPCClient::Target() const {
  if (host_.find(':') != std::string::npos) return fmt::format("[{}]:{}", host_, port_);
  return fmt::format("{}:{}", host_, port_);
}

void gRPCClient::NewClient() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  conn_ = grpc::CreateCustomChannel(Target(), grpc::InsecureChannelCredentials(), args);
  // gRPC creates channels lazily, so this does not reach the server; checkHealth is what finds one
  // that is absent.
  if (conn_ == nullptr) throw errors::New("could not create a channel to " + Target());
}

void gRPCClient::checkHealth(const context::Context& parent) const {
  // The health check has its own deadline, cancelled when the guard leaves scope.
  auto [ctx, cancel] = context::WithTimeout(parent, kHealthCheckTimeout);
  context::CancelGuard guard(cancel);
  auto health = protobuf::client::NewHealthClient(conn_);
  HealthResponse reply;
  try {
    reply = protobuf::client::Call(*health, &protobuf::client::HealthClient::Check, ctx,
                                   ::grpc::health::v1::HealthCheckRequest());
  } catch (const protobuf::client::RpcError& e) {
    // The common RPC failures become readable messages; any other status keeps its description.
    switch (e.code()) {
      case grpc::StatusCode::DEADLINE_EXCEEDED:
        throw errors::New("gRPC server not responding: request timed out (network may be unreachable)");
      case grpc::StatusCode::UNIMPLEMENTED:
        throw errors::New("server does not implement gRPC health service (grpc.health.v1.Health)");
      case grpc::StatusCode::UNAVAILABLE:
        throw errors::New("unable to connect to gRPC server: connection refused (is the server running?)");
      default:
        throw errors::New(fmt::format("health check RPC failed: {}", e.desc()));
    }
  } catch (const errors::Error& e) {
    throw errors::Errorf("health check error: {}", e);
  }
  // A reply that arrives but is not SERVING, for example NOT_SERVING, also fails.
  if (reply.status() != HealthResponse::SERVING) {
    throw errors::New(fmt::format("gRPC server status: {}", HealthResponse::ServingStatus_Name(reply.status())));
  }
}

// Drops the channel reference held by this client.
void gRPCClient::Close() { conn_.reset(); }

}  // namespace corvane::handler::cli
