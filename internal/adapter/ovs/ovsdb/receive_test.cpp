// The client's receive path against what a broken or hostile peer can send:
// a proxy in front of a real ovsdb-server slips bytes into the stream. The
// client drops the connection, reconnects and resyncs; it never crashes,
// never stops dispatching, and later changes still reach its cache.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::ovsdb {
namespace {

using namespace std::chrono_literals;
using tests::harness::OvsHarness;

// With listen_on the socket is bound and listens with a backlog of 8; otherwise it connects. Any
// failure closes the descriptor and returns -1. Copying at most sizeof sun_path - 1 bytes keeps
// the zeroed last byte as the terminator, so a longer path is cut short.
int UnixSocket(const std::string& path, bool listen_on) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = listen_on ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                     : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 || (listen_on && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Forwards one client connection at a time to the real server and can slip
// bytes into what the client receives.
class Proxy {
 public:
  // Throws if the listening socket or the stop pipe cannot be created. The pipe gives the
  // destructor a way to wake Run from poll.
  Proxy(std::string listen_path, std::string upstream) : path_(std::move(listen_path)), upstream_(std::move(upstream)) {
    listen_ = UnixSocket(path_, true);
    if (listen_ < 0) throw std::runtime_error("proxy: cannot listen on " + path_);
    if (::pipe(stop_) != 0) throw std::runtime_error("proxy: pipe");
    thread_ = std::thread([this] { Run(); });
  }
  ~Proxy() {
    // The byte on the pipe makes Run leave its loop. Joining before the closes keeps Run from
    // polling descriptors that are already closed.
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  std::string Endpoint() const { return "unix:" + path_; }
  // The test treats a rise in this count as proof that the client reconnected.
  int Accepted() const { return accepted_; }
  // Writes `bytes` to the client of the current connection.
  void Inject(const std::string& bytes) {
    // Holding mu_ keeps Run from closing or replacing client_ while bytes go out. With no client
    // nothing is sent. MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
    std::lock_guard lock(mu_);
    size_t off = 0;
    while (client_ >= 0 && off < bytes.size()) {
      ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }

 private:
  void Run() {
    int server = -1;
    // Closes both sides of the current pair under the lock. Closing the client socket is what
    // makes the client see the connection drop.
    auto end_pair = [&] {
      std::lock_guard lock(mu_);
      if (client_ >= 0) ::close(client_);
      if (server >= 0) ::close(server);
      client_ = server = -1;
    };
    char buf[65536];
    for (;;) {
      int client;
      {
        std::lock_guard lock(mu_);
        client = client_;
      }
      // poll skips entries whose fd is negative, so a missing client or server slot is ignored.
      pollfd fds[4] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 4, -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          // A new connection replaces the old pair, so only one client is forwarded at a time. If
          // the upstream connect fails, server stays -1 and the first read from the client ends
          // the pair.
          end_pair();
          std::lock_guard lock(mu_);
          client_ = fd;
          server = UnixSocket(upstream_, false);
          ++accepted_;
        }
        continue;
      }
      // Index 2 is the client and 3 the server; each ready side gets one read per wake-up.
      for (auto [from, to] : {std::pair{2, 3}, std::pair{3, 2}}) {
        if (fds[from].fd < 0 || fds[from].revents == 0) continue;
        ssize_t n = ::read(fds[from].fd, buf, sizeof buf);
        // End of stream or an error on either side, or a missing peer, closes both sides.
        if (n <= 0 || fds[to].fd < 0) {
          end_pair();
          break;
        }
        // The lock keeps Inject's bytes from landing in the middle of one forwarded chunk.
        std::lock_guard lock(mu_);
        ssize_t off = 0;
        while (off < n) {
          ssize_t w = ::send(fds[to].fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      }
    }
    end_pair();
  }

  std::string path_, upstream_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mu_;
  int client_ = -1;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Polls cond every 20 ms, returning true as soon as it holds and false once the limit (10 s by
// default) has passed.
bool Eventually(const std::function<bool()>& cond, std::chrono::steady_clock::duration limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(Receive, MalformedMessagesDropTheConnectionAndTheClientResyncs) {
  CORVANE_REQUIRE_OVS(ovs);
  Proxy proxy(ovs->Dir() + "/proxy.sock", ovs->DbSocket());
  ConnectionOptions options;
  // A short back-off lets the client reconnect well within Eventually's limit after each drop.
  options.backoff = 100ms;
  auto c = Client::NewClient(context::Context::Background(), proxy.Endpoint(), options);
  c->Monitor(context::Context::Background());
  auto ctx = context::Context::Background();
  auto has_bridge = [&](const std::string& name) {
    for (const auto& b : c->ListBridges(ctx)) {
      if (b.GetName() == name) return true;
    }
    return false;
  };

  const std::string valid = R"({"id":"x","result":[],"error":null})";
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"update without params", R"({"method":"update","id":null})"},
      {"update with one param", R"({"method":"update","id":null,"params":[null]})"},
      {"update whose rows are no objects", R"({"method":"update","id":null,"params":[null,{"Bridge":{"u":5}}]})"},
      {"update whose new row is a number", R"({"method":"update","id":null,"params":[null,{"Bridge":{"u":{"new":1}}}]})"},
      {"stray closing bracket before valid messages", "]" + valid + valid},
      {"nested 100,000 levels", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"reply without result or error", R"({"id":1})"},
      {"not JSON", R"({"id":1,"result":tru})"},
      {"method that is no string", R"({"method":7,"params":[]})"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Success needs a new accepted connection and the client reporting Connected again.
    int before = proxy.Accepted();
    proxy.Inject(k.bytes);
    EXPECT_TRUE(Eventually([&] { return proxy.Accepted() > before && c->Connected(); }))
        << "the client did not drop the connection and come back";
    std::string name = "br" + std::to_string(n++);
    // A bridge per case, added after the reconnect, shows the new monitor delivers updates.
    ovs->Vsctl({"--no-wait", "add-br", name});
    EXPECT_TRUE(Eventually([&] { return has_bridge(name); })) << "later updates no longer reach the cache";
  }
  // The cache is the server's: exactly the bridges added.
  std::set<std::string> names;
  for (const auto& b : c->ListBridges(ctx)) names.insert(b.GetName());
  // Each case added one uniquely named bridge, so exactly nine names are expected.
  EXPECT_EQ(names.size(), cases.size());
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb
