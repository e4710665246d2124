/*
 * Runs the program's gRPC endpoint. GRPCServer collects every handler service through Register.
 * Serve then builds a gRPC server without TLS on host and port, with health checking, reflection
 * and the configured message limits, and blocks until it is shut down. Start runs Serve on a
 * background thread and returns a future with its outcome; GracefulStop lets running calls finish,
 * while the destructor cancels them and joins the thread. mu_ guards server_, stopped_ and
 * bound_port_, so a stop that arrives before the build makes Serve return without listening.
 */
#include "internal/handler/grpc/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>

#include "internal/handler/grpc/dhcp/dhcp.h"
#include "internal/handler/grpc/dumper/dumper.h"
#include "internal/handler/grpc/engine/engine.h"
#include "internal/handler/grpc/firewall/firewall.h"
#include "internal/handler/grpc/interfaces/interfaces.h"
#include "internal/handler/grpc/mirror/mirror.h"
#include "internal/handler/grpc/nat/nat.h"
#include "internal/handler/grpc/networks/networks.h"
#include "internal/handler/grpc/qos/qos.h"
#include "internal/handler/grpc/resolver/resolver.h"
#include "internal/handler/grpc/router/router.h"
#include "internal/handler/grpc/sriov/sriov.h"
#include "internal/handler/grpc/tools/tools.h"

namespace corvane::handler::grpc {

namespace {

// A new connection has this long to finish its set-up, HTTP/2 handshake included.
constexpr int kHandshakeTimeoutMs = 300 * 1000;

std::string ListenAddress(const std::string& host, uint16_t port) {
  if (host.empty()) return "[::]:" + std::to_string(port);  // every address
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// gRPC reports a failed listen without its reason; bind a plain socket to
// the same address to name it ("address already in use").
std::string ListenFailure(const std::string& host, uint16_t port) {
  // This text stays the reason when the probe socket can't be created or when bind succeeds, i.e.
  // the address was free by the time of the probe.
  std::string reason = "failed to listen";
  int fd = -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  // Same split as ListenAddress: no colon means IPv4, and an empty host keeps the zeroed address,
  // which binds every address.
  if (host.find(':') == std::string::npos) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    if (!host.empty() && inet_pton(AF_INET, host.c_str(), &sin->sin_addr) != 1) {
      return "listen tcp " + host + ":" + std::to_string(port) + ": invalid address";
    }
    len = sizeof(sockaddr_in);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.c_str(), &sin6->sin6_addr) != 1) {
      return "listen tcp " + host + ":" + std::to_string(port) + ": invalid address";
    }
    len = sizeof(sockaddr_in6);
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  // The probe socket is closed whether bind worked or not, so it never keeps the port.
  if (fd >= 0) {
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) reason = std::strerror(errno);
    ::close(fd);
  }
  return "listen tcp " + host + ":" + std::to_string(port) + ": " + reason;
}

}  // namespace

Option WithPort(uint16_t port) {
  return [port](GRPCServer& s) { s.port_ = port; };
}
Option WithHost(const std::string& ip) {
  return [ip](GRPCServer& s) { s.host_ = ip; };
}
Option WithMaxRecvMsgSize(int64_t bytes) {
  return [bytes](GRPCServer& s) { s.max_recv_msg_size_ = bytes; };
}
Option WithMaxSendMsgSize(int64_t bytes) {
  return [bytes](GRPCServer& s) { s.max_send_msg_size_ = bytes; };
}

// Adds every handler service with default options, in this order; GRPCServer::New passes itself as
// the registrar.
void Register(general::Registrar& registrar) {
  networks::Register(registrar);
  engine::Register(registrar);
  interfaces::Register(registrar);
  nat::Register(registrar);
  firewall::Register(registrar);
  mirror::Register(registrar);
  qos::Register(registrar);
  sriov::Register(registrar);
  router::RegisterRouter(registrar);
  router::RegisterBgp(registrar);
  router::RegisterStatic(registrar);
  dhcp::Register(registrar);
  dumper::Register(registrar);
  resolver::Register(registrar);
  tools::Register(registrar);
}

// Options run first. Then the reflection plug-in is enabled once per process, through a static
// initialized on the first call, and finally every service is registered. All of this happens
// before Serve creates its ServerBuilder.
std::unique_ptr<GRPCServer> GRPCServer::New(const std::vector<Option>& options) {
  std::unique_ptr<GRPCServer> s(new GRPCServer());
  for (const auto& option : options) option(*s);
  // Reflection is a builder plug-in in this gRPC; enabling it once makes
  // every server built afterwards carry it.
  static const bool reflection = (::grpc::reflection::InitProtoReflectionServerBuilderPlugin(), true);
  (void)reflection;
  Register(*s);
  return s;
}

// Setting stopped_ under the lock makes a Serve that has not built yet return early, and a
// Shutdown with a deadline of now cancels running calls instead of waiting. The join happens
// outside the lock because Serve may still need mu_ before it can return.
GRPCServer::~GRPCServer() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }
  if (serve_thread_.joinable()) serve_thread_.join();
}

// Takes no lock, so it must be called before Serve, which reads services_ unlocked; the shared_ptr
// keeps each service alive while the builder holds its raw pointer.
void GRPCServer::RegisterService(std::shared_ptr<::grpc::Service> service) {
  services_.push_back(std::move(service));
}

int GRPCServer::BoundPort() const {
  std::lock_guard lock(mu_);
  return bound_port_;
}

std::optional<errors::Error> GRPCServer::Serve() {
  ::grpc::EnableDefaultHealthCheckService(true);
  ::grpc::ServerBuilder builder;
  // BuildAndStart writes the bound port here; a 0 afterwards means no port could be bound.
  int selected = 0;
  builder.AddListeningPort(ListenAddress(host_, port_), ::grpc::InsecureServerCredentials(),
                           &selected);
  // A second engine on the same port must fail, not share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, kHandshakeTimeoutMs);
  builder.SetMaxReceiveMessageSize(static_cast<int>(max_recv_msg_size_));
  builder.SetMaxSendMessageSize(static_cast<int>(max_send_msg_size_));
  for (auto& service : services_) builder.RegisterService(service.get());
  {
    std::lock_guard lock(mu_);
    if (stopped_) return std::nullopt;
    server_ = builder.BuildAndStart();
    // A failed build or an unbound port leaves no server behind; ListenFailure then probes the
    // same address to name the cause.
    if (!server_ || selected == 0) {
      server_.reset();
      return errors::New(ListenFailure(host_, port_));
    }
    bound_port_ = selected;
    // The overall status reads SERVING from the start and never changes.
    server_->GetHealthCheckService()->SetServingStatus(true);
  }
  server_->Wait();
  return std::nullopt;
}

std::future<std::optional<errors::Error>> GRPCServer::Start() {
  std::promise<std::optional<errors::Error>> done;
  auto result = done.get_future();
  // The promise is moved into the thread, so the lambda must be mutable to set it. An exception
  // from Serve becomes an error value, so the future always receives a result. Call Start at most
  // once, because assigning to a still-joinable serve_thread_ terminates the program.
  serve_thread_ = std::thread([this, done = std::move(done)]() mutable {
    try {
      done.set_value(Serve());
    } catch (...) {
      done.set_value(errors::FromException(std::current_exception()));
    }
  });
  return result;
}

// Releases mu_ before Shutdown, which waits for running calls, so BoundPort and the destructor
// aren't blocked meanwhile. With no server built yet, stopped_ alone makes a later Serve return
// without listening.
void GRPCServer::GracefulStop() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  if (!server_) return;
  ::grpc::Server* server = server_.get();
  lock.unlock();
  // Without a deadline the shutdown waits for every running call's reply.
  server->Shutdown();
}

}  // namespace corvane::handler::grpc
