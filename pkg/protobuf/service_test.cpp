// Calls the generated services in process: the stubs reach the methods by
// their paths, and a method that an implementation leaves out answers as
// the API's clients expect.

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dhcp/service.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "nat/service.grpc.pb.h"
#include "router/service.grpc.pb.h"

namespace corvane::protobuf {
namespace {

// Overrides only FloatingCreate, so every other Nat method falls through to the generated base
// class and the tests can tell a call that reached code from one that did not.
class FloatingOnly final : public service::Nat::Service {
 public:
  grpc::Status FloatingCreate(grpc::ServerContext*, const floating::CreateRequest* request,
                              floating::CreateResponse*) override {
    // Records presence rather than values, so the test learns whether an empty request arrives
    // with its members unset.
    saw_id_ = request->has_id();
    saw_floating_ = request->has_floating();
    ++calls_;
    return grpc::Status::OK;
  }
  // Read by the tests after a call returns; it stays 0 when a request is rejected before decoding
  // or is routed to a method this class leaves out.
  int calls_ = 0;
  // Starts true so that a false seen by the test can only come from the handler having run and
  // found the field absent.
  bool saw_id_ = true;
  bool saw_floating_ = true;
};

class ApiServiceTest : public ::testing::Test {
 protected:
  // Static and Dhcp are registered with no overrides, so each of their methods answers with the
  // generated default.
  void SetUp() override {
    grpc::ServerBuilder builder;
    builder.RegisterService(&nat_);
    builder.RegisterService(&static_routes_);
    builder.RegisterService(&dhcp_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    // An in-process channel needs no port, and every stub in these tests is built on it.
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  }
  // Shutdown runs before the members are destroyed; server_ is declared after the services, so it
  // is also destroyed before the services it serves.
  void TearDown() override { server_->Shutdown(); }

  FloatingOnly nat_;
  service::Static::Service static_routes_;
  service::Dhcp::Service dhcp_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ApiServiceTest, AnEmptyPayloadReachesTheImplementation) {
  auto stub = service::Nat::NewStub(channel_);
  grpc::ClientContext context;
  floating::CreateResponse response;
  grpc::Status status = stub->FloatingCreate(&context, floating::CreateRequest(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(nat_.calls_, 1);
  EXPECT_FALSE(nat_.saw_id_);
  EXPECT_FALSE(nat_.saw_floating_);
}

TEST_F(ApiServiceTest, MethodsLeftOutAnswerUnimplementedWithTheirName) {
  struct Case {
    std::string expected;
    std::function<grpc::Status(grpc::ClientContext*)> call;
  };
  auto nat = service::Nat::NewStub(channel_);
  auto routes = service::Static::NewStub(channel_);
  auto dhcp = service::Dhcp::NewStub(channel_);
  const Case cases[] = {
      {"method LoadBalanceUpdate not implemented",
       [&](grpc::ClientContext* c) {
         loadbalance::UpdateResponse r;
         return nat->LoadBalanceUpdate(c, loadbalance::UpdateRequest(), &r);
       }},
      {"method StaticRouteGet not implemented",
       [&](grpc::ClientContext* c) {
         route::GetResponse r;
         return routes->StaticRouteGet(c, route::GetRequest(), &r);
       }},
      {"method DhcpServerLeaseGet not implemented",
       [&](grpc::ClientContext* c) {
         dhcp_lease::GetResponse r;
         return dhcp->DhcpServerLeaseGet(c, dhcp_lease::GetRequest(), &r);
       }},
  };
  for (const auto& c : cases) {
    grpc::ClientContext context;
    grpc::Status status = c.call(&context);
    // The expected message doubles as the failure note, naming which case went wrong.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.expected;
    EXPECT_EQ(status.error_message(), c.expected);
  }
  // LoadBalanceUpdate is not overridden, so none of the cases may have reached FloatingCreate.
  EXPECT_EQ(nat_.calls_, 0);
}

TEST_F(ApiServiceTest, UnknownPathsAndUndecodablePayloadsNeverReachCode) {
  // Sends raw bytes to a path string without the generated stubs' encoding, which lets the test
  // deliver a malformed payload.
  grpc::GenericStub generic(channel_);
  auto call = [&](const std::string& path, const std::string& payload) {
    grpc::ClientContext context;
    grpc::Slice slice(payload);
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    grpc::Status status;
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    // The callback may run on another thread, so status and done are written under mu. The
    // predicate wait covers a callback that fires before the wait starts and spurious wakeups. The
    // captured locals stay alive because the lambda waits before returning.
    generic.UnaryCall(&context, path, grpc::StubOptions(), &request, &response,
                      [&](grpc::Status s) {
                        std::lock_guard lock(mu);
                        status = std::move(s);
                        done = true;
                        done_cv.notify_one();
                      });
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return done; });
    return status;
  };
  // FloatingOnly does not override FloatingUpdate, so the generated base answers.
  EXPECT_EQ(call("/service.Nat/FloatingUpdate", "").error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  // Field 1 announces five bytes and the payload ends after two.
  EXPECT_EQ(call("/service.Nat/FloatingCreate", std::string("\x0a\x05" "ab", 4)).error_code(),
            grpc::StatusCode::INTERNAL);
  // The truncated payload failed in decoding, before FloatingCreate could run.
  EXPECT_EQ(nat_.calls_, 0);
  // Zero bytes decode as an empty message, so this call is handled and counted once.
  EXPECT_TRUE(call("/service.Nat/FloatingCreate", "").ok());
  EXPECT_EQ(nat_.calls_, 1);
}

TEST(ApiHealthStubTest, TalksToTheServersOwnHealthService) {
  // The switch is process-wide and read when a server is built, so it is set before BuildAndStart
  // and turned off at the end for later tests.
  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  service::Nat::Service nat;
  builder.RegisterService(&nat);
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto health = grpc::health::v1::Health::NewStub(server->InProcessChannel({}));
  grpc::ClientContext context;
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  grpc::Status status = health->Check(&context, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // SERVING comes from the health service the builder added, not from anything the Nat service
  // implements.
  EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  server->Shutdown();
  grpc::EnableDefaultHealthCheckService(false);
}

}  // namespace
}  // namespace corvane::protobuf
