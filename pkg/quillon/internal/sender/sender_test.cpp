/*
 * Tests the collector-row defaults and the Sender against loopback collectors. Each test opens a
 * UDP socket or a TCP listener, creates a sender for its port under the fixture's scope, runs
 * Start as a scope task, pushes records into the sender's ring with Feed, and reads what arrives.
 * TearDown cancels and waits on the scope, so no sender task outlives its test. The
 * stalled-collector test restores the user time-out it shortens.
 */
#include "pkg/quillon/internal/sender/sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"

namespace corvane::quillon::internal::sender {
namespace {

using namespace std::chrono_literals;

// A loopback collector socket (UDP, or a TCP listener).
struct Collector {
  int fd = -1;
  uint16_t port = 0;
  // The address is zeroed with port 0, so bind takes a free loopback port chosen by the kernel,
  // and getsockname reads it back into `port`.
  Collector(int type, bool v6 = false) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (v6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      s->sin6_family = AF_INET6;
      s->sin6_addr = in6addr_loopback;
      len = sizeof(*s);
    } else {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      s->sin_family = AF_INET;
      s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*s);
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    // Once listening, the socket becomes readable when a connection is pending, which is how the
    // TCP tests see that the sender has connected.
    if (type == SOCK_STREAM) ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Collector() { ::close(fd); }
};

// True only when poll reports the descriptor ready within `ms`; a time-out or a poll error both
// give false.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Records of one bridge sample header (bytes 16..19).
uint32_t BridgeTotal(const uint8_t* b) { return (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]; }

struct SenderTest : ::testing::Test {
  Context scope = NewContext(context::Context::Background());
  void SetUp() override { log::Init({"/dev/null"}); }
  void TearDown() override {
    scope.Cancel();
    scope.Wait();
  }
  // All `n` records share one rule and one bridge, with timestamps 0 to n-1; the overflow
  // out-value is not checked.
  void Feed(const uuid::UUID& id, int n) {
    auto bridge = uuid::UUID::New(), rule = uuid::UUID::New();
    for (int i = 0; i < n; ++i) {
      uint32_t over;
      ringbuf::RouterEnqueue({rule, bridge, static_cast<uint64_t>(i)}, id, over);
    }
  }
};

TEST(Apply, DefaultsAndRefusals) {
  // The protocol match is case-sensitive: "TCP" is not "tcp" and falls back to udp.
  EXPECT_EQ(ApplyProtocol("TCP"), "udp");
  EXPECT_EQ(ApplyProtocol(""), "udp");
  EXPECT_EQ(ApplyProtocol("tcp"), "tcp");
  EXPECT_EQ(ApplyTarget(""), "127.0.0.1");
  EXPECT_EQ(ApplyTarget("::1"), "::1");
  EXPECT_THROW(ApplyTarget("collector.example"), errors::Error);
  EXPECT_EQ(ApplyPort(std::nullopt), 3000);
  // The port keeps only its low 16 bits: 65537 = 65536 + 1 gives 1.
  EXPECT_EQ(ApplyPort(65535 + 2), 1);
  EXPECT_EQ(ApplySampling(std::nullopt), 0u);
  EXPECT_EQ(ApplyDrainTotal(std::nullopt), 8000u);
  EXPECT_EQ(ApplyDrainTimeout(std::nullopt), 60s);
  EXPECT_EQ(ApplyDrainTimeout(30), 30s);
}

TEST_F(SenderTest, UDPSendsOneDatagramPerDrainTotalAndCounts) {
  Collector c(SOCK_DGRAM);
  auto id = uuid::UUID::New();
  // With drain_total 3 and four records fed, the first datagram carries three records; the fourth
  // waits for the 60 s timer.
  auto s = Sender::New(scope, "udp", "127.0.0.1", c.port, 0, 3, 60s, id);
  EXPECT_EQ(s->Target(), fmt::format("127.0.0.1:{}", c.port));
  // A second sender under an id that is already registered is refused.
  EXPECT_THROW(Sender::New(scope, "udp", "127.0.0.1", c.port, 0, 3, 60s, id), errors::Error);
  scope.Go([s, this] { s->Start(scope); });
  Feed(id, 4);
  ASSERT_TRUE(Readable(c.fd, 3000));
  uint8_t buf[65536];
  ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
  // 64 bytes = two 20-byte headers plus 3 records of 8 bytes, the same 64 that
  // TotalSampleBytesDrained must show.
  ASSERT_EQ(n, 20 + 20 + 3 * 8);
  EXPECT_EQ(BridgeTotal(buf), 3u);
  auto stats = Sender::Statistics();
  auto it = std::find_if(stats.begin(), stats.end(), [&](auto& e) { return e.first == id; });
  ASSERT_NE(it, stats.end());
  // The counters move right after the send.
  for (int i = 0; i < 200 && it->second->TotalSampleBytesDrained.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(it->second->TotalSample.load(), 3u);
  EXPECT_EQ(it->second->TotalSamplePacketsDrained.load(), 1u);
  EXPECT_EQ(it->second->TotalSampleBytesDrained.load(), 64u);
  s->Stop();
  // Stop has removed the registration, so lookup by id throws.
  EXPECT_THROW(Sender::Get(id), errors::Error);
}

TEST_F(SenderTest, UDPOverIPv6) {
  Collector c(SOCK_DGRAM, true);
  auto id = uuid::UUID::New();
  auto s = Sender::New(scope, "udp", "::1", c.port, 0, 1, 60s, id);
  // An IPv6 target is bracketed before the port.
  EXPECT_EQ(s->Target(), fmt::format("[::1]:{}", c.port));
  scope.Go([s, this] { s->Start(scope); });
  Feed(id, 1);
  ASSERT_TRUE(Readable(c.fd, 3000));
  uint8_t buf[256];
  // 48 = 20 + 20 + 8 for a single record.
  EXPECT_EQ(::recv(c.fd, buf, sizeof(buf), 0), 48);
  s->Stop();
}

TEST_F(SenderTest, TimerDrainsAPartialSample) {
  Collector c(SOCK_DGRAM);
  auto id = uuid::UUID::New();
  // drain_total 8000 is never reached here, so only the 200 ms timeout can send the two records.
  // Sampling 5 changes the entry layout.
  auto s = Sender::New(scope, "udp", "127.0.0.1", c.port, 5, 8000, 200ms, id);
  scope.Go([s, this] { s->Start(scope); });
  Feed(id, 2);
  ASSERT_TRUE(Readable(c.fd, 3000));
  uint8_t buf[256];
  // 50 = 40 bytes of headers plus one 10-byte entry, since the two records, 1 ns apart, share one
  // millisecond.
  EXPECT_EQ(::recv(c.fd, buf, sizeof(buf), 0), 50) << "two records of one millisecond merge";
  s->Stop();
}

// Reads one sample of `n` records (20-byte headers, 8 bytes a record).
bool ReadSample(int fd, uint32_t n) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  // TCP may split a sample over several reads, so bytes are gathered until the expected size
  // arrives or 3 s pass without data.
  while (got.size() < 40 + 8 * n && Readable(fd, 3000)) {
    ssize_t m = ::recv(fd, buf, sizeof(buf), 0);
    if (m <= 0) break;
    got.insert(got.end(), buf, buf + m);
  }
  // For n = 10 that is 40 + 80 = 120 bytes, and the header's record count must also equal n.
  return got.size() == 40 + 8 * n && BridgeTotal(got.data()) == n;
}

// A collector that closes its end (FIN) or resets it (SO_LINGER 0), as a
// restarting collector does: the sender notices before it sends, connects
// again, and the next sample arrives whole on the new connection.
TEST_F(SenderTest, TCPCollectorRestartLosesNoRecords) {
  // The shortened back-off lets the reconnection land well inside the 3 s wait below.
  SetRetryInterval(100ms);
  for (bool v6 : {false, true}) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(fmt::format("v6={} reset={}", v6, reset));
      Collector c(SOCK_STREAM, v6);
      auto id = uuid::UUID::New();
      auto s = Sender::New(scope, "tcp", v6 ? "::1" : "127.0.0.1", c.port, 0, 10, 60s, id);
      scope.Go([s, this] { s->Start(scope); });
      ASSERT_TRUE(Readable(c.fd, 3000));
      int a = ::accept(c.fd, nullptr, nullptr);
      Feed(id, 10);
      ASSERT_TRUE(ReadSample(a, 10));
      if (reset) {
        // A linger time of zero makes the close that follows send RST instead of FIN.
        linger l{1, 0};
        ::setsockopt(a, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      }
      ::close(a);
      std::this_thread::sleep_for(50ms);  // the FIN or RST has arrived
      Feed(id, 10);
      ASSERT_TRUE(Readable(c.fd, 3000)) << "no reconnection";
      int b = ::accept(c.fd, nullptr, nullptr);
      EXPECT_TRUE(ReadSample(b, 10)) << "the sample after the restart was lost";
      // Reconnecting keeps the same sender registered under its id.
      EXPECT_EQ(Sender::Get(id).get(), s.get());
      ::close(b);
      s->Stop();
    }
  }
}

// A collector that stops taking data (its window stays closed, as behind a
// blackhole) holds its sender only for the user time-out: the connection
// then fails, the failure is counted and the sender connects again.
TEST_F(SenderTest, StalledTCPCollectorFailsAndIsCounted) {
  SetRetryInterval(100ms);
  SetUserTimeout(1s);
  Collector c(SOCK_STREAM);
  // A small receive window fills quickly and is never read, so the sender's writes stall until the
  // 1 s user time-out fails the connection.
  int small = 4096;
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));  // taken over by the accepted socket
  auto id = uuid::UUID::New();
  auto s = Sender::New(scope, "tcp", "127.0.0.1", c.port, 0, 1000, 60s, id);
  scope.Go([s, this] { s->Start(scope); });
  ASSERT_TRUE(Readable(c.fd, 3000));
  int a = ::accept(c.fd, nullptr, nullptr);  // never read
  bool again = false;
  // Feeds 1000 records per round until a new connection is pending on the listener, giving up
  // after 1000 rounds.
  for (int i = 0; i < 1000 && !again; ++i) {
    Feed(id, 1000);
    again = Readable(c.fd, 10);
  }
  EXPECT_TRUE(again) << "the sender never gave up the stalled connection";
  auto stats = Sender::Statistics();
  auto it = std::find_if(stats.begin(), stats.end(), [&](auto& e) { return e.first == id; });
  ASSERT_NE(it, stats.end());
  EXPECT_GT(it->second->TotalSamplePacketsDrainFail.load(), 0u);
  ::close(a);
  s->Stop();
  SetUserTimeout(30s);
}

TEST_F(SenderTest, DeadTCPCollectorHoldsUpNobodyAndStopsAtOnce) {
  // The 10 s back-off is far longer than the 1 s bound below, so Stop must cut the back-off wait
  // short.
  SetRetryInterval(10s);
  int port;
  {
    // Closing the listener frees the port, so connections to it are refused.
    Collector gone(SOCK_STREAM);
    port = gone.port;
  }
  auto id = uuid::UUID::New();
  auto t0 = std::chrono::steady_clock::now();
  auto s = Sender::New(scope, "tcp", "127.0.0.1", static_cast<uint16_t>(port), 0, 1, 60s, id);
  // New must return within 1 s for a TCP sender, since connecting happens only in Start.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  scope.Go([s, this] { s->Start(scope); });
  std::this_thread::sleep_for(100ms);
  t0 = std::chrono::steady_clock::now();
  s->Stop();
  scope.Cancel();
  scope.Wait();
  // Stop, cancelling the scope and waiting for the sender task must all end within 1 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace corvane::quillon::internal::sender
