/*
 * Tests Call and CallScope against a real in-process gRPC server on a local port, and checks what
 * the DHCP builders put in their messages. Server joins a SlowEngine service to a channel.
 * SlowEngine answers Reconfig at once, or, with delay set, only after the call is cancelled; it
 * always fails Flush with NotFound.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "pkg/protobuf/client/clients.h"
#include "pkg/protobuf/client/dhcp_builders.h"

namespace corvane::protobuf::client {
namespace {

class SlowEngine : public ::service::Engine::Service {
 public:
  grpc::Status Reconfig(grpc::ServerContext* ctx, const ::engine::ReconfigRequest*,
                        ::engine::ReconfigResponse* r) override {
    // With delay set, the handler polls every 5 ms until the call is cancelled or its deadline
    // passes, so only the client side can end the call.
    if (delay) {
      while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    }
    r->set_success(true);
    return grpc::Status::OK;
  }
  grpc::Status Flush(grpc::ServerContext*, const ::engine::FlushRequest*, ::engine::FlushResponse*) override {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "nothing to flush");
  }
  bool delay = false;
};

struct Server {
  SlowEngine engine;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> conn;
  Server() {
    grpc::ServerBuilder b;
    int port = 0;
    // Port 0 lets the system pick a free port. BuildAndStart writes the chosen port into port
    // before the channel is made.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&engine);
    server = b.BuildAndStart();
    conn = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }
  // A deadline of now ends pending calls at once instead of waiting for a delayed handler.
  ~Server() { server->Shutdown(std::chrono::system_clock::now()); }
};

TEST(CallTest, GivesTheResponseOrThrowsTheStatusUnchanged) {
  Server s;
  auto client = NewEngineClient(s.conn);
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), std::chrono::seconds(30));
  context::CancelGuard guard(cancel);
  EXPECT_TRUE(Call(*client, &EngineClient::Reconfig, ctx, ::engine::ReconfigRequest()).success());
  try {
    Call(*client, &EngineClient::Flush, ctx, ::engine::FlushRequest());
    ADD_FAILURE() << "no error";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::NOT_FOUND);
    // The message must be the exact RpcError format, with the code spelled by CodeName.
    EXPECT_EQ(e.Message(), "rpc error: code = NotFound desc = nothing to flush");
  }
}

TEST(CallTest, TheContextsDeadlineAndCancellationEndTheCall) {
  Server s;
  s.engine.delay = true;
  auto client = NewEngineClient(s.conn);
  // CallScope carries the 200 ms deadline onto the call, and the delayed handler never answers, so
  // the call ends as DEADLINE_EXCEEDED. The done callback does not cancel, because the context's
  // error is DeadlineExceeded.
  auto [short_ctx, cancel_short] = context::WithTimeout(context::Context::Background(), std::chrono::milliseconds(200));
  context::CancelGuard g1(cancel_short);
  try {
    Call(*client, &EngineClient::Reconfig, short_ctx, ::engine::ReconfigRequest());
    ADD_FAILURE() << "no error";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
  // This context has no deadline and is cancelled from another thread after 100 ms, so only
  // CallScope's done callback can end the call, through TryCancel.
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  try {
    Call(*client, &EngineClient::Reconfig, ctx, ::engine::ReconfigRequest());
    ADD_FAILURE() << "no error";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::CANCELLED);
    // Only the prefix is checked; the description that follows is whatever gRPC reports for a
    // cancelled call.
    EXPECT_EQ(e.Message().rfind("rpc error: code = Canceled desc = ", 0), 0u) << e.Message();
  }
  canceller.join();
}

TEST(DhcpBuildersTest, SetExactlyTheGivenFields) {
  using DeleteLease = dhcp_lease::DeleteStaticLeaseRequestLease_builder;
  auto both = DeleteLease{"10.0.0.5", "aa:bb:cc:dd:ee:ff"}.Build();
  EXPECT_EQ(both.field_case(), ::dhcp_lease::DeleteStaticLeaseRequest::lease::kHwaddr);
  EXPECT_EQ(both.hwaddr(), "aa:bb:cc:dd:ee:ff");
  auto address = DeleteLease{"10.0.0.5", std::nullopt}.Build();
  EXPECT_EQ(address.field_case(), ::dhcp_lease::DeleteStaticLeaseRequest::lease::kAddress);
  EXPECT_EQ(DeleteLease{}.Build().field_case(), ::dhcp_lease::DeleteStaticLeaseRequest::lease::FIELD_NOT_SET);

  EXPECT_EQ(dhcp_relay::GetRequest_builder{}.Build().ByteSizeLong(), 0u);
  EXPECT_EQ(dhcp_server::GetRequest_builder{}.Build().ByteSizeLong(), 0u);
  // The expected 6 extra bytes cover only the interface field: the four bytes of "eth0" plus a key
  // byte and a length byte. The three zero times add nothing.
  EXPECT_EQ((dhcp_server::CreateRequest_builder{"eth0", 0, 0, 0}.Build().ByteSizeLong()),
            ::dhcp_server::CreateRequest().ByteSizeLong() + 6)
      << "zero times stay unset: only the interface is on the wire";

  // A nullopt Option leaves has_option false, instead of setting an empty Option message.
  auto lease = dhcp_server::StaticLease_builder{"10.0.0.9", "aa:aa:aa:aa:aa:aa", std::nullopt}.Build();
  EXPECT_FALSE(lease.has_option());
  auto create = dhcp_lease::CreateStaticLeaseRequest_builder{"net", {lease, lease}}.Build();
  EXPECT_EQ(create.lease_size(), 2);
  auto del = dhcp_lease::DeleteStaticLeaseRequest_builder{"net", {address, both}}.Build();
  ASSERT_EQ(del.record_size(), 2);
  EXPECT_EQ(del.record(0).address(), "10.0.0.5");
  EXPECT_EQ(del.record(1).hwaddr(), "aa:bb:cc:dd:ee:ff");
  auto route = dhcp_server::Option_OptionClasslessStaticRoutes_builder{
      dhcp_server::Subnet_builder{"10.1.0.0", "255.255.0.0"}.Build(), "10.0.0.1"}
                   .Build();
  EXPECT_EQ(route.prefix().mask(), "255.255.0.0");
  EXPECT_EQ(route.router(), "10.0.0.1");
}

}  // namespace
}  // namespace corvane::protobuf::client
