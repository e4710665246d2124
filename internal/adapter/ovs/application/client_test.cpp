// The exchange against a fake control socket that speaks the daemon's
// framing: what is written, which values are skipped, how errors, time-outs
// and cancellation end a call. The real daemon is in client_switch_test.cpp.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/application/client.h"
#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs::application {
namespace {

namespace fs = std::filesystem;

// Listens on "<dir>/<name>"; each accepted connection gets the request line
// recorded and `reply` written back in `chunks` pieces, then stays open for
// `hold` (or until the peer leaves).
class FakeSocket {
 public:
  // Binds and listens before the serving thread starts, so a client may connect as soon as
  // construction returns. A bind failure, such as a path left by an earlier fake, throws.
  FakeSocket(const std::string& path, std::string reply, std::chrono::milliseconds hold = {}, size_t chunks = 1)
      : reply_(std::move(reply)), hold_(hold), chunks_(chunks) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("fake socket: " + path);
    }
    thread_ = std::thread([this] { serve(); });
  }
  // Shutdown comes before join and close after it, so the thread never works on a closed
  // descriptor.
  ~FakeSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Taken under mu_ because serve writes it from its own thread; it stays empty until a request
  // line has arrived.
  std::string Request() {
    std::lock_guard l(mu_);
    return request_;
  }

 private:
  // Serves a single connection, so a case that needs a new answer removes the socket file and
  // builds a new fake. The request is read byte by byte up to the first line feed, which is not
  // kept.
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string line;
    char ch;
    while (::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
    {
      std::lock_guard l(mu_);
      request_ = line;
    }
    // Ceiling division: a 100-byte reply in 9 chunks gives step 12, so eight sends of 12 bytes and
    // a last send of 4.
    size_t step = (reply_.size() + chunks_ - 1) / std::max<size_t>(chunks_, 1);
    for (size_t off = 0; off < reply_.size(); off += step) {
      // The client may leave mid-reply (a capped one): no SIGPIPE then.
      if (::send(c, reply_.data() + off, std::min(step, reply_.size() - off), MSG_NOSIGNAL) < 0) break;
      // The pause makes it likely that the client receives the pieces in separate reads and has to
      // join them.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // With no hold the connection closes right after the reply, which is how a reply that never
    // carries id 1 ends in EOF. Poll also returns early when the client writes or leaves.
    if (hold_.count() > 0) {
      pollfd p{c, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(hold_.count()));
    }
    ::close(c);
  }

  int fd_;
  std::string reply_;
  std::chrono::milliseconds hold_;
  size_t chunks_;
  // Guards request_ only; the other fields are set before the thread starts and never written
  // afterwards.
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

// Each test gets a new temporary directory and a client with no pid, whose socket is Path().
// Nothing listens there until a test builds a FakeSocket.
class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-ctl.XXXXXX";
    // mkdtemp fills in the template in place; dir_ copies the result before tmpl leaves scope.
    dir_ = ::mkdtemp(tmpl);
    client_ = Client::NewClient(std::make_shared<const std::string>(dir_), nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path() const { return dir_ + "/ovs-vswitchd.ctl"; }

  std::string dir_;
  std::unique_ptr<Client> client_;
  context::Context ctx_ = context::Context::Background();
};

// The two-second hold means the call must end once it has its own reply, not at end of stream. The
// braces, bracket and escaped quote in the result would stop early a reader that counted brackets
// inside strings.
TEST_F(ControlSocketTest, SkipsValuesOfOtherIdsAndReadsSplitReplies) {
  // A notification without id, a reply to another id, then ours, in small
  // pieces with a string that holds braces and an escaped quote.
  FakeSocket fake(Path(),
                  R"({"method":"x","params":[]} {"id":2,"result":"no"})"
                  R"({"id":1,"result":"a {\"b\"} ]","error":null})",
                  std::chrono::milliseconds(2000), 9);
  auto resp = client_->Call(ctx_, "fdb/show", {"br0"});
  EXPECT_EQ(resp.Result, "a {\"b\"} ]");
  // A new client's first request is one JSON object with method, params and id 1, in that order.
  EXPECT_EQ(fake.Request(), R"({"method":"fdb/show","params":["br0"],"id":1})");
}

// Success needs a missing or null error, with or without a result. Only "Not found", with or
// without its line feed, and the static-MAC message with its line feed count as not found. An
// object error needs a non-empty message; its code is 0 when absent. A bad result or id, a broken
// value, or a close before id 1 is a read failure.
TEST_F(ControlSocketTest, ReplyErrors) {
  struct Case {
    std::string reply;
    std::string text;  // expected error text; empty = success
    bool not_found = false;
  } cases[] = {
      {R"({"id":1})", ""},
      {R"({"id":1,"result":null,"error":null})", ""},
      {R"({"id":1,"error":"Not found"})", "not found", true},
      {R"({"id":1,"error":"Not found\n"})", "not found", true},
      {R"({"id":1,"error":"could not find static mac entry\n"})", "not found", true},
      {R"({"id":1,"error":"could not find static mac entry"})", "rpc error: could not find static mac entry"},
      {R"({"id":1,"error":{"code":5,"message":"boom","data":1}})", "rpc error 5: boom"},
      {R"({"id":1,"error":{"message":"boom"}})", "rpc error 0: boom"},
      {R"({"id":1,"error":{"code":5,"message":""}})", R"(unknown rpc error: {"code":5,"message":""})"},
      {R"({"id":1,"error":7})", "unknown rpc error: 7"},
      {R"({"id":1,"result":{"a":1}})", "failed to read from Unix socket: "},
      {R"({"id":"1","result":""})", "failed to read from Unix socket: "},
      {R"({"id":1,"result":"x")", "failed to read from Unix socket: unexpected EOF"},
      {R"({"id":2,"result":"x"})", "failed to read from Unix socket: EOF"},
      {R"({"id":1,"result":tru})", "failed to read from Unix socket: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // bind fails on an existing path, so the previous fake's socket file is removed first.
    fs::remove(Path());
    FakeSocket fake(Path(), c.reply);
    try {
      client_->Call(ctx_, "m", {});
      EXPECT_EQ(c.text, "");
    } catch (const errors::Error& e) {
      // Only a prefix is checked, because read failures carry the parser's own detail after the
      // fixed text.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.text)) << e.what();
      EXPECT_FALSE(c.text.empty());
      EXPECT_EQ(errors::Is(e, ovs::errors::ErrNotFound()), c.not_found);
    }
  }
}

// A reply past the cap ends the call with a clear error once the cap is
// passed (not at the deadline), whether its value would close or never
// does; one under it is read whole.
TEST_F(ControlSocketTest, RepliesAreCapped) {
  // Exactly the cap's size in x's. With the JSON around it the first two replies pass the cap, and
  // the third, an eighth of the cap, stays well under it.
  const std::string big(kMaxReplyBytes, 'x');
  struct Case {
    std::string reply;
    bool fails;
  } cases[] = {
      {R"({"id":1,"result":")" + big + R"("})", true},
      {R"({"id":1,"result":")" + big, true},  // never closes
      {R"({"id":1,"result":")" + std::string(kMaxReplyBytes / 8, 'x') + R"("})", false},
  };
  for (const auto& c : cases) {
    fs::remove(Path());
    // A 20-second hold and a context with no deadline leave only the cap to end the failing cases.
    // The 64 pieces make the client cross the cap partway through reading.
    FakeSocket fake(Path(), c.reply, std::chrono::milliseconds(20000), 64);
    try {
      auto resp = client_->Call(ctx_, "fdb/show", {"br0"});
      EXPECT_FALSE(c.fails);
      EXPECT_EQ(resp.Result.size(), kMaxReplyBytes / 8);
    } catch (const errors::Error& e) {
      EXPECT_TRUE(c.fails) << e.what();
      // The whole message is fixed here, not just a prefix.
      EXPECT_EQ(std::string(e.what()), "failed to read from Unix socket: reply larger than 64 MiB");
      EXPECT_FALSE(errors::Is(e, context::DeadlineExceeded()));
    }
  }
}

TEST_F(ControlSocketTest, DeadlineAndCancellationEndASilentCall) {
  // The fake accepts but never answers and holds for three seconds. A 200 ms timeout must end the
  // call with DeadlineExceeded within two seconds, long before the fake closes.
  FakeSocket fake(Path(), "", std::chrono::milliseconds(3000));
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  try {
    client_->Call(ctx, "m", {});
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded())) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  cancel();
}

// Nothing listens at the path, so connect fails and the error carries the system's "no such file
// or directory" text.
TEST_F(ControlSocketTest, MissingSocketFailsAtConnect) {
  try {
    client_->Call(ctx_, "m", {});
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_NE(std::string(e.what()).find("no such file or directory"), std::string::npos) << e.what();
  }
}

TEST(ControlSocketPath, FollowsThePidAndCleansTheDirectory) {
  auto pid = std::make_shared<std::atomic<int64_t>>(0);
  // The directory is cleaned to /run/ovs. With a pid source the name takes the pid read at each
  // socket() call, even 0, so a later store changes the path. With neither directory nor pid, the
  // default path is used.
  auto c = Client::NewClient(std::make_shared<const std::string>("/run//ovs/./x/.."), pid);
  EXPECT_EQ(c->socket(), "/run/ovs/ovs-vswitchd.0.ctl");
  pid->store(4242);
  EXPECT_EQ(c->socket(), "/run/ovs/ovs-vswitchd.4242.ctl");
  EXPECT_EQ(Client::NewClient(nullptr, nullptr)->socket(), "/var/run/openvswitch/ovs-vswitchd.ctl");
}

// The params each command writes, and the checks that stop it before any
// connection (no socket exists, so a call that connected would fail with a
// connection error instead of the check's text).
TEST_F(ControlSocketTest, ArgumentChecksMakeNoConnection) {
  // VLAN 4096 is one past 4095, the value CommandParams writes successfully.
  auto mac = net::ParseMAC("52:54:00:aa:bb:cc");
  auto dst = net::ParseCIDR("10.2.0.0/24")->second;
  FDBEntry no_mac{"br0", "p1", 1, std::nullopt};
  FDBEntry vlan{"br0", "p1", 4096, mac};
  FDBEntryKey key_vlan{"br0", 4096, mac};
  // A destination alone is enough for DelRoute in DeletesTakeNotFoundAsSuccess, but not for
  // AddRoute.
  Route no_gw;
  no_gw.Dst = dst;
  struct Case {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { client_->CreateFDBEntry(ctx_, nullptr); }, "invalid entry"},
      {[&] { FDBEntry e{"", "p", 1, mac}; client_->CreateFDBEntry(ctx_, &e); }, "invalid bridge"},
      {[&] { FDBEntry e{"b", "", 1, mac}; client_->CreateFDBEntry(ctx_, &e); }, "invalid port"},
      {[&] { client_->CreateFDBEntry(ctx_, &vlan); }, "invalid vlan"},
      {[&] { client_->CreateFDBEntry(ctx_, &no_mac); }, "invalid mac"},
      {[&] { client_->DeleteFDBEntry(ctx_, &key_vlan); }, "invalid vlan"},
      {[&] { Mac f; client_->LookupFDB(ctx_, &f); }, "invalid bridge"},
      {[&] { client_->FlushFDB(ctx_, ""); }, "invalid bridge"},
      {[&] { client_->AddRoute(ctx_, &no_gw); }, "invalid route"},
      {[&] { client_->AddRoute(ctx_, nullptr); }, "invalid route"},
      {[&] { Route r; client_->DelRoute(ctx_, &r); }, "invalid route"},
      {[&] { client_->LookupRoute(ctx_, nullptr); }, "invalid route"},
      {[&] { client_->TraceOpenFlow(ctx_, "  ", "in_port=1", false); }, "bridge is required"},
      {[&] { client_->TraceOpenFlow(ctx_, "br0", " \t", false); }, "openflow match is required"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const errors::Error& e) {
      // The exact text is compared, since these errors arise before any connection and carry no
      // detail.
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // Absent filter and absent key: success without a call.
  EXPECT_TRUE(client_->LookupFDB(ctx_, nullptr).empty());
  // A null key also returns without an error or a connection.
  client_->DeleteFDBEntry(ctx_, nullptr);
}

// Notable forms: the MAC is written in lower case, and VLAN and pkt_mark go as decimal strings,
// with pkt_mark=0 sent for mark 0. A route with no Dev gets an empty second param. route/show
// sends no params whatever the mark, zone=0 is kept while an absent zone writes nothing, and
// bridge and match are trimmed, with --generate first.
TEST_F(ControlSocketTest, CommandParams) {
  auto mac = net::ParseMAC("52:54:00:AA:BB:CC");
  Route route;
  route.Dst = net::ParseCIDR("10.2.0.0/24")->second;
  route.Gateway = net::ParseIP("10.1.0.254");
  struct Case {
    std::function<void()> call;
    std::string request;
  } cases[] = {
      {[&] { FDBEntry e{"br0", "p1", 4095, mac}; client_->CreateFDBEntry(ctx_, &e); },
       R"({"method":"fdb/add","params":["br0","p1","4095","52:54:00:aa:bb:cc"],"id":1})"},
      {[&] { FDBEntryKey k{"br0", 0, mac}; client_->DeleteFDBEntry(ctx_, &k); },
       R"({"method":"fdb/del","params":["br0","0","52:54:00:aa:bb:cc"],"id":1})"},
      {[&] { client_->AddRoute(ctx_, &route); },
       R"({"method":"ovs/route/add","params":["10.2.0.0/24","","10.1.0.254","pkt_mark=0"],"id":1})"},
      {[&] { client_->DelRoute(ctx_, &route); },
       R"({"method":"ovs/route/del","params":["10.2.0.0/24","pkt_mark=0"],"id":1})"},
      {[&] { client_->ShowRoutes(ctx_, 0); }, R"({"method":"ovs/route/show","params":[],"id":1})"},
      {[&] { client_->DumpConntrack(ctx_, false, std::nullopt); },
       R"({"method":"dpctl/dump-conntrack","params":[],"id":1})"},
      {[&] { client_->DumpConntrack(ctx_, true, 0); },
       R"({"method":"dpctl/dump-conntrack","params":["--more","--statistics","zone=0"],"id":1})"},
      {[&] { client_->TraceOpenFlow(ctx_, " br0 ", "in_port=1 ", true); },
       R"({"method":"ofproto/trace","params":["--generate","--names","br0","in_port=1"],"id":1})"},
  };
  for (const auto& c : cases) {
    fs::remove(Path());
    // Each fake answers with an empty success, so every call returns normally. serve records the
    // request before replying, so it is in place when the call returns.
    FakeSocket fake(Path(), R"({"id":1,"result":"","error":null})");
    c.call();
    EXPECT_EQ(fake.Request(), c.request);
  }
}

// The same "Not found" answer is success for DelRoute and an error for LookupRoute.
TEST_F(ControlSocketTest, DeletesTakeNotFoundAsSuccess) {
  Route route;
  route.Dst = net::ParseCIDR("10.2.0.0/24")->second;
  {
    FakeSocket fake(Path(), R"({"id":1,"error":"Not found\n"})");
    client_->DelRoute(ctx_, &route);
  }
  fs::remove(Path());
  {
    FakeSocket fake(Path(), R"({"id":1,"error":"Not found\n"})");
    EXPECT_THROW(client_->LookupRoute(ctx_, &route), errors::Error);
  }
}

}  // namespace
}  // namespace corvane::adapter::ovs::application
