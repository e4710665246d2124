/*
 * Runs a fake engine: a gRPC server on a free loopback port with two services. One is a health
 * service that always answers SERVING. The other is a callback generic service that takes every
 * other method, one self-deleting reactor per call. The reactor reads one request and passes the
 * call path and raw bytes to Take. Take records the call and returns the scripted Answer under the
 * engine's mutex, so tests can Script, Reset and read Calls while server threads answer. Text and
 * bytes convert through the generated descriptor pool, and Corvctl runs the client binary as a
 * child with piped standard streams.
 */
#include "tests/cli/fake_engine.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <grpcpp/generic/async_generic_service.h>

#include <stdexcept>

#include "grpc/health/v1/health.grpc.pb.h"

namespace corvane::tests::cli {
namespace {

namespace gp = google::protobuf;

// Absolute path of the client binary, built from the CORVANE_BINARY_DIR macro fixed at compile
// time; Corvctl both passes it as argv[0] and execs it.
const std::string kCorvctl = CORVANE_BINARY_DIR "/bin/corvctl";

// Resolves a gRPC call path in the generated descriptor pool; an unknown name throws instead of
// returning null, so callers dereference the result directly.
const gp::MethodDescriptor& MethodOf(const std::string& path) {
  // "/service.Networks/L2Create" -> "service.Networks.L2Create"
  std::string name = path.substr(path.empty() || path[0] != '/' ? 0 : 1);
  // rfind takes the last slash, the one between service and method; a name with no slash is looked
  // up unchanged.
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name[slash] = '.';
  const gp::MethodDescriptor* m = gp::DescriptorPool::generated_pool()->FindMethodByName(name);
  if (m == nullptr) throw std::runtime_error("no such method: " + path);
  return *m;
}

std::unique_ptr<gp::Message> NewMessage(const gp::Descriptor* d) {
  // New() on the generated prototype gives an empty message of the concrete generated type, owned
  // by the returned pointer.
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Prints a message on one line so tests can compare requests as strings. Single-line mode leaves a
// trailing space after the last field, and the loop strips it so equal messages print equal text.
std::string OneLine(const gp::Message& msg) {
  gp::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(msg, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Parses text into a fresh message of type d. Text that does not parse throws with the type name
// and the text, so a malformed script or expectation fails loudly instead of becoming an empty
// message.
std::unique_ptr<gp::Message> FromText(const gp::Descriptor* d, const std::string& text) {
  auto msg = NewMessage(d);
  if (!gp::TextFormat::ParseFromString(text, msg.get())) {
    throw std::runtime_error("unreadable " + d->full_name() + " text: " + text);
  }
  return msg;
}

}  // namespace

// Registered beside the generic service; every Check gets SERVING, whatever service name the
// request carries.
class FakeEngine::Health : public grpc::health::v1::Health::Service {
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::health::v1::HealthCheckResponse* r) override {
    r->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

// Receives every method that no registered service handles, which here means the whole API apart
// from health.
class FakeEngine::Generic : public grpc::CallbackGenericService {
 public:
  explicit Generic(FakeEngine* engine) : engine_(engine) {}

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    // The read starts in the constructor; everything else happens in OnReadDone once the request
    // has arrived.
    Reactor(grpc::GenericCallbackServerContext* ctx, FakeEngine* engine) : ctx_(ctx), engine_(engine) {
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      // ok is false when the stream ended before a request arrived; the call then finishes with
      // INTERNAL and nothing is recorded.
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      // A request can arrive split over several slices. They are joined so Take records the exact
      // encoded bytes, which RequestText can decode later.
      std::vector<grpc::Slice> slices;
      (void)request_.Dump(&slices);
      std::string bytes;
      for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
      // ctx_->method() is the full call path, such as "/service.Networks/L2Create", the same key
      // that Script stores under.
      Answer a = engine_->Take(ctx_->method(), bytes);
      if (a.code != grpc::StatusCode::OK) {
        Finish(grpc::Status(a.code, a.message));
        return;
      }
      // Precedence of the reply: reply_bytes if set, else reply text encoded for the method's
      // output type, else empty bytes, which decode as the default reply message.
      std::string out = a.reply_bytes;
      if (out.empty() && !a.reply.empty()) {
        try {
          out = EncodeReply(ctx_->method(), a.reply);
        } catch (const std::exception& e) {
          Finish(grpc::Status(grpc::StatusCode::INTERNAL, e.what()));
          return;
        }
      }
      grpc::Slice slice(out);
      reply_ = grpc::ByteBuffer(&slice, 1);
      // A single write joined with the OK status answers the call as a unary call: one request,
      // one reply.
      StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // Each reactor owns itself, because CreateReactor hands out a raw new. gRPC calls OnDone once
    // the call is over, and this is where the reactor is freed.
    void OnDone() override { delete this; }

   private:
    grpc::GenericCallbackServerContext* ctx_;
    FakeEngine* engine_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
  };

  // Creates a fresh reactor for each incoming call; no reactor is shared or reused.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(ctx, engine_);
  }
  FakeEngine* engine_;
};

// Both services exist before the builder registers them and are destroyed after server_ is shut
// down in the destructor. Port 0 asks the system for a free port, and BuildAndStart writes the
// chosen one into port_.
FakeEngine::FakeEngine() : generic_(std::make_unique<Generic>(this)), health_(std::make_unique<Health>()) {
  grpc::ServerBuilder b;
  b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  b.RegisterService(health_.get());
  b.RegisterCallbackGenericService(generic_.get());
  // -1 lifts the size limit in both directions, so replies above gRPC's default 4 MiB, as in the
  // listing test, go through.
  b.SetMaxReceiveMessageSize(-1);
  b.SetMaxSendMessageSize(-1);
  server_ = b.BuildAndStart();
  // A zero port means the bind failed even when a server object came back.
  if (server_ == nullptr || port_ == 0) throw std::runtime_error("fake engine did not start");
}

// A deadline of now cancels calls still in flight at once instead of waiting for them to finish.
FakeEngine::~FakeEngine() { server_->Shutdown(std::chrono::system_clock::now()); }

std::vector<std::string> FakeEngine::Env() const {
  // Points corvctl at this server. Corvctl drops inherited CORVANE_ variables first, so these two
  // are the only ones the child sees.
  return {"CORVANE_HOST=127.0.0.1", "CORVANE_PORT=" + std::to_string(port_)};
}

void FakeEngine::Script(const std::string& method, Answer answer) {
  MethodOf(method);  // a typo in a test's method name fails here, not as a silent empty reply
  // A later script for the same method replaces the earlier one. Take copies the answer without
  // removing it, so every call of that method gets the same answer.
  std::lock_guard lock(mu_);
  scripts_[method] = std::move(answer);
}

void FakeEngine::Reset() {
  std::lock_guard lock(mu_);
  scripts_.clear();
  calls_.clear();
}

std::vector<FakeEngine::Call> FakeEngine::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

FakeEngine::Answer FakeEngine::Take(const std::string& method, const std::string& request) {
  std::lock_guard lock(mu_);
  // Every call is recorded before the lookup, scripted or not. An unscripted method gets a default
  // Answer, which is status OK with an empty reply.
  calls_.push_back({method, request});
  auto it = scripts_.find(method);
  return it == scripts_.end() ? Answer{} : it->second;
}

// Decodes recorded request bytes as the method's input type and prints them on one line. Throws
// for an unknown method or for bytes that do not parse.
std::string FakeEngine::RequestText(const std::string& method, const std::string& bytes) {
  auto msg = NewMessage(MethodOf(method).input_type());
  if (!msg->ParseFromString(bytes)) throw std::runtime_error("unreadable request of " + method);
  return OneLine(*msg);
}

// Parses and reprints expected request text, so a test's spacing and field order end up in the
// same form as RequestText output.
std::string FakeEngine::CanonicalRequestText(const std::string& method, const std::string& text) {
  return OneLine(*FromText(MethodOf(method).input_type(), text));
}

// Converts reply text to wire bytes for the method's output type; the reactor uses it for scripted
// text replies.
std::string FakeEngine::EncodeReply(const std::string& method, const std::string& text) {
  return FromText(MethodOf(method).output_type(), text)->SerializeAsString();
}

Result Corvctl(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input) {
  // Three pipes: in feeds the child's standard input, out and err collect its standard output and
  // error.
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envs;
  // Inherited CORVANE_ variables are dropped so the test process's own settings cannot steer the
  // child. The caller's env entries are appended afterwards.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("CORVANE_", 0) != 0) envs.emplace_back(*e);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  pid_t pid = fork();
  // In the child, the pipe ends are placed on descriptors 0, 1 and 2 and all six originals are
  // closed, so the parent's read ends see end of file once the child exits. If exec fails,
  // _exit(127) returns 127 as the exit status.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // argv and envp point into strings copied into the child by fork; both arrays end with the
    // null pointer that execve requires.
    std::vector<char*> argv{const_cast<char*>(kCorvctl.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(kCorvctl.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends; a write end left open here would keep the reads below from
  // ever seeing end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // All input goes in one write before any output is read. in[1] is then closed so the child sees
  // the end of its input.
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write to corvctl");
  }
  close(in[1]);
  Result r;
  // Both streams are drained together with poll, so a child writing to one pipe is not left
  // waiting while the other is read.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    // 30 seconds with no event, or a poll error, ends reading with whatever has arrived so far.
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // A read of 0 is end of file on that stream. Setting the fd to -1 makes later rounds skip
      // it, and reading ends once both streams are closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        sinks[i]->append(buf, n);
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // The child's exit code on a normal exit; -1 when it ended any other way, such as by a signal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace corvane::tests::cli
