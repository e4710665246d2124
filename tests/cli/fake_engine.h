// The fake engine every command tree's tests talk to: a gRPC server on
// loopback in the test process that answers any method of the API. It
// records each call (full method name and request bytes) and answers from a
// per-method script: a reply in protobuf text format, or a status code and
// message. The standard health service answers SERVING.
//
// Requests are read back through the descriptor pool and compared as
// protobuf text, so a field sent as 0 differs from one not sent (proto3
// optional and oneof members print when set). The corvctl binary runs as a
// subprocess per case: its commands keep flag values in process-wide
// storage, which a second run in one process would inherit.
#pragma once

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::tests::cli {

class FakeEngine {
 public:
  struct Answer {
    // Text format of the method's reply message; empty: an empty reply.
    std::string reply;
    // Already encoded reply bytes (a large reply built by the test).
    std::string reply_bytes;
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;
  };
  struct Call {
    std::string method;  // "/service.Networks/L2Create"
    std::string request;  // the request's bytes
  };

  FakeEngine();
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  int port() const { return port_; }
  // The environment that points corvctl at this engine.
  std::vector<std::string> Env() const;

  // Scripts the next answers of `method` (full name); unscripted methods
  // answer an empty reply.
  void Script(const std::string& method, Answer answer);
  // Forgets scripts and recorded calls.
  void Reset();
  std::vector<Call> Calls() const;

  // The method's request or reply message read from bytes or text, printed
  // on one line as protobuf text. Throws std::runtime_error for an unknown
  // method or unreadable text.
  static std::string RequestText(const std::string& method, const std::string& bytes);
  static std::string CanonicalRequestText(const std::string& method, const std::string& text);
  static std::string EncodeReply(const std::string& method, const std::string& text);

  // What the generic service calls.
  Answer Take(const std::string& method, const std::string& request);

 private:
  class Generic;
  class Health;
  mutable std::mutex mu_;  // guards scripts_, calls_
  std::map<std::string, Answer> scripts_;
  std::vector<Call> calls_;
  std::unique_ptr<Generic> generic_;
  std::unique_ptr<Health> health_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

struct Result {
  std::string out, err;
  int status = -1;
};

// Runs the corvctl binary with `args`, the given CORVANE_* variables (others
// removed) and `input` on standard input.
Result Corvctl(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& input = "");

}  // namespace corvane::tests::cli
