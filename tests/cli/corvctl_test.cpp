// The real corvctl binary against a small gRPC server on loopback: what it
// prints on standard output and standard error, and its exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "engine/service.grpc.pb.h"
#include "tests/cli/fake_engine.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "tools/service.grpc.pb.h"

namespace {

namespace fs = std::filesystem;
using HealthResponse = grpc::health::v1::HealthCheckResponse;


// What the fake engine answers; tests change it between runs.
struct Behaviour {
  // Guards every field: each handler locks it, and tests lock it to change answers or read
  // recorded requests.
  std::mutex mu;
  // The status the health Check reports; NOT_SERVING makes the CLI fail before running its
  // command.
  HealthResponse::ServingStatus health = HealthResponse::SERVING;
  // Returned by every engine and tools handler, so one setting makes each call fail with that
  // code.
  grpc::Status status = grpc::Status::OK;
  // The success flag of Reconfig and RecoveryRestore replies; false gives the "request failed"
  // lines with exit status 0.
  bool success = true;
  std::string connections = "tcp 10.0.0.1 -> 10.0.0.2\n";
  std::string trace = "Flow: in_port=1";
  // The last requests seen.
  engine::FlushRequest flush;
  // Counts Flush calls so a test can prove that declined confirmations never reached the engine.
  int flush_calls = 0;
  tools::ConnectionsRequest conns;
  tools::TraceRequest trace_req;
};

class HealthService : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(Behaviour* b) : b_(b) {}
  // Always returns OK; the health answer travels only in the status field.
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*, HealthResponse* r) override {
    std::lock_guard lock(b_->mu);
    r->set_status(b_->health);
    return grpc::Status::OK;
  }

 private:
  Behaviour* b_;
};

class EngineService : public service::Engine::Service {
 public:
  explicit EngineService(Behaviour* b) : b_(b) {}
  grpc::Status Reconfig(grpc::ServerContext*, const engine::ReconfigRequest*, engine::ReconfigResponse* r) override {
    std::lock_guard lock(b_->mu);
    r->set_success(b_->success);
    return b_->status;
  }
  grpc::Status RecoveryRestore(grpc::ServerContext*, const engine::RecoveryRestoreRequest*,
                               engine::RecoveryRestoreResponse* r) override {
    std::lock_guard lock(b_->mu);
    r->set_success(b_->success);
    return b_->status;
  }
  // Keeps a copy of the request for later checks; the FlushResponse stays empty.
  grpc::Status Flush(grpc::ServerContext*, const engine::FlushRequest* req, engine::FlushResponse*) override {
    std::lock_guard lock(b_->mu);
    b_->flush = *req;
    b_->flush_calls++;
    return b_->status;
  }

 private:
  Behaviour* b_;
};

class ToolsService : public service::Tools::Service {
 public:
  explicit ToolsService(Behaviour* b) : b_(b) {}
  grpc::Status Connections(grpc::ServerContext*, const tools::ConnectionsRequest* req,
                           tools::ConnectionsResponse* r) override {
    std::lock_guard lock(b_->mu);
    b_->conns = *req;
    r->set_connections(b_->connections);
    return b_->status;
  }
  // Records the request and fills flow with text the tests never expect printed; only the trace
  // text appears in output.
  grpc::Status Trace(grpc::ServerContext*, const tools::TraceRequest* req, tools::TraceResponse* r) override {
    std::lock_guard lock(b_->mu);
    b_->trace_req = *req;
    r->set_trace(b_->trace);
    r->set_flow("not shown");
    return b_->status;
  }

 private:
  Behaviour* b_;
};

// One server on 127.0.0.1 at a port of its own; with_health false leaves
// the health service out.
struct TestServer {
  // Declared before the services, which hold its address, so it is built first and destroyed last.
  Behaviour behaviour;
  HealthService health{&behaviour};
  EngineService engine{&behaviour};
  ToolsService tools{&behaviour};
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  explicit TestServer(bool with_health = true) {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    if (with_health) b.RegisterService(&health);
    b.RegisterService(&engine);
    b.RegisterService(&tools);
    server = b.BuildAndStart();
  }
  // A deadline of now cancels pending calls at once, before the members are destroyed.
  ~TestServer() { server->Shutdown(std::chrono::system_clock::now()); }
};

using corvane::tests::cli::Corvctl;
using corvane::tests::cli::Result;

// A port where nothing listens.
int ClosedPort() {
  // Binds to loopback port 0 so the kernel picks a free port, then reads it back and closes the
  // socket without listening, which leaves a port where connections are refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A socket that takes connections and never answers: the engine hangs.
struct SilentListener {
  // Stays open until destruction so the port keeps accepting connections.
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // With a backlog of 16 the kernel completes connections that nothing accepts or answers, so
    // the CLI's health check times out instead of being refused.
    listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd); }
};

// The shared tail of every usage text below.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --host string   gRPC server host (default \"127.0.0.1\")\n"
    "      --port uint16   gRPC server port (default 30666)\n";

// Printed on stderr before any flush error; the two blank lines after the example are part of the
// expected text.
const std::string kFlushUsage =
    "Usage:\n"
    "  corvctl engine flush [flags]\n"
    "\n"
    "Examples:\n"
    "  corvctl engine flush\n"
    "\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for flush\n"
    "      --soft   Do not delete MGMT and corresponding External network\n"
    "\n" +
    kGlobalFlags + "\n";

const std::string kReconfigUsage =
    "Usage:\n"
    "  corvctl engine reconfig [flags]\n"
    "\n"
    "Examples:\n"
    "  corvctl engine reconfig\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for reconfig\n"
    "\n" +
    kGlobalFlags + "\n";

// Prompts written to stdout before the confirmation line is read; they stay in stdout even when
// the flush is then declined.
const std::string kHardWarning = "This will delete ALL VM's interfaces and ALL networks.\nType \"flush\" to continue: ";
const std::string kSoftWarning =
    "This will delete ALL VM's interfaces and all networks except Blackhole, MGMT and corresponding External "
    "network.\nType \"flush\" to continue: ";

// One CLI run: its arguments, stdin text, and the exact stdout, stderr and exit status expected.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

void RunCases(const std::vector<Case>& cases, int port) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run reaches the test server through the port environment variable, with the row's input
    // as stdin.
    Result r = Corvctl(c.args, {"CORVANE_PORT=" + std::to_string(port)}, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Every command against a server that reports SERVING and answers OK. Only a line equal to flush
// after trimming blanks confirms a flush. A capital letter, extra words or an empty line cancel
// it, and input without a newline fails to read.
TEST(CorvctlTest, CommandsAgainstAHealthyEngine) {
  TestServer s;
  RunCases(
      {
          {"version", {"version"}, "", "corvane version: 0.1.0-1\n", "", 0},
          {"version ignores extra words", {"version", "x"}, "", "corvane version: 0.1.0-1\n", "", 0},
          {"reconfig", {"engine", "reconfig"}, "", "Engine reconfig requested\n", "", 0},
          {"recovery", {"engine", "recovery"}, "", "Recovery restore requested\n", "", 0},
          {"flush approved", {"engine", "flush"}, "flush\n", kHardWarning + "Flushed successfully\n", "", 0},
          {"flush approved with blanks", {"engine", "flush", "--soft"}, "  flush \t\r\n",
           kSoftWarning + "Flushed successfully\n", "", 0},
          {"flush with a capital", {"engine", "flush"}, "Flush\n", kHardWarning, kFlushUsage + "Error: flush cancelled\n",
           1},
          {"flush with more words", {"engine", "flush"}, "flush now\n", kHardWarning,
           kFlushUsage + "Error: flush cancelled\n", 1},
          {"flush empty line", {"engine", "flush"}, "\n", kHardWarning, kFlushUsage + "Error: flush cancelled\n", 1},
          {"flush without a newline", {"engine", "flush"}, "flush", kHardWarning,
           kFlushUsage + "Error: failed to read approval: EOF\n", 1},
          {"flush extra argument", {"engine", "flush", "extra"}, "", "",
           kFlushUsage + "Error: accepts at most 0 arg(s), received 1\n", 1},
          {"reconfig extra argument", {"engine", "reconfig", "extra"}, "", "",
           kReconfigUsage + "Error: unknown command \"extra\" for \"corvctl engine reconfig\"\n", 1},
          {"connections", {"tools", "connections", "--zone", "0"}, "", "tcp 10.0.0.1 -> 10.0.0.2\n", "", 0},
          {"connections exclusive group", {"tools", "connections", "--zone", "1", "--mark", "2"}, "", "",
           "Error: if any flags in the group [interface network zone mark] are set none of the others can be; "
           "[mark zone] were all set\n",
           1},
          {"trace", {"tools", "trace", "--network", "n1", "--in-port", "p1"}, "", "Flow: in_port=1\n", "", 0},
          {"trace raw blank", {"tools", "trace", "--network", "n", "--in-port", "p", "--raw", "  "}, "", "",
           "Error: --raw cannot be empty\n", 1},
          {"trace raw and typed", {"tools", "trace", "--network", "n", "--in-port", "p", "--raw", "x", "--protocol", "tcp"},
           "", "", "Error: --raw is mutually exclusive with typed match flags\n", 1},
          {"trace prefix before required flags", {"tools", "trace", "--source-ip", "10.0.0.0/24"}, "", "",
           "Error: source-ip must be an exact IP address for trace\n", 1},
          {"trace required flags", {"tools", "trace", "--in-port", "p"}, "", "",
           "Error: required flag(s) \"network\" not set\n", 1},
      },
      s.server ? s.port : 0);

  // Read after all runs, under the lock like any handler.
  std::lock_guard lock(s.behaviour.mu);
  // Only the two approved rows call Flush; the last one recorded is the --soft row.
  EXPECT_EQ(s.behaviour.flush_calls, 2) << "only approved flushes call the engine";
  ASSERT_TRUE(s.behaviour.flush.has_soft());
  EXPECT_TRUE(s.behaviour.flush.soft());
  // The last connections request recorded comes from the --zone 0 row: the zone selector is set
  // even for zero, and no source port was given.
  EXPECT_EQ(s.behaviour.conns.selector_case(), tools::ConnectionsRequest::kZone);
  EXPECT_EQ(s.behaviour.conns.zone(), 0u);
  EXPECT_FALSE(s.behaviour.conns.has_source_port());
  // The last trace request recorded comes from the plain trace row, whose match form is set but
  // empty.
  EXPECT_EQ(s.behaviour.trace_req.flow_case(), tools::TraceRequest::kMatch);
  EXPECT_EQ(s.behaviour.trace_req.match().ByteSizeLong(), 0u) << "no match flags: an empty match";
}

// Checks the fields each command puts in its request by reading the server's recorded copy after
// each run.
TEST(CorvctlTest, RequestsCarryWhatTheFlagsSay) {
  TestServer s;
  const std::string port = "CORVANE_PORT=" + std::to_string(s.port);
  Result r = Corvctl({"engine", "flush"}, {port}, "flush\n");
  ASSERT_EQ(r.status, 0) << r.err;
  {
    std::lock_guard lock(s.behaviour.mu);
    // A hard flush sends soft explicitly as false rather than leaving it unset.
    ASSERT_TRUE(s.behaviour.flush.has_soft()) << "soft is always sent";
    EXPECT_FALSE(s.behaviour.flush.soft());
  }
  r = Corvctl({"tools", "connections", "--source-port", "0", "--network", "net", "--verbose", "--protocol", "udp"},
              {port});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    std::lock_guard lock(s.behaviour.mu);
    const auto& c = s.behaviour.conns;
    // --source-port 0 still marks the field present, so zero is distinguished from an absent port.
    EXPECT_TRUE(c.has_source_port());
    EXPECT_EQ(c.source_port(), 0u);
    EXPECT_FALSE(c.has_destination_port());
    EXPECT_EQ(c.network(), "net");
    EXPECT_TRUE(c.verbose());
    EXPECT_EQ(c.protocol(), "udp");
  }
  r = Corvctl({"tools", "trace", "--network", "n", "--in-port", "p", "--raw", " in_port=1 ", "--generate"}, {port});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    std::lock_guard lock(s.behaviour.mu);
    // The raw match is sent with its surrounding blanks kept; only blank-only text is rejected, as
    // the first test shows.
    EXPECT_EQ(s.behaviour.trace_req.raw(), " in_port=1 ");
    EXPECT_TRUE(s.behaviour.trace_req.generate());
  }
  r = Corvctl({"tools", "trace", "--network", "n", "--in-port", "p", "--protocol", "tcp", "--destination-port", "22"},
              {port});
  ASSERT_EQ(r.status, 0) << r.err;
  std::lock_guard lock(s.behaviour.mu);
  // --protocol tcp with --destination-port 22 lands in the nested TCP transport message of the
  // typed match.
  EXPECT_EQ(s.behaviour.trace_req.match().protocol().tcp().transport().destination_port().value(), 22u);
}

// Each gRPC status code must appear in the error line under its CamelCase name. Connections errors
// carry no usage text, while failed engine commands print their usage first.
TEST(CorvctlTest, EachErrorStatusOfACall) {
  TestServer s;
  const std::pair<grpc::StatusCode, const char*> codes[] = {
      {grpc::StatusCode::CANCELLED, "Canceled"},
      {grpc::StatusCode::UNKNOWN, "Unknown"},
      {grpc::StatusCode::INVALID_ARGUMENT, "InvalidArgument"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "DeadlineExceeded"},
      {grpc::StatusCode::NOT_FOUND, "NotFound"},
      {grpc::StatusCode::ALREADY_EXISTS, "AlreadyExists"},
      {grpc::StatusCode::PERMISSION_DENIED, "PermissionDenied"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "ResourceExhausted"},
      {grpc::StatusCode::FAILED_PRECONDITION, "FailedPrecondition"},
      {grpc::StatusCode::ABORTED, "Aborted"},
      {grpc::StatusCode::OUT_OF_RANGE, "OutOfRange"},
      {grpc::StatusCode::UNIMPLEMENTED, "Unimplemented"},
      {grpc::StatusCode::INTERNAL, "Internal"},
      {grpc::StatusCode::UNAVAILABLE, "Unavailable"},
      {grpc::StatusCode::DATA_LOSS, "DataLoss"},
      {grpc::StatusCode::UNAUTHENTICATED, "Unauthenticated"},
  };
  std::vector<Case> cases;
  for (const auto& [code, name] : codes) {
    // Every row expects the same shape, "rpc error: code = <Name> desc = <message>", with no usage
    // text.
    cases.push_back({std::string("connections ") + name, {"tools", "connections"}, "", "",
                     std::string("Error: rpc error: code = ") + name + " desc = engine says no\n", 1});
  }
  for (const auto& c : cases) {
    // The position of c in cases, which was filled in the order of codes, so it selects the
    // matching status.
    size_t i = &c - cases.data();
    {
      std::lock_guard lock(s.behaviour.mu);
      // Set under the lock before each run, since the server's handler threads read it.
      s.behaviour.status = grpc::Status(codes[i].first, "engine says no");
    }
    RunCases({c}, s.port);
  }
  {
    std::lock_guard lock(s.behaviour.mu);
    s.behaviour.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no journal");
  }
  // A failed engine command wraps the rpc error with a command-specific prefix and prints that
  // command's usage before it.
  RunCases({{"reconfig failure", {"engine", "reconfig"}, "", "",
             kReconfigUsage + "Error: failed to reconfig engine: rpc error: code = NotFound desc = no journal\n", 1},
            {"recovery failure", {"engine", "recovery"}, "", "",
             "Usage:\n  corvctl engine recovery [flags]\n\nExamples:\n  corvctl engine recovery\n\nFlags:\n"
             "  -h, --help   help for recovery\n\n" +
                 kGlobalFlags +
                 "\nError: failed to run recovery restore: rpc error: code = NotFound desc = no journal\n",
             1},
            {"flush failure", {"engine", "flush"}, "flush\n", kHardWarning,
             kFlushUsage + "Error: failed to flush: rpc error: code = NotFound desc = no journal\n", 1}},
           s.port);
  {
    std::lock_guard lock(s.behaviour.mu);
    s.behaviour.status = grpc::Status::OK;
    // OK status with success false: the CLI prints its failure line yet exits 0.
    s.behaviour.success = false;
  }
  RunCases({{"reconfig refused", {"engine", "reconfig"}, "", "Engine reconfig request failed\n", "", 0},
            {"recovery refused", {"engine", "recovery"}, "", "Recovery restore request failed\n", "", 0}},
           s.port);
}

// Every command, including version, help and completion, first checks the server's health. Any
// failure prints one line on stderr, nothing on stdout, and exits 1.
TEST(CorvctlTest, TheEngineConnectionIsCheckedBeforeEveryCommand) {
  TestServer healthy;
  TestServer no_health(false);
  {
    std::lock_guard lock(healthy.behaviour.mu);
    // This server now answers health checks with NOT_SERVING.
    healthy.behaviour.health = HealthResponse::NOT_SERVING;
  }
  SilentListener silent;
  // Expected both for closed ports and for the row where --port overrides a reachable port given
  // in the environment.
  const std::string refused = "unable to connect to gRPC server: connection refused (is the server running?)\n";
  struct ConnCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"not serving", {"version"}, {"CORVANE_PORT=" + std::to_string(healthy.port)}, "gRPC server status: NOT_SERVING\n"},
      {"not serving, flush", {"engine", "flush"}, {"CORVANE_PORT=" + std::to_string(healthy.port)},
       "gRPC server status: NOT_SERVING\n"},
      {"no health service", {"engine", "reconfig"}, {"CORVANE_PORT=" + std::to_string(no_health.port)},
       "server does not implement gRPC health service (grpc.health.v1.Health)\n"},
      {"refused", {"version"}, {"CORVANE_PORT=" + std::to_string(ClosedPort())}, refused},
      {"refused, flag over environment", {"--port", std::to_string(ClosedPort()), "version"},
       {"CORVANE_PORT=" + std::to_string(no_health.port)}, refused},
      {"help command connects", {"help", "engine"}, {"CORVANE_PORT=" + std::to_string(ClosedPort())}, refused},
      {"completion connects", {"completion", "bash"}, {"CORVANE_PORT=" + std::to_string(ClosedPort())}, refused},
      {"not responding", {"version"}, {"CORVANE_PORT=" + std::to_string(silent.port)},
       "gRPC server not responding: request timed out (network may be unreachable)\n"},
      {"host name", {"version"}, {"CORVANE_HOST=localhost"}, "invalid CORVANE_HOST: localhost\n"},
      {"host flag named as the variable", {"--host", "bad", "version"}, {}, "invalid CORVANE_HOST: bad\n"},
      {"port out of range", {"version"}, {"CORVANE_PORT=65536"},
       "invalid CORVANE_PORT: 65536 (must be a number from 1 to 65535)\n"},
      {"port zero", {"version"}, {"CORVANE_PORT=0"}, "invalid CORVANE_PORT: 0 (must be a number from 1 to 65535)\n"},
      {"port not a number", {"version"}, {"CORVANE_PORT=80x"},
       "invalid CORVANE_PORT: 80x (must be a number from 1 to 65535)\n"},
      {"port flag zero", {"--port", "0", "version"}, {}, "invalid --port: 0 (must be a number from 1 to 65535)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stdin holds flush, so the flush row would be confirmed if the health check let it through.
    Result r = Corvctl(c.args, c.env, "flush\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }

  // Precedence: flag over environment over default; an empty variable is unset.
  TestServer ok;
  const std::string ok_port = std::to_string(ok.port);
  // --port wins over a closed port given in the environment.
  EXPECT_EQ(Corvctl({"--port", ok_port, "version"}, {"CORVANE_PORT=" + std::to_string(ClosedPort())}).status, 0);
  // --host wins over a different host given in the environment.
  EXPECT_EQ(Corvctl({"--host", "127.0.0.1", "version"}, {"CORVANE_HOST=10.0.0.9", "CORVANE_PORT=" + ok_port}).status, 0);
  EXPECT_EQ(Corvctl({"version"}, {"CORVANE_HOST=", "CORVANE_PORT=" + ok_port}).status, 0);
}

// Help output and parser errors need no server: every row runs against a closed port and still
// gets help text or the parser's own error.
TEST(CorvctlTest, HelpAndParserErrorsNeedNoEngine) {
  const std::string port = "CORVANE_PORT=" + std::to_string(ClosedPort());
  struct HelpCase {
    std::vector<std::string> args;
    std::string out_prefix;
    std::string err;
    int status;
  } cases[] = {
      {{}, "Corvane CLI tool\n\nUsage:\n  corvctl [command]\n\nAvailable Commands:\n  completion  ", "", 0},
      {{"--help"}, "Corvane CLI tool\n\nUsage:\n", "", 0},
      {{"engine"}, "Manage engine\n\nUsage:\n  corvctl engine [command]\n", "", 0},
      {{"engine", "nothing"}, "Manage engine\n\nUsage:\n  corvctl engine [command]\n", "", 0},
      {{"tools"}, "Diagnostic tools\n\nUsage:\n  corvctl tools [command]\n", "", 0},
      {{"engine", "flush", "--help"}, "Clear networking sub-system\n\nUsage:\n  corvctl engine flush [flags]\n", "", 0},
      {{"engine", "flush", "--bogus"}, "", kFlushUsage + "Error: unknown flag: --bogus\n", 1},
      {{"--port", "70000", "version"}, "",
       "Usage:\n  corvctl version [flags]\n\nExamples:\n  corvctl version\n\nFlags:\n  -h, --help   help for version\n\n" +
           kGlobalFlags +
           "\nError: invalid argument \"70000\" for \"--port\" flag: strconv.ParseUint: parsing \"70000\": value out "
           "of range\n",
       1},
      {{"bogus"}, "", "Error: unknown command \"bogus\" for \"corvctl\"\n", 1},
      {{"engin"}, "", "Error: unknown command \"engin\" for \"corvctl\"\n\nDid you mean this?\n\tengine\n\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = Corvctl(c.args, {port});
    // Only the start of stdout is compared, so help text can grow; an empty prefix demands empty
    // stdout.
    EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
    if (c.out_prefix.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Every relative link of every page leads to a page of the tree.
TEST(CorvctlTest, DocsGenerateWritesALinkedPageTreeWithoutAnEngine) {
  // A per-process directory under the test temp dir, emptied first, holding a file the generator
  // must leave untouched.
  const fs::path dir = fs::path(testing::TempDir()) / ("corvctl-docs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "keep.txt") << "mine";
  const std::string port = "CORVANE_PORT=" + std::to_string(ClosedPort());
  // Generating twice into the same directory must succeed both times.
  for (int round = 0; round < 2; ++round) {
    Result r = Corvctl({"docs", "generate", "--dir", dir.string()}, {port});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // The core's pages; each command tree's own test checks its pages (the
  // links below are checked for every page).
  std::vector<std::string> pages, core;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string page = fs::relative(e.path(), dir).string();
    if (!e.is_regular_file()) continue;
    pages.push_back(page);
    // Pages under network/ are checked by that tree's own test and are left out of the core list.
    if (page.rfind("network/", 0) != 0) core.push_back(page);
  }
  std::sort(core.begin(), core.end());
  EXPECT_EQ(core, (std::vector<std::string>{"completion/bash.md", "completion/index.md", "docs/generate.md",
                                             "docs/index.md", "engine/flush.md", "engine/index.md",
                                             "engine/reconfig.md", "engine/recovery.md", "index.md", "keep.txt",
                                             "tools/connections.md", "tools/index.md", "tools/trace.md",
                                             "version.md"}));
  std::ifstream keep(dir / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), "mine");

  // Matches list lines of the form "* [title](path)\t - ": group 1 is the title and group 2 the
  // relative path.
  const std::regex link(R"(\* \[([^\]]+)\]\(([^)]+)\)\t - )");
  int links = 0;
  for (const auto& page : pages) {
    if (page == "keep.txt") continue;
    std::ifstream f(dir / page);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text.find("Auto generated"), std::string::npos) << page;
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      ++links;
      // Links resolve relative to the linking page's directory, so ../index.md from engine/
      // reaches the root page.
      fs::path target = (dir / page).parent_path() / (*it)[2].str();
      EXPECT_TRUE(fs::exists(target)) << page << " links to " << (*it)[2];
      std::ifstream t(target);
      std::string heading;
      std::getline(t, heading);
      // Each target's first line must be a level-two heading naming the linked command.
      EXPECT_EQ(heading, "## " + (*it)[1].str()) << page << " -> " << (*it)[2];
    }
  }
  // Guards against a link pattern that silently matches nothing.
  EXPECT_GT(links, 20);
  auto read = [&](const char* p) {
    std::ifstream f(dir / p);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  EXPECT_NE(read("engine/flush.md").find("* [corvctl engine](index.md)\t - Manage engine\n"), std::string::npos);
  EXPECT_NE(read("index.md").find("* [corvctl engine](engine/index.md)\t - Manage engine\n"), std::string::npos);
  EXPECT_NE(read("index.md").find("* [corvctl version](version.md)\t - Print version of Corvane\n"), std::string::npos);
  EXPECT_NE(read("engine/index.md").find("* [corvctl](../index.md)\t - Corvane CLI tool\n"), std::string::npos);
  EXPECT_EQ(read("index.md").find("corvctl help"), std::string::npos) << "the help command gets no page";

  const std::string generate_usage =
      "Usage:\n  corvctl docs generate [flags]\n\nExamples:\n  corvctl docs generate --dir ./docs\n\nFlags:\n"
      "      --dir string   Directory to generate markdown files\n"
      "  -h, --help         help for generate\n\n" +
      kGlobalFlags + "\n";
  // Blank and missing --dir give the same error; a regular file in the way fails when the
  // directory is created.
  Result blank = Corvctl({"docs", "generate", "--dir", "  "}, {port});
  EXPECT_EQ(blank.err, generate_usage + "Error: dir is required\n");
  EXPECT_EQ(blank.status, 1);
  Result missing = Corvctl({"docs", "generate"}, {port});
  EXPECT_EQ(missing.err, generate_usage + "Error: dir is required\n");
  Result file_in_way = Corvctl({"docs", "generate", "--dir", (dir / "keep.txt").string()}, {port});
  EXPECT_EQ(file_in_way.err,
            generate_usage + "Error: mkdir " + (dir / "keep.txt").string() + ": not a directory\n");
  EXPECT_EQ(file_in_way.status, 1);
  fs::remove_all(dir);
}

}  // namespace
