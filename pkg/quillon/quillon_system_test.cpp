// The exporter against a real ovsdb-server, FIFOs standing in for the relay
// files and collectors on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"
#include "pkg/quillon/quillon.h"
#include "pkg/uuid/uuid.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::quillon {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int type) {
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    if (type == SOCK_STREAM) ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Sums the records of the bridge samples of a buffer that holds whole bridge
// samples (a datagram, or what a TCP collector has read so far).
struct Decoded {
  uint64_t records = 0;
  bool sampling = false;
  size_t used = 0;  // bytes of whole bridge samples
};
Decoded Decode(const std::vector<uint8_t>& b) {
  Decoded d;
  size_t at = 0;
  while (at + 20 <= b.size()) {
    uint32_t total = (b[at + 16] << 24) | (b[at + 17] << 16) | (b[at + 18] << 8) | b[at + 19];
    size_t p = at + 20;
    uint32_t seen = 0;
    bool ok = true;
    while (seen < total) {
      if (p + 20 > b.size()) {
        ok = false;
        break;
      }
      bool flag = b[p + 16] & 0x80;
      uint32_t entries = ((b[p + 16] & 0x7f) << 24) | (b[p + 17] << 16) | (b[p + 18] << 8) | b[p + 19];
      size_t entry = flag ? 10 : 8;
      if (p + 20 + entries * entry > b.size()) {
        ok = false;
        break;
      }
      for (uint32_t i = 0; i < entries; ++i) {
        seen += flag ? ((b[p + 20 + i * 10 + 8] << 8) | b[p + 20 + i * 10 + 9]) : 1;
      }
      d.sampling = d.sampling || flag;
      p += 20 + entries * entry;
    }
    if (!ok) break;
    d.records += total;
    at = p;
    d.used = at;
  }
  return d;
}

std::vector<uint8_t> Record(const uuid::UUID& rule, const uuid::UUID& bridge, uint64_t t) {
  std::vector<uint8_t> out(40);
  for (int k = 0; k < 16; ++k) {
    out[4 * (k / 4) + 3 - (k % 4)] = rule.bytes()[k];
    out[16 + 4 * (k / 4) + 3 - (k % 4)] = bridge.bytes()[k];
  }
  std::memcpy(out.data() + 32, &t, 8);
  return out;
}

class QuillonSystem : public ::testing::Test {
 protected:
  std::unique_ptr<tests::harness::OvsHarness> ovs;
  std::string relay, logfile;
  context::CancelFunc stop;
  std::future<int> exited;

  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs = std::make_unique<tests::harness::OvsHarness>(tests::harness::OvsHarness::Options{false, false});
    char tmpl[] = "/tmp/quillon-relay-XXXXXX";
    relay = ::mkdtemp(tmpl);
    logfile = relay + ".log";
    internal::log::Init({logfile});
    // The data-path counters are the process's: each run starts from zero.
    internal::ringbuf::ResetStats();
    // The data-path counters are the process's: each run starts from zero.
  }
  void TearDown() override {
    if (stop) stop();
    if (exited.valid()) exited.wait();
    ovs.reset();
    if (!relay.empty()) {
      std::filesystem::remove_all(relay);
      std::filesystem::remove(logfile);
    }
  }
  void Run() {
    Options o;
    o.db.endpoint = ovs->DbEndpoint();
    o.db.reconnect_backoff = 500ms;
    o.reader.dir = relay;
    o.reader.look_period = 200ms;
    o.tick = 300ms;
    auto [ctx, cancel] = context::WithCancel(context::Context::Background());
    stop = cancel;
    exited = std::async(std::launch::async, [ctx = ctx, o] { return Execute(ctx, o); });
  }
  json Transact(const json& ops) {
    json req = json::array({"Open_vSwitch"});
    for (const auto& op : ops) req.push_back(op);
    auto out = json::parse(ovs->OvsdbClient({"transact", ovs->DbEndpoint(), req.dump()}));
    for (const auto& r : out) {
      if (r.is_object() && r.contains("error")) ADD_FAILURE() << out.dump();
    }
    return out;
  }
  json Statistics(const std::string& uuid) {
    auto out = Transact(json::array(
        {{{"op", "select"}, {"table", "LogTimestampExport"}, {"where", json::array({json::array({"_uuid", "==", json::array({"uuid", uuid})})})}, {"columns", {"statistics"}}}}));
    json m = json::object();
    for (const auto& kv : out[0]["rows"][0]["statistics"][1]) m[kv[0].get<std::string>()] = kv[1];
    return m;
  }
  std::string Log() {
    std::ifstream f(logfile);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A writer on the relay FIFO, once the exporter has opened it.
  int Writer(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      int fd = ::open((relay + "/" + name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        return fd;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // The records of the next datagram on `fd` (0 when none comes in 5 s).
  static uint64_t NextDatagramRecords(int fd) {
    std::vector<uint8_t> buf(1 << 17);
    if (!Readable(fd, 5000)) return 0;
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    return n > 0 ? Decode({buf.begin(), buf.begin() + n}).records : 0;
  }
  // Sets the switch's bridge list: one new bridge, or none.
  void SetBridges(bool one) {
    if (one) {
      Transact(json::array({
          {{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"}, {"row", {{"name", "br-flip"}}}},
          {{"op", "update"}, {"table", "Open_vSwitch"}, {"where", json::array()},
           {"row", {{"bridges", json::array({"set", json::array({json::array({"named-uuid", "b"})})})}}}},
      }));
    } else {
      Transact(json::array({{{"op", "update"}, {"table", "Open_vSwitch"}, {"where", json::array()},
                             {"row", {{"bridges", json::array({"set", json::array()})}}}}}));
    }
  }
  // Sends `n` bridge-list changes (one bridge, none, one, ...) down one
  // connection without waiting between them, as fast as the database takes
  // them, and waits for the last answer.
  void FlipBridges(int n) {
    std::string path = ovs->DbEndpoint().substr(std::string("unix:").size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << path;
    std::string out;
    for (int i = 0; i < n; ++i) {
      json ops = json::array({"Open_vSwitch"});
      if (i % 2 == 0) {
        ops.push_back({{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"}, {"row", {{"name", "br-flip"}}}});
        ops.push_back({{"op", "update"}, {"table", "Open_vSwitch"}, {"where", json::array()},
                       {"row", {{"bridges", json::array({"set", json::array({json::array({"named-uuid", "b"})})})}}}});
      } else {
        ops.push_back({{"op", "update"}, {"table", "Open_vSwitch"}, {"where", json::array()},
                       {"row", {{"bridges", json::array({"set", json::array()})}}}});
      }
      out += json{{"method", "transact"}, {"params", ops}, {"id", i}}.dump();
    }
    ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    const std::string last = "\"id\":" + std::to_string(n - 1);
    std::string in;
    char buf[65536];
    while (in.find(last) == std::string::npos && Readable(fd, 10000)) {
      ssize_t m = ::read(fd, buf, sizeof(buf));
      if (m <= 0) break;
      in.append(buf, static_cast<size_t>(m));
    }
    EXPECT_NE(in.find(last), std::string::npos) << "the database did not answer every change";
    EXPECT_EQ(in.find("\"error\":\""), std::string::npos) << in.substr(0, 2000);
    ::close(fd);
  }
  static int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }
  // How many of this process's descriptors are open on a relay file.
  int RelayFilesOpen() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(e.path(), ec);
      if (!ec && target.string().rfind(relay + "/", 0) == 0) ++n;
    }
    return n;
  }
  void Feed(int fd, const uuid::UUID& bridge, int n) {
    auto rule = uuid::UUID::New();
    for (int i = 0; i < n; ++i) {
      auto r = Record(rule, bridge, 1000000000ull + static_cast<uint64_t>(i) * 5000000ull);
      ASSERT_EQ(::write(fd, r.data(), r.size()), 40);
    }
  }
};

json Collector(const std::string& name, const std::string& protocol, const std::string& target, int port, int timeout) {
  return {{"op", "insert"},
          {"table", "LogTimestampExport"},
          {"uuid-name", name},
          {"row", {{"protocol", protocol}, {"target", target}, {"target_port", port}, {"cache_total_packets", 1000}, {"cache_timeout", timeout}}}};
}

TEST_F(QuillonSystem, ExportsToCollectorsWritesStatisticsAndSurvivesADatabaseRestart) {
  Listener udp(SOCK_DGRAM), tcp(SOCK_STREAM);
  int dead_port;
  {
    Listener gone(SOCK_STREAM);
    dead_port = gone.port;
  }
  auto refs = json::array({"set", json::array({json::array({"named-uuid", "dead"}), json::array({"named-uuid", "u"}),
                                               json::array({"named-uuid", "t"})})});
  auto out = Transact(json::array({
      Collector("dead", "tcp", "127.0.0.1", dead_port, 30),
      Collector("u", "udp", "127.0.0.1", udp.port, 30),
      Collector("t", "tcp", "127.0.0.1", tcp.port, 30),
      Collector("host", "udp", "collector.invalid", udp.port, 30),
      {{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"}, {"row", {{"name", "br0"}, {"log_timestamp_export", refs}}}},
      {{"op", "mutate"}, {"table", "Open_vSwitch"}, {"where", json::array()},
       {"mutations", json::array({json::array({"bridges", "insert", json::array({"set", json::array({json::array({"named-uuid", "b"})})})})})}},
  }));
  std::string u_id = out[1]["uuid"][1], t_id = out[2]["uuid"][1], bridge_id = out[4]["uuid"][1];
  ASSERT_EQ(::mkfifo((relay + "/quillrec0").c_str(), 0600), 0);
  Run();

  // The TCP collector gets its connection although the first collector has
  // no listener.
  ASSERT_TRUE(Readable(tcp.fd, 5000)) << Log();
  int conn = ::accept(tcp.fd, nullptr, nullptr);
  int w = Writer("quillrec0");
  ASSERT_GE(w, 0) << Log();
  // Records routed before a collector's sender has started are not queued
  // for it: both senders this test reads from must be up before the feed,
  // or a collector waits for its cache timeout instead of a full cache.
  for (const auto& id : {u_id, t_id}) {
    const std::string started = "\"Sender started\",\"owner\":\"quillon\",\"id\":\"" + id + "\"";
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      up = Log().find(started) != std::string::npos;
      if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << "sender " << id << " never started\n" << Log();
  }
  Feed(w, uuid::UUID::Parse(bridge_id), 1000);

  EXPECT_EQ(NextDatagramRecords(udp.fd), 1000u) << Log();
  std::vector<uint8_t> buf(1 << 17);
  ssize_t n = 0;
  std::vector<uint8_t> stream;
  while (Decode(stream).records < 1000 && Readable(conn, 5000)) {
    ssize_t m = ::recv(conn, buf.data(), buf.size(), 0);
    if (m <= 0) break;
    stream.insert(stream.end(), buf.begin(), buf.begin() + m);
  }
  EXPECT_EQ(Decode(stream).records, 1000u);

  json stats;
  for (int i = 0; i < 50; ++i) {
    stats = Statistics(u_id);
    if (stats.value("reader_total", 0) == 1000 && stats.value("total_sample", 0) == 1000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stats.size(), 14u) << stats.dump();
  EXPECT_EQ(stats.value("reader_total", -1), 1000);
  EXPECT_EQ(stats.value("total_sample_packets_drained", -1), 1);
  EXPECT_EQ(stats.value("total_sample_bytes_drained", -1), 20 + 20 + 8 * 1000);
  EXPECT_EQ(Statistics(t_id).value("reader_total", -1), 1000);

  auto log = Log();
  EXPECT_NE(log.find("\"Failed to create sender\""), std::string::npos) << log;
  EXPECT_NE(log.find("not an IP address"), std::string::npos);

  // The database goes away and comes back; a change made afterwards (the
  // UDP collector's sampling) still reaches the exporter.
  // Records read while it is away are written back once it is there again,
  // with no further record to prompt the write.
  ovs->StopDb();
  Feed(w, uuid::UUID::Parse(bridge_id), 1000);
  std::this_thread::sleep_for(1s);  // several ticks whose writes fail
  ovs->StartDb();
  for (int i = 0; i < 100; ++i) {
    if (Log().find("reconnected to the database") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 100; ++i) {
    if (Statistics(u_id).value("reader_total", 0) == 2000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Statistics(u_id).value("reader_total", 0), 2000) << "what was read during the outage was never written";
  Transact(json::array({{{"op", "update"}, {"table", "LogTimestampExport"},
                         {"where", json::array({json::array({"_uuid", "==", json::array({"uuid", u_id})})})},
                         {"row", {{"sampling", 5}}}}}));
  bool flagged = false;
  for (int round = 0; round < 30 && !flagged; ++round) {
    Feed(w, uuid::UUID::Parse(bridge_id), 1000);
    while (Readable(udp.fd, 300)) {
      n = ::recv(udp.fd, buf.data(), buf.size(), 0);
      flagged = flagged || Decode({buf.begin(), buf.begin() + n}).sampling;
    }
  }
  EXPECT_TRUE(flagged) << "the sampling change never reached the sender\n" << Log();
  for (int i = 0; i < 50; ++i) {
    if (Statistics(u_id).value("reader_total", 0) > 2000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(Statistics(u_id).value("reader_total", 0), 2000) << "no write-back after the restart";
  ::close(conn);

  // A stop with a collector still unreachable ends within a second.
  auto t0 = std::chrono::steady_clock::now();
  stop();
  ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exited.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_NE(Log().find("quillon stopped"), std::string::npos);
  ::close(w);
}

TEST_F(QuillonSystem, NoRecordsNoStatisticsAndBridgesGoingAwayStopTheReader) {
  Listener udp(SOCK_DGRAM);
  auto out = Transact(json::array({
      Collector("u", "udp", "127.0.0.1", udp.port, 30),
      {{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"}, {"row", {{"name", "br0"}}}},
      {{"op", "mutate"}, {"table", "Open_vSwitch"}, {"where", json::array()},
       {"mutations", json::array({json::array({"bridges", "insert", json::array({"set", json::array({json::array({"named-uuid", "b"})})})})})}},
  }));
  std::string u_id = out[0]["uuid"][1];
  ASSERT_EQ(::mkfifo((relay + "/quillrec0").c_str(), 0600), 0);
  Run();
  int w = Writer("quillrec0");
  ASSERT_GE(w, 0) << Log();
  std::this_thread::sleep_for(1s);  // several ticks without a record
  EXPECT_TRUE(Statistics(u_id).empty());
  ::close(w);

  // Last bridge gone: the reader stops; back again: a new reader starts.
  Transact(json::array({{{"op", "update"}, {"table", "Open_vSwitch"}, {"where", json::array()},
                         {"row", {{"bridges", json::array({"set", json::array()})}}}}}));
  for (int i = 0; i < 50 && Log().find("Reader stopped") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(Log().find("Reader stopped"), std::string::npos);
  Transact(json::array({
      {{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"}, {"row", {{"name", "br1"}}}},
      {{"op", "mutate"}, {"table", "Open_vSwitch"}, {"where", json::array()},
       {"mutations", json::array({json::array({"bridges", "insert", json::array({"set", json::array({json::array({"named-uuid", "b"})})})})})}},
  }));
  w = Writer("quillrec0");
  EXPECT_GE(w, 0) << "no reader after the bridges came back\n" << Log();
  if (w >= 0) ::close(w);
}

// Bridges coming and going faster than the reader and the router start and
// stop: only the latest state counts, so after the last change (no bridge)
// no task is left waiting and no relay file is held open.
TEST_F(QuillonSystem, BridgeFlipsLeaveNoTasksNorOpenFiles) {
  ASSERT_EQ(::mkfifo((relay + "/quillrec0").c_str(), 0600), 0);
  Run();
  for (int i = 0; i < 100 && Log().find("Event receiver started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  const int baseline = Threads();
  FlipBridges(200);  // ends with no bridge
  int threads = 0, open = 0;
  for (int i = 0; i < 100; ++i) {
    threads = Threads();
    open = RelayFilesOpen();
    if (threads <= baseline && open == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(threads, baseline) << "tasks left behind";
  EXPECT_EQ(open, 0) << "a relay file is still open";
  // And the exporter still follows: a bridge again, a reader again.
  SetBridges(true);
  int w = Writer("quillrec0");
  EXPECT_GE(w, 0) << "no reader after the flips\n" << Log();
  if (w >= 0) ::close(w);
}

// A relay file removed and made again under its name (the datapath
// reloaded) is opened again, and its records are read.
TEST_F(QuillonSystem, RelayFileMadeAgainIsReopened) {
  Listener udp(SOCK_DGRAM);
  auto out = Transact(json::array({
      Collector("u", "udp", "127.0.0.1", udp.port, 30),
      {{"op", "insert"}, {"table", "Bridge"}, {"uuid-name", "b"},
       {"row", {{"name", "br0"}, {"log_timestamp_export", json::array({"named-uuid", "u"})}}}},
      {{"op", "mutate"}, {"table", "Open_vSwitch"}, {"where", json::array()},
       {"mutations", json::array({json::array({"bridges", "insert", json::array({"set", json::array({json::array({"named-uuid", "b"})})})})})}},
  }));
  std::string bridge_id = out[1]["uuid"][1];
  const std::string fifo = relay + "/quillrec0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Run();
  int w = Writer("quillrec0");
  ASSERT_GE(w, 0) << Log();
  ::close(w);
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  w = Writer("quillrec0");
  ASSERT_GE(w, 0) << "the new relay file was never opened\n" << Log();
  for (int i = 0; i < 100 && Log().find("\"Sender started\"") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  Feed(w, uuid::UUID::Parse(bridge_id), 1000);
  EXPECT_EQ(NextDatagramRecords(udp.fd), 1000u) << Log();
  ::close(w);
}

TEST(Quillon, UnreachableDatabaseExitsWithOne) {
  internal::log::Init({"/dev/null"});
  Options o;
  o.db.endpoint = "unix:/nonexistent/db.sock";
  EXPECT_EQ(Execute(context::Context::Background(), o), 1);
}

}  // namespace
}  // namespace corvane::quillon
