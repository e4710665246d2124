// The engine's gRPC API server: reflection, the seventeen API services and
// the standard health service, served on one TCP address.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "internal/handler/grpc/general/general.h"
#include "pkg/errors/error.h"

namespace corvane::handler::grpc {

class GRPCServer;
// An option of New; the first that throws ends New with its error.
using Option = std::function<void(GRPCServer&)>;

Option WithPort(uint16_t port);
// The listen host: the text form of an IP address ("127.0.0.1").
Option WithHost(const std::string& ip);
Option WithMaxRecvMsgSize(int64_t bytes);
Option WithMaxSendMsgSize(int64_t bytes);

class GRPCServer : public general::Registrar {
 public:
  // Applies the options, registers reflection, every API service and the
  // health service (SERVING). Nothing listens yet.
  static std::unique_ptr<GRPCServer> New(const std::vector<Option>& options = {});
  ~GRPCServer() override;

  // Starts the serving task and returns at once. The future delivers the
  // error of a failed listen or of serving that ended with an error, and
  // nothing (an empty optional) when serving ended after a stop.
  std::future<std::optional<errors::Error>> Start();

  // Stops accepting connections and calls, lets running calls finish, then
  // ends serving without error.
  void GracefulStop();

  // The port actually bound (useful with port 0); 0 before listening.
  int BoundPort() const;

  void RegisterService(std::shared_ptr<::grpc::Service> service) override;

  // Fields set by the options.
  std::string host_;
  uint16_t port_ = 0;
  int64_t max_recv_msg_size_ = 0;
  int64_t max_send_msg_size_ = 0;

 private:
  GRPCServer() = default;
  std::optional<errors::Error> Serve();

  std::vector<std::shared_ptr<::grpc::Service>> services_;
  std::thread serve_thread_;
  mutable std::mutex mu_;  // guards server_, bound_port_ and stopped_
  std::unique_ptr<::grpc::Server> server_;
  int bound_port_ = 0;
  bool stopped_ = false;
};

// Registers the sixteen implementation objects in the server's order.
void Register(general::Registrar& registrar);

}  // namespace corvane::handler::grpc
