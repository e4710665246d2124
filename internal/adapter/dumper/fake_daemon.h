// A small stand-in for the packet dumper daemon in tests: the Dumper
// service and the standard health service on a unix socket of the test's
// own, recording what it was sent.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dumper/dumper.pb.h"

namespace grpc {
class Server;
}

namespace corvane::adapter::dumper::testing {

class FakeDaemon {
 public:
  enum class Health { kServing, kNotServing, kNoHealthService };
  // Serves on `socket` until destroyed.
  FakeDaemon(const std::string& socket, Health health = Health::kServing);
  ~FakeDaemon();

  std::vector<::dumper::CreateRequest> Creates();
  std::vector<::dumper::GetRequest> Gets();
  // Every call waits this long before answering.
  void SetDelay(std::chrono::milliseconds d);
  // Every call fails with this message (status UNAVAILABLE) when not empty.
  void SetFailure(std::string message);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace corvane::adapter::dumper::testing
