/*
 * Exercises the API server end to end over a loopback channel. A global environment registers a
 * probe use case under every declared use-case type except "tools-trace"; each test starts its own
 * server on a system-chosen port, tells the probe how to answer for given use-case names, and
 * calls methods through raw byte buffers or generated stubs. Checks cover status codes and
 * messages, which use case ran and whether it got the request, health, reflection, deadlines,
 * graceful stop, message size limits and the dispatch thread limits. Tests that change the global
 * dispatch limits put the default back before they end.
 */
#include "internal/handler/grpc/server.h"

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/sync_stream.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "engine/service.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "internal/handler/grpc/general/general.h"
#include "internal/handler/grpc/method_table_test.h"
#include "internal/usecase/usecase.h"
#include "networks/service.grpc.pb.h"

namespace corvane::handler::grpc {
namespace {

using namespace std::chrono_literals;
namespace pb = google::protobuf;

// What the probe use cases saw; the test tells them how to answer.
struct Probe {
  // Guards last_type, had_value, value_type and behaviour, which server threads write inside Run
  // and the test reads.
  std::mutex mu;
  std::condition_variable cv;
  // Name of the use case that ran last; tests clear it before a call so a stale value cannot pass
  // a check.
  std::string last_type;
  // Whether the use case had been given a value before Run.
  bool had_value = false;
  std::string value_type;
  // Per use-case name: what to do when run.
  std::map<std::string, std::function<std::shared_ptr<pb::Message>(const context::Context&)>> behaviour;
  std::atomic<int> running{0};
};
// One probe shared by every test and every server thread, built on first use.
Probe& probe() {
  static Probe p;
  return p;
}

// Records, under the probe's lock, what it was given, then runs the behaviour stored for its name,
// or returns no result when none is stored.
class ProbeUseCase : public objects::UseCase, public usecase::HasSet {
 public:
  explicit ProbeUseCase(std::string name) : name_(std::move(name)) {}
  // std::any_cast throws std::bad_any_cast if the value holds anything but a shared_ptr to a
  // message.
  void Set(std::any value) override {
    value_ = std::any_cast<std::shared_ptr<pb::Message>>(value);
  }
  void SetLogger(log::Logger) override {}
  std::string Type() const override { return name_; }
  std::shared_ptr<pb::Message> Run(const context::Context& ctx) override {
    // The behaviour is copied out under the lock and called after the lock is released, so a
    // behaviour that blocks for seconds does not stall other calls or the test's own reads of the
    // probe.
    std::function<std::shared_ptr<pb::Message>(const context::Context&)> act;
    {
      std::lock_guard lock(probe().mu);
      probe().last_type = name_;
      probe().had_value = value_ != nullptr;
      // value_type stays empty when no value was given.
      probe().value_type = value_ ? value_->GetDescriptor()->full_name() : "";
      auto it = probe().behaviour.find(name_);
      if (it != probe().behaviour.end()) act = it->second;
    }
    if (act) return act(ctx);
    // With no behaviour the result is null; NotFoundAnswersOfTheGetMethods relies on a null result
    // turning into NOT_FOUND.
    return nullptr;
  }

 private:
  std::string name_;
  std::shared_ptr<pb::Message> value_;
};

// A response of the named message type, as a use case would build it.
std::shared_ptr<pb::Message> NewMessage(const std::string& full_name) {
  // Looks the name up among the compiled-in message types; an unknown name gives null. The new
  // message is owned by the returned shared_ptr.
  const auto* desc = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (desc == nullptr) return nullptr;
  return std::shared_ptr<pb::Message>(
      pb::MessageFactory::generated_factory()->GetPrototype(desc)->New());
}

// Runs once before any test, so every server the tests start finds the probe factories in place.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    usecase::Init();
    // Every declared use case except those the test leaves unregistered on
    // purpose answers through the probe.
    for (const objects::Type* t : usecase::types::All()) {
      // Types that are already registered keep their factory; "tools-trace" stays unregistered so
      // that calling Trace shows how a missing use case is answered.
      if (usecase::IsRegistered(*t) || t->GetName() == "tools-trace") continue;
      std::string name = t->GetName();
      usecase::Register(*t, [name](const context::Context&, const std::vector<usecase::Option>& options)
                                -> std::shared_ptr<objects::UseCase> {
        auto uc = std::make_shared<ProbeUseCase>(name);
        // Each option the server passes is applied to the probe; this is how a request value
        // reaches Set.
        for (const auto& opt : options) opt(*uc);
        return uc;
      });
    }
  }
};
// Adding the environment at static initialization registers it before main runs the tests; gtest
// owns the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

class ServerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh server; BoundPort is polled up to 500 times 10 ms, 5 s, and the test
  // stops if the port never appears.
  void SetUp() override {
    server_ = GRPCServer::New({WithPort(0), WithHost("127.0.0.1"), WithMaxRecvMsgSize(104857600),
                               WithMaxSendMsgSize(104857600)});
    done_ = server_->Start();
    for (int i = 0; i < 500 && server_->BoundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(server_->BoundPort(), 0);
    ::grpc::ChannelArguments args;
    // The client's own limits are lifted so that MessageSizeLimitsHold tests only the server's
    // limits.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    channel_ = ::grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_->BoundPort()),
                                           ::grpc::InsecureChannelCredentials(), args);
    std::lock_guard lock(probe().mu);
    // Behaviours left by an earlier test are removed so they cannot answer this test's calls.
    probe().behaviour.clear();
  }
  void TearDown() override {
    // Each test ends with a graceful stop, which must leave an empty optional in the future
    // because a stop is not an error. After GracefulStopAnswersTheCallInFlight this is the second
    // stop.
    server_->GracefulStop();
    ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(done_.get().has_value());
  }

  // Calls `path` with an empty request (valid for every proto3 message).
  ::grpc::Status CallEmpty(const std::string& path, ::grpc::ByteBuffer* reply = nullptr,
                           std::chrono::milliseconds deadline = 10000ms) {
    ::grpc::ClientContext ctx;
    // Default deadline 10 s; tests pass a shorter one to make a deadline fire.
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    ::grpc::ByteBuffer request;
    ::grpc::ByteBuffer response;
    ::grpc::Slice empty("", 0);
    // One empty slice is a zero-byte message, which parses as the default of any proto3 message.
    request = ::grpc::ByteBuffer(&empty, 1);
    // Calling with ByteBuffer on both sides sends raw bytes with no generated stub, so any method
    // path from the table can be called by its string.
    auto status = ::grpc::internal::BlockingUnaryCall<::grpc::ByteBuffer, ::grpc::ByteBuffer>(
        channel_.get(), ::grpc::internal::RpcMethod(path.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC),
        &ctx, request, &response);
    // The raw reply is copied out only when the caller asked for it.
    if (reply) *reply = response;
    return status;
  }

  std::unique_ptr<GRPCServer> server_;
  std::future<std::optional<errors::Error>> done_;
  std::shared_ptr<::grpc::Channel> channel_;
};

TEST_F(ServerTest, HealthIsServing) {
  // A request with an empty service name asks about the server as a whole.
  auto stub = ::grpc::health::v1::Health::NewStub(channel_);
  ::grpc::ClientContext ctx;
  ::grpc::health::v1::HealthCheckRequest req;
  ::grpc::health::v1::HealthCheckResponse resp;
  ASSERT_TRUE(stub->Check(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.status(), ::grpc::health::v1::HealthCheckResponse::SERVING);
}

// Speaks the server reflection protocol by hand: the request and response
// messages are small enough to build and read as raw fields.
std::vector<std::unique_ptr<pb::UnknownFieldSet>> Reflect(const std::shared_ptr<::grpc::Channel>& channel,
                                         const std::vector<std::pair<int, std::string>>& requests) {
  ::grpc::ClientContext ctx;
  ::grpc::internal::RpcMethod method("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                     ::grpc::internal::RpcMethod::BIDI_STREAMING);
  std::unique_ptr<::grpc::ClientReaderWriter<::grpc::ByteBuffer, ::grpc::ByteBuffer>> stream(
      ::grpc::internal::ClientReaderWriterFactory<::grpc::ByteBuffer, ::grpc::ByteBuffer>::Create(
          channel.get(), method, &ctx));
  // One parsed reply per request, in request order, so out[i] answers requests[i].
  std::vector<std::unique_ptr<pb::UnknownFieldSet>> out;
  // Each request is written and its reply read before the next is sent; the server answers each
  // reflection request with exactly one message.
  for (const auto& [field, text] : requests) {
    std::string bytes;
    {
      pb::io::StringOutputStream os(&bytes);
      pb::io::CodedOutputStream cos(&os);
      // Tag is field << 3 | 2, the length-delimited wire type: field 7 gives 58. Then the length
      // as a varint and the string bytes.
      cos.WriteTag(static_cast<uint32_t>(field << 3 | 2));
      cos.WriteVarint32(static_cast<uint32_t>(text.size()));
      cos.WriteString(text);
    }
    ::grpc::Slice slice(bytes);
    ::grpc::ByteBuffer req(&slice, 1);
    EXPECT_TRUE(stream->Write(req));
    ::grpc::ByteBuffer resp;
    EXPECT_TRUE(stream->Read(&resp));
    std::vector<::grpc::Slice> slices;
    (void)resp.Dump(&slices);
    std::string raw;
    // The reply can arrive in several slices; they are joined into one buffer before parsing.
    for (auto& s : slices) raw.append(reinterpret_cast<const char*>(s.begin()), s.size());
    auto set = std::make_unique<pb::UnknownFieldSet>();
    // Parsed as unknown fields, so no reflection schema has to be compiled in.
    EXPECT_TRUE(set->ParseFromString(raw));
    out.push_back(std::move(set));
  }
  // WritesDone closes the client's side so the stream can end; the final status is not checked.
  stream->WritesDone();
  (void)stream->Finish();
  return out;
}

// Finds the index-th length-delimited field with the given number and parses its content into the
// caller's holder, which keeps the result alive; nullptr when there is no such field. With index
// 0, seen++ == index matches the first one found.
const pb::UnknownFieldSet* Group(const pb::UnknownFieldSet& set, int number, pb::UnknownFieldSet* holder,
                                 int index = 0) {
  int seen = 0;
  for (int i = 0; i < set.field_count(); ++i) {
    const auto& f = set.field(i);
    if (f.number() == number && f.type() == pb::UnknownField::TYPE_LENGTH_DELIMITED) {
      if (seen++ == index) {
        holder->ParseFromString(f.length_delimited());
        return holder;
      }
    }
  }
  return nullptr;
}

TEST_F(ServerTest, ReflectionListsEveryServiceAndNamesTheFiles) {
  // list_services is field 7 of the request; the answer's field 6 lists
  // services (field 1 each, name in field 1).
  auto replies = Reflect(channel_, {{7, "*"}, {4, "service.Networks"}, {4, "service.Nat"}});
  ASSERT_EQ(replies.size(), 3u);
  pb::UnknownFieldSet list;
  ASSERT_NE(Group(*replies[0], 6, &list), nullptr);
  std::set<std::string> names;
  for (int i = 0; i < list.field_count(); ++i) {
    pb::UnknownFieldSet svc;
    // The name is taken as the first field of each list entry.
    svc.ParseFromString(list.field(i).length_delimited());
    names.insert(svc.field(0).length_delimited());
  }
  std::set<std::string> want = {"service.Networks", "service.Engine", "service.Interfaces", "service.Nat",
                                "service.Firewall", "service.FirewallLoggingService", "service.Mirror",
                                "service.QoS", "service.SRIOV", "service.Router", "service.Bgp",
                                "service.Static", "service.Dhcp", "service.Dumper",
                                "service.HostsManagerService", "service.DNSService", "service.Tools",
                                "grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"};
  // Exact equality: the 17 API services plus health and reflection, 19 names, so a missing or an
  // extra service fails.
  EXPECT_EQ(names, want);

  // file_containing_symbol answers with the descriptor of the file that
  // defines it (field 4, descriptor bytes in field 1), named by schema path.
  for (auto [i, file] : std::vector<std::pair<int, std::string>>{{1, "networks/service.proto"},
                                                                  {2, "nat/service.proto"}}) {
    pb::UnknownFieldSet fdr;
    ASSERT_NE(Group(*replies[i], 4, &fdr), nullptr) << file;
    std::set<std::string> files;
    // Every descriptor in the answer is collected; only the defining file's schema path has to be
    // among them.
    for (int k = 0; k < fdr.field_count(); ++k) {
      pb::FileDescriptorProto proto;
      ASSERT_TRUE(proto.ParseFromString(fdr.field(k).length_delimited()));
      files.insert(proto.name());
    }
    EXPECT_TRUE(files.count(file)) << file;
  }
}

// Field number used as a marker: only results built by a test behaviour carry it, so finding it in
// a reply proves the use case's own result was sent back.
constexpr int kResultMark = 9999;

// False when the reply cannot be dumped or parsed, and for an empty reply, which has no fields.
bool HasResultMark(::grpc::ByteBuffer& reply) {
  std::vector<::grpc::Slice> slices;
  if (!reply.Dump(&slices).ok()) return false;
  std::string raw;
  for (auto& sl : slices) raw.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  pb::UnknownFieldSet fields;
  if (!fields.ParseFromString(raw)) return false;
  for (int i = 0; i < fields.field_count(); ++i) {
    if (fields.field(i).number() == kResultMark) return true;
  }
  return false;
}

// Every method reaches the use case named for it, with the request as its
// value (or none where the method hands none on), and answers by its kind.
TEST_F(ServerTest, EveryMethodRunsItsUseCase) {
  // One row per API method: its path, use-case name, response type, whether the server replies
  // with its own empty message and whether the request is handed on.
  const auto& rows = testing::Methods();
  for (const auto& row : rows) {
    {
      std::lock_guard lock(probe().mu);
      // The result carries a mark (an unknown field) that only a reply of the
      // use case's result can show.
      probe().behaviour[row.use_case] = [resp = row.response](const context::Context&) {
        auto m = NewMessage(resp);
        m->GetReflection()->MutableUnknownFields(m.get())->AddVarint(kResultMark, 1);
        return m;
      };
      // Cleared so the check of last_type below cannot pass on the previous row's call.
      probe().last_type.clear();
    }
    // "tools-trace" has no factory; UnregisteredUseCaseAnswersInternalWithItsName covers it.
    if (row.use_case == "tools-trace") continue;
    ::grpc::ByteBuffer reply;
    auto status = CallEmpty(row.path, &reply);
    if (row.path == "/service.HostsManagerService/ListEntries") {
      // An empty list is answered NotFound, never as an empty list.
      EXPECT_EQ(status.error_code(), ::grpc::StatusCode::NOT_FOUND);
    } else {
      EXPECT_TRUE(status.ok()) << row.path << ": " << status.error_message();
      // Rows with an empty reply must not show the mark, because their result is dropped; every
      // other row must show it, because the use case's result is the reply.
      EXPECT_EQ(HasResultMark(reply), !row.empty_reply) << row.path << " answers by the wrong kind";
    }
    std::lock_guard lock(probe().mu);
    EXPECT_EQ(probe().last_type, row.use_case) << row.path;
    // value_given tells whether this method hands the request to the use case.
    EXPECT_EQ(probe().had_value, row.value_given) << row.path;
  }
  // A table that lost rows would pass the loop, so a floor of 148 methods is checked as well.
  EXPECT_GE(rows.size(), 148u);
}

TEST_F(ServerTest, UnregisteredUseCaseAnswersInternalWithItsName) {
  // "tools-trace" is the one type the environment leaves unregistered; the INTERNAL message must
  // name it.
  auto status = CallEmpty("/service.Tools/Trace");
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::INTERNAL);
  EXPECT_NE(status.error_message().find("tools-trace"), std::string::npos) << status.error_message();
}

TEST_F(ServerTest, ErrorsMapToStatusCodes) {
  struct Case {
    std::string name;
    std::function<errors::Error()> make;
    ::grpc::StatusCode code;
    std::string message;
  };
  // Same text as the duplicate error but a different value; it must map to INTERNAL, so the
  // mapping goes by the error's identity and not by its text.
  const errors::Error switch_exists = errors::New("already exists");  // not the framework's value
  // Examples: duplicate wrapped with "network x" gives ALREADY_EXISTS; text naming both duplicate
  // and failed validation gives INVALID_ARGUMENT; a join of duplicate and another error gives
  // INTERNAL; a wrapped cancellation gives CANCELLED with only "request canceled" as message.
  std::vector<Case> cases = {
      {"not provided", [] { return errors::Wrapf(usecase::ErrRequestNotProvided(), "l2"); },
       ::grpc::StatusCode::INVALID_ARGUMENT, "request not provided: l2"},
      {"validation before exists",
       [] { return errors::Errorf("{}: {}", usecase::ErrDuplicate(), usecase::ErrValidationFailed()); },
       ::grpc::StatusCode::INVALID_ARGUMENT, "already exists: request has not pass validation"},
      {"already exists", [] { return errors::Wrapf(usecase::ErrDuplicate(), "network x"); },
       ::grpc::StatusCode::ALREADY_EXISTS, "already exists: network x"},
      {"switch text only", [&] { return switch_exists; }, ::grpc::StatusCode::INTERNAL, "already exists"},
      {"recovery", [] { return usecase::ErrRecoveryInProgress(); }, ::grpc::StatusCode::UNAVAILABLE,
       "recovery in progress"},
      {"blocked", [] { return usecase::ErrRecoveryBlocked(); }, ::grpc::StatusCode::UNAVAILABLE,
       "recovery is blocked"},
      {"joined loses identity",
       [] { return errors::Join({usecase::ErrDuplicate(), errors::New("x")}, "; "); },
       ::grpc::StatusCode::INTERNAL, "already exists; x"},
      {"not resolved", [] { return errors::Wrapf(usecase::ErrRequestNotResolved(), "l2"); },
       ::grpc::StatusCode::INTERNAL, "request has not been resolved: l2"},
      {"canceled", [] { return errors::Errorf("create: {}", context::Canceled()); },
       ::grpc::StatusCode::CANCELLED, "request canceled"},
      {"deadline", [] { return context::DeadlineExceeded(); }, ::grpc::StatusCode::DEADLINE_EXCEEDED,
       "request deadline exceeded"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(probe().mu);
      // The behaviour throws the case's error from Run, so the server has to turn an exception
      // into the expected status.
      probe().behaviour["create-network-l2"] = [make = c.make](const context::Context&)
          -> std::shared_ptr<pb::Message> { make().Raise(); };
    }
    // L2Create runs the "create-network-l2" use case, which the behaviour above answers.
    auto status = CallEmpty("/service.Networks/L2Create");
    EXPECT_EQ(status.error_code(), c.code) << c.name;
    EXPECT_EQ(status.error_message(), c.message) << c.name;
  }
}

TEST_F(ServerTest, ResultOfWrongTypeIsInternalAndEmptyKindDropsResult) {
  {
    std::lock_guard lock(probe().mu);
    // L2Create's reply must be its own response type, so an l3.CreateResponse there must end
    // INTERNAL "type conversion error". DatalinkDelete replies with an empty message and drops the
    // result, so the same wrong type still ends OK.
    probe().behaviour["create-network-l2"] = [](const context::Context&) { return NewMessage("l3.CreateResponse"); };
    probe().behaviour["delete-network-datalink"] = [](const context::Context&) {
      return NewMessage("l3.CreateResponse");
    };
  }
  auto status = CallEmpty("/service.Networks/L2Create");
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "type conversion error");
  EXPECT_TRUE(CallEmpty("/service.Networks/DatalinkDelete").ok());
}

TEST_F(ServerTest, NotFoundAnswersOfTheGetMethods) {
  {
    std::lock_guard lock(probe().mu);
    // A null relay result must map to NOT_FOUND with the relay message; an error from the server
    // get must keep its own code, UNAVAILABLE, and not become NOT_FOUND; an empty hosts list must
    // map to NOT_FOUND.
    probe().behaviour["dhcp-relay-get"] = [](const context::Context&) { return nullptr; };
    probe().behaviour["dhcp-server-get"] = [](const context::Context&) -> std::shared_ptr<pb::Message> {
      throw usecase::ErrRecoveryInProgress();
    };
    probe().behaviour["resolver-hosts-list"] = [](const context::Context&) {
      return NewMessage("resolver.ListEntriesResponse");
    };
  }
  auto relay = CallEmpty("/service.Dhcp/DhcpRelayGet");
  EXPECT_EQ(relay.error_code(), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(relay.error_message(), "DHCP Relay configuration not found");
  EXPECT_EQ(CallEmpty("/service.Dhcp/DhcpServerGet").error_code(), ::grpc::StatusCode::UNAVAILABLE);
  auto hosts = CallEmpty("/service.HostsManagerService/ListEntries");
  EXPECT_EQ(hosts.error_code(), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(hosts.error_message(), "Hosts records not found");
}

TEST_F(ServerTest, ClientDeadlineAndCancellationReachTheUseCase) {
  std::atomic<bool> saw_deadline{false};
  std::atomic<bool> saw_cancel{false};
  {
    std::lock_guard lock(probe().mu);
    // Captures the test's locals by reference; the loop below waits until the behaviour has run so
    // they are still alive.
    probe().behaviour["create-network-l2"] = [&](const context::Context& ctx) -> std::shared_ptr<pb::Message> {
      saw_deadline = ctx.Deadline().has_value();
      // WaitFor returns early once the context is done; 20 s is far beyond the 300 ms deadline, so
      // only the deadline reaching the use case ends it in time.
      ctx.WaitFor(20s);
      saw_cancel = ctx.Done();
      ctx.ThrowIfDone();
      return nullptr;
    };
  }
  auto status = CallEmpty("/service.Networks/L2Create", nullptr, 300ms);
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  // Waits up to 3000 times 10 ms, 30 s, for the use case to see the context end.
  for (int i = 0; i < 3000 && !saw_cancel; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(saw_deadline);
  EXPECT_TRUE(saw_cancel) << "the use case kept running after the client gave up";
}

// Eight slow calls each hold a running task until released; a cheap call made meanwhile must still
// finish within 5 s, so under default limits nine calls can run at once.
TEST_F(ServerTest, LongUseCaseDoesNotHoldUpOtherCalls) {
  std::atomic<bool> release{false};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["create-network-l3"] = [&](const context::Context& ctx) -> std::shared_ptr<pb::Message> {
      while (!release && !ctx.Done()) std::this_thread::sleep_for(5ms);
      return NewMessage("l3.CreateResponse");
    };
    probe().behaviour["get-networks"] = [](const context::Context&) { return NewMessage("network.GetResponse"); };
  }
  std::vector<std::thread> slow;
  std::atomic<int> slow_ok{0};
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back([&] {
      if (CallEmpty("/service.Networks/L3Create").ok()) ++slow_ok;
    });
  }
  // Gives the slow calls time to start before the cheap call is made.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(CallEmpty("/service.Networks/GetNetworks", nullptr, 5000ms).ok());
  // Released only after the cheap call, so all eight slow calls then finish OK.
  release = true;
  for (auto& t : slow) t.join();
  EXPECT_EQ(slow_ok.load(), 8);
}

// A call that cannot get a task is answered at once with a status, its use
// case never runs, and nothing is left queued to run later on a request
// the transport has freed.
TEST_F(ServerTest, DispatchThatCannotStartATaskAnswersWithAStatus) {
  std::atomic<int> runs{0};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["get-networks"] = [&](const context::Context&) {
      ++runs;
      return NewMessage("network.GetResponse");
    };
  }
  // The thread starter throws EAGAIN as a failed thread start would; the thread bound stays at its
  // default.
  general::SetDispatchLimits(general::kDefaultMaxDispatchThreads, [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
  });
  // No idle thread of an earlier call may take it.
  for (int i = 0; i < 500 && general::DispatchThreads() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(general::DispatchThreads(), 0u);
  auto status = CallEmpty("/service.Networks/GetNetworks");
  // The refusal is UNAVAILABLE and carries the system error's text.
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::UNAVAILABLE) << status.error_message();
  EXPECT_NE(status.error_message().find("Resource temporarily unavailable"), std::string::npos)
      << status.error_message();
  // A refused start leaves no thread behind.
  EXPECT_EQ(general::DispatchThreads(), 0u);
  // Once threads can be made again, calls run; the refused one never did.
  general::SetDispatchLimits(general::kDefaultMaxDispatchThreads);
  EXPECT_TRUE(CallEmpty("/service.Networks/GetNetworks").ok());
  // Gives a wrongly queued refused call time to run; only the one call that succeeded may have
  // run.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.load(), 1);
}

// The tasks are bounded: past the bound a call is refused at once instead
// of starting one more thread.
TEST_F(ServerTest, DispatchThreadsAreBounded) {
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["create-network-l3"] = [&](const context::Context& ctx) -> std::shared_ptr<pb::Message> {
      ++started;
      while (!release && !ctx.Done()) std::this_thread::sleep_for(5ms);
      return NewMessage("l3.CreateResponse");
    };
  }
  // With a bound of 2, the two slow calls use up every task, so a third must be refused at once
  // with RESOURCE_EXHAUSTED and its use case must never start.
  general::SetDispatchLimits(2);
  std::vector<std::thread> slow;
  std::atomic<int> slow_ok{0};
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&] {
      if (CallEmpty("/service.Networks/L3Create").ok()) ++slow_ok;
    });
  }
  // Waits up to 5 s until both slow calls are inside the use case.
  for (int i = 0; i < 500 && started < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(started.load(), 2);
  auto status = CallEmpty("/service.Networks/L3Create");
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
  EXPECT_LE(general::DispatchThreads(), 2u);
  release = true;
  for (auto& t : slow) t.join();
  EXPECT_EQ(slow_ok.load(), 2);
  // Still 2: the refused call never started its use case.
  EXPECT_EQ(started.load(), 2);
  general::SetDispatchLimits(general::kDefaultMaxDispatchThreads);
  // With the default bound back, idle threads take calls again.
  EXPECT_TRUE(CallEmpty("/service.Networks/L3Create").ok());  // idle threads take calls again
}

// Calls arriving in bursts and lulls, so that idle threads are met both
// while they still watch for work and after they went to sleep: every call
// is run or refused at once, none is left waiting for a thread that never
// comes (it would end DEADLINE_EXCEEDED).
TEST_F(ServerTest, BurstsOfShortCallsAreEachTakenOrRefused) {
  std::atomic<int> runs{0};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["get-networks"] = [&](const context::Context&) {
      ++runs;
      return NewMessage("network.GetResponse");
    };
  }
  // Bound 3 and 12 clients of 150 calls, 1800 calls in all; each must end OK or RESOURCE_EXHAUSTED
  // within 3 s.
  general::SetDispatchLimits(3);
  std::atomic<int> ok{0}, refused{0}, other{0};
  std::mutex mu;
  std::string first_other;
  std::vector<std::thread> clients;
  for (int c = 0; c < 12; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 150; ++i) {
        auto status = CallEmpty("/service.Networks/GetNetworks", nullptr, 3000ms);
        if (status.ok()) {
          ++ok;
        } else if (status.error_code() == ::grpc::StatusCode::RESOURCE_EXHAUSTED) {
          ++refused;
        } else if (other++ == 0) {
          std::lock_guard lock(mu);
          first_other = status.error_message();
        }
        // When (i + c) % 7 == 0 the client sleeps 100 µs times (i * 13 + c) % 11, 0 to 1000 µs:
        // for c = 0 and i = 7, 91 % 11 = 3 gives 300 µs. The pauses mix bursts with lulls.
        if ((i + c) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100 * ((i * 13 + c) % 11)));
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(other.load(), 0) << first_other;
  EXPECT_EQ(ok.load() + refused.load(), 12 * 150);
  // Equal counts mean no refused call ever ran its use case.
  EXPECT_EQ(runs.load(), ok.load());
  EXPECT_GT(ok.load(), 0);
  // The bound held throughout the bursts.
  EXPECT_LE(general::DispatchThreads(), 3u);
  general::SetDispatchLimits(general::kDefaultMaxDispatchThreads);
}

// A graceful stop lets a call in flight finish and deliver its reply.
TEST_F(ServerTest, GracefulStopAnswersTheCallInFlight) {
  std::atomic<bool> running{false};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["create-network-l3"] = [&](const context::Context&) -> std::shared_ptr<pb::Message> {
      // Marks that the call is inside the use case, then takes 500 ms, so the stop below begins
      // while the call is in flight.
      running = true;
      std::this_thread::sleep_for(500ms);
      auto m = NewMessage("l3.CreateResponse");
      m->GetReflection()->MutableUnknownFields(m.get())->AddVarint(kResultMark, 1);
      return m;
    };
  }
  ::grpc::ByteBuffer reply;
  // CallEmpty blocks, so it runs on its own thread while this thread stops the server.
  auto call = std::async(std::launch::async, [&] { return CallEmpty("/service.Networks/L3Create", &reply); });
  for (int i = 0; i < 500 && !running; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(running.load());
  auto start = std::chrono::steady_clock::now();
  // Must block until the in-flight call has answered; at least 300 ms of its 500 ms remain once
  // running is seen.
  server_->GracefulStop();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the stop did not wait for the call";
  auto status = call.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  // The mark proves the reply is the use case's own result, not an empty answer.
  EXPECT_TRUE(HasResultMark(reply));
}

// The limits are the engine's 100 MiB both ways, not gRPC's defaults (4 MiB
// received, no limit sent): a message of exactly 100 MiB passes each way,
// one just over is refused each way.
TEST_F(ServerTest, MessageSizeLimitsHold) {
  // 104857600 bytes is 100 MiB.
  constexpr size_t kLimit = 104857600;
  // The content of one unknown length-delimited field 1000 (2 bytes of tag,
  // then the length's varint) that makes a message of `size` bytes.
  auto payload = [](size_t size) {
    // Field 1000's tag, 1000 << 3 | 2 = 8002, takes 2 varint bytes; for each possible
    // length-varint width n from 1 to 5 the content is size - 2 - n, and n is kept when the
    // content's varint is n bytes wide. For 16: n = 1 gives 13 bytes of content, 2 + 1 + 13 = 16.
    // For 100 MiB: n = 4 gives 104857594, which needs 4 bytes.
    for (size_t n = 1; n <= 5; ++n) {
      size_t content = size - 2 - n;
      size_t varint = 1;
      for (size_t v = content; v >= 128; v >>= 7) ++varint;
      if (varint == n) return std::string(content, 'x');
    }
    // No width fits: an empty payload.
    return std::string();
  };
  auto call = [&](size_t request_size) {
    std::string body;
    {
      pb::UnknownFieldSet set;
      set.AddLengthDelimited(1000, payload(request_size));
      set.SerializeToString(&body);
    }
    // Checks the encoded request is exactly the size asked for.
    EXPECT_EQ(body.size(), request_size);
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 60s);
    ::grpc::Slice slice(body);
    ::grpc::ByteBuffer request(&slice, 1);
    ::grpc::ByteBuffer response;
    return ::grpc::internal::BlockingUnaryCall<::grpc::ByteBuffer, ::grpc::ByteBuffer>(
        channel_.get(), ::grpc::internal::RpcMethod("/service.Networks/GetNetworks", ::grpc::internal::RpcMethod::NORMAL_RPC),
        &ctx, request, &response);
  };
  // At 16 the reply is a plain empty GetResponse; any larger value pads the reply to that many
  // bytes.
  std::atomic<size_t> reply_size{16};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["get-networks"] = [&](const context::Context&) {
      auto m = NewMessage("network.GetResponse");
      if (reply_size > 16) {
        m->GetReflection()->MutableUnknownFields(m.get())->AddLengthDelimited(1000, payload(reply_size));
      }
      return m;
    };
  }
  // Exactly 100 MiB must pass; one byte more must be refused with RESOURCE_EXHAUSTED.
  auto status = call(kLimit);
  EXPECT_TRUE(status.ok()) << "request of 100 MiB: " << status.error_message();
  status = call(kLimit + 1);
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
  reply_size = kLimit;
  // A small request now, so only the reply's size decides the outcome.
  status = call(16);
  EXPECT_TRUE(status.ok()) << "reply of 100 MiB: " << status.error_message();
  reply_size = kLimit + 1;
  status = call(16);
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
}

// RecoveryRestore must run under a context without the client's deadline: the client sees
// DEADLINE_EXCEEDED after 100 ms, yet the use case sleeps 400 ms and finds its context still not
// done.
TEST_F(ServerTest, EngineRecoveryRestoreIgnoresTheClientDeadline) {
  std::atomic<bool> finished{false};
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["recovery-restore"] = [&](const context::Context& ctx) -> std::shared_ptr<pb::Message> {
      EXPECT_FALSE(ctx.Deadline().has_value());
      std::this_thread::sleep_for(400ms);
      finished = !ctx.Done();
      return nullptr;
    };
  }
  auto status = CallEmpty("/service.Engine/RecoveryRestore", nullptr, 100ms);
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  // Generous: a loaded machine may take a while to schedule the run.
  for (int i = 0; i < 3000 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);

  // On success the reply says so; the use case gets no value.
  {
    std::lock_guard lock(probe().mu);
    probe().behaviour["recovery-restore"] = [](const context::Context&) { return nullptr; };
  }
  auto stub = ::service::Engine::NewStub(channel_);
  ::grpc::ClientContext ctx;
  ::engine::RecoveryRestoreRequest req;
  ::engine::RecoveryRestoreResponse resp;
  // A null result is answered as success, and this method hands no value to the use case.
  ASSERT_TRUE(stub->RecoveryRestore(&ctx, req, &resp).ok());
  EXPECT_TRUE(resp.success());
  std::lock_guard lock(probe().mu);
  EXPECT_FALSE(probe().had_value);
}

// A second server on a port already in use must deliver its listen error through the future within
// 10 s, while the first server keeps serving and then stops without error.
TEST(ServerListenTest, SecondServerOnTheSamePortFailsAtOnce) {
  auto first = GRPCServer::New({WithPort(0), WithHost("127.0.0.1")});
  auto first_done = first->Start();
  for (int i = 0; i < 500 && first->BoundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(first->BoundPort(), 0);
  auto second = GRPCServer::New({WithPort(static_cast<uint16_t>(first->BoundPort())), WithHost("127.0.0.1")});
  auto second_done = second->Start();
  ASSERT_EQ(second_done.wait_for(10s), std::future_status::ready);
  auto err = second_done.get();
  ASSERT_TRUE(err.has_value());
  std::string text = err->Message();
  // Lowercased so the system's wording is matched regardless of case.
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  EXPECT_NE(text.find("address already in use"), std::string::npos) << err->Message();
  first->GracefulStop();
  ASSERT_EQ(first_done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first_done.get().has_value());
}

}  // namespace
}  // namespace corvane::handler::grpc
