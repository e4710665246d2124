// The engine's client of the packet dumper daemon: its Dumper service and
// the standard health service on the daemon's unix socket.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "dumper/dumper.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace grpc {
class Channel;
}

namespace corvane::adapter::dumper {

// The daemon's socket unless an option says otherwise.
inline constexpr const char* kSocketFile = "/var/run/dumper/dumper.sock";

const errors::Error& ErrInvalidID();  // "invalid dumper id"

class Client {
 public:
  // The channel is made on first use.
  explicit Client(std::string socket = kSocketFile);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Socket() const { return socket_; }
  // The limit of every call, on top of the caller's context (120 s).
  void SetCallTimeout(std::chrono::milliseconds d) { timeout_ = d; }

  // Fills a missing id with a new UUID (written back into `req`); an id
  // that is no UUID is refused before the daemon is called.
  ::dumper::CreateResponse CreateDumper(const context::Context& ctx, ::dumper::CreateRequest& req);
  ::dumper::GetResponse GetDumper(const context::Context& ctx, const ::dumper::GetRequest& req);
  ::dumper::DeleteResponse DeleteDumper(const context::Context& ctx, const ::dumper::DeleteRequest& req);
  ::dumper::MergeResponse Merge(const context::Context& ctx, const ::dumper::MergeRequest& req);
  ::dumper::GetMergeResponse GetMerge(const context::Context& ctx, const ::dumper::GetMergeRequest& req);

 private:
  std::shared_ptr<grpc::Channel> channel();

  std::string socket_;
  std::chrono::milliseconds timeout_{120000};
  std::mutex mu_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The process-wide client, made on first use with `socket` (the daemon's
// socket by default); later calls get the same one.
std::shared_ptr<Client> DefaultClient(const std::string& socket = kSocketFile);

// One query of the standard health service for the server as a whole,
// within `timeout` on top of `ctx`. Throws the RPC's error, or "service is
// not active. Status: <status>" for any answer but SERVING.
void HealthCheck(const context::Context& ctx, const std::string& socket, std::chrono::milliseconds timeout);

}  // namespace corvane::adapter::dumper
