// Helpers of the exporter's side-by-side benchmark.
//   quillon_bench_tool collect PORT MODE WANT IDLE_MS
//       receives UDP datagrams on 127.0.0.1:PORT until WANT records arrived
//       or nothing came for IDLE_MS; MODE "samples" counts the records of
//       decoded samples, "raw" counts 40-byte datagrams; prints
//       "records=<n> last=<wall-clock time of the last datagram, s>".
//   quillon_bench_tool feed BRIDGE_UUID TOTAL FIFO...
//       writes TOTAL 40-byte records spread evenly over the FIFOs (one
//       writer thread each, whole records per write).
//   quillon_bench_tool steps PORT MODE BRIDGE_UUID MIN_SHARE RATES FIFO...
//       a stepped feed: for each rate of the comma-separated RATES
//       (records/s), feeds max(80000, rate) records (a multiple of 8000, a
//       whole number of the exporter's samples) at that pace over the FIFOs
//       (kept open between steps) while counting what arrives on PORT; prints
//       one line a step ("step rate=.. fed=.. delivered=.. dropped=..
//       delivered_rate=..") and stops after the first step that delivers
//       less than MIN_SHARE of its records; the last line is
//       "lossless=<delivered_rate of the last step that met MIN_SHARE>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pkg/uuid/uuid.h"

namespace {

uint64_t SampleRecords(const uint8_t* b, size_t n) {
  uint64_t records = 0;
  size_t at = 0;
  while (at + 20 <= n) {
    uint32_t total = (b[at + 16] << 24) | (b[at + 17] << 16) | (b[at + 18] << 8) | b[at + 19];
    records += total;
    size_t p = at + 20;
    uint32_t seen = 0;
    while (seen < total && p + 20 <= n) {
      bool flag = b[p + 16] & 0x80;
      uint32_t entries = ((b[p + 16] & 0x7f) << 24) | (b[p + 17] << 16) | (b[p + 18] << 8) | b[p + 19];
      for (uint32_t i = 0; i < entries; ++i) seen += flag ? ((b[p + 28 + i * 10] << 8) | b[p + 29 + i * 10]) : 1;
      p += 20 + entries * (flag ? 10 : 8);
    }
    at = p;
  }
  return records;
}

int Collect(int port, const std::string& mode, uint64_t want, int idle_ms) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int size = 64 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<uint8_t> buf(1 << 17);
  uint64_t records = 0;
  std::chrono::system_clock::time_point last;
  bool any = false;
  while (records < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, any ? idle_ms : 600000) <= 0) break;
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) continue;
    last = std::chrono::system_clock::now();
    any = true;
    records += mode == "raw" ? (n == 40 ? 1 : 0) : SampleRecords(buf.data(), static_cast<size_t>(n));
  }
  std::printf("records=%llu last=%.6f\n", static_cast<unsigned long long>(records),
              any ? std::chrono::duration<double>(last.time_since_epoch()).count() : 0.0);
  return 0;
}

int Feed(const std::string& bridge_text, uint64_t total, std::vector<std::string> fifos) {
  auto bridge = corvane::uuid::UUID::Parse(bridge_text);
  std::vector<std::thread> threads;
  for (size_t f = 0; f < fifos.size(); ++f) {
    uint64_t share = total / fifos.size() + (f < total % fifos.size() ? 1 : 0);
    threads.emplace_back([&, f, share] {
      int fd = ::open(fifos[f].c_str(), O_WRONLY);
      if (fd < 0) {
        std::perror(fifos[f].c_str());
        return;
      }
      auto rule = corvane::uuid::UUID::New();
      constexpr size_t kBatch = 100;  // 4000 bytes: one atomic pipe write
      std::vector<uint8_t> buf(40 * kBatch);
      uint64_t t = 1000000000ull * (f + 1);
      for (uint64_t done = 0; done < share;) {
        size_t n = std::min<uint64_t>(kBatch, share - done);
        for (size_t i = 0; i < n; ++i) {
          uint8_t* r = buf.data() + 40 * i;
          for (int k = 0; k < 16; ++k) {
            r[4 * (k / 4) + 3 - (k % 4)] = rule.bytes()[k];
            r[16 + 4 * (k / 4) + 3 - (k % 4)] = bridge.bytes()[k];
          }
          t += 1000;
          std::memcpy(r + 32, &t, 8);
        }
        if (::write(fd, buf.data(), 40 * n) != static_cast<ssize_t>(40 * n)) break;
        done += n;
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  return 0;
}

// Counts the records arriving on one socket, step by step.
struct Counter {
  int fd = -1;
  std::string mode;
  std::atomic<uint64_t> records{0};
  std::atomic<int64_t> last_ns{0};  // steady clock of the last datagram
  std::atomic<bool> stop{false};
  void Run() {
    std::vector<uint8_t> buf(1 << 17);
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      records += mode == "raw" ? (n == 40 ? 1 : 0) : SampleRecords(buf.data(), static_cast<size_t>(n));
      last_ns = std::chrono::steady_clock::now().time_since_epoch().count();
    }
  }
};

void FillRecord(uint8_t* r, const corvane::uuid::UUID& rule, const corvane::uuid::UUID& bridge, uint64_t t) {
  for (int k = 0; k < 16; ++k) {
    r[4 * (k / 4) + 3 - (k % 4)] = rule.bytes()[k];
    r[16 + 4 * (k / 4) + 3 - (k % 4)] = bridge.bytes()[k];
  }
  std::memcpy(r + 32, &t, 8);
}

int Steps(int port, const std::string& mode, const std::string& bridge_text, double min_share, const std::string& rates,
          const std::vector<std::string>& fifos) {
  auto bridge = corvane::uuid::UUID::Parse(bridge_text);
  Counter c;
  c.mode = mode;
  c.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int size = 64 << 20;
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("bind");
    return 1;
  }
  std::thread counter([&] { c.Run(); });
  std::vector<int> fds;
  for (const auto& f : fifos) {
    int fd = ::open(f.c_str(), O_WRONLY);
    if (fd < 0) {
      std::perror(f.c_str());
      return 1;
    }
    fds.push_back(fd);
  }
  double lossless = 0;
  uint64_t t = 1000000000ull;
  for (size_t at = 0; at < rates.size();) {
    size_t comma = rates.find(',', at);
    if (comma == std::string::npos) comma = rates.size();
    const double rate = std::stod(rates.substr(at, comma - at));
    at = comma + 1;
    const uint64_t total = (std::max<uint64_t>(80000, static_cast<uint64_t>(rate)) + 7999) / 8000 * 8000;
    c.records = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (size_t f = 0; f < fds.size(); ++f) {
      uint64_t share = total / fds.size() + (f < total % fds.size() ? 1 : 0);
      writers.emplace_back([&, f, share, base = t + f * 4000000000ull] {
        auto rule = corvane::uuid::UUID::New();
        const double per_s = rate / static_cast<double>(fds.size());
        constexpr size_t kBatch = 100;  // 4000 bytes: one atomic pipe write
        std::vector<uint8_t> buf(40 * kBatch);
        uint64_t ts = base;
        for (uint64_t done = 0; done < share;) {
          double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * per_s;
          if (static_cast<double>(done) >= due) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
          }
          size_t n = std::min<uint64_t>({kBatch, share - done, static_cast<uint64_t>(due - done) + 1});
          for (size_t i = 0; i < n; ++i) FillRecord(buf.data() + 40 * i, rule, bridge, ts += 1000);
          if (::write(fds[f], buf.data(), 40 * n) != static_cast<ssize_t>(40 * n)) break;
          done += n;
        }
      });
    }
    for (auto& w : writers) w.join();
    t += 16000000000ull;
    const auto fed_at = std::chrono::steady_clock::now();
    // Wait until everything arrived, or nothing more came for a second.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.records >= total) break;
      auto quiet = std::chrono::steady_clock::now().time_since_epoch().count() - std::max<int64_t>(c.last_ns, fed_at.time_since_epoch().count());
      if (quiet > 1000000000) break;
    }
    const uint64_t got = c.records;
    const double fed = total / std::chrono::duration<double>(fed_at - start).count();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::duration(c.last_ns.load()) -
                                                      start.time_since_epoch()).count();
    const double delivered_rate = took > 0 ? static_cast<double>(got) / took : 0;
    std::printf("step rate=%.0f records=%llu fed=%.0f/s delivered=%llu dropped=%lld delivered_rate=%.0f/s\n", rate,
                static_cast<unsigned long long>(total), fed, static_cast<unsigned long long>(got),
                static_cast<long long>(total) - static_cast<long long>(got), delivered_rate);
    std::fflush(stdout);
    if (static_cast<double>(got) < min_share * static_cast<double>(total)) break;
    lossless = std::max(lossless, delivered_rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (int fd : fds) ::close(fd);
  c.stop = true;
  counter.join();
  std::printf("lossless=%.0f\n", lossless);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "collect") return Collect(std::stoi(a[1]), a[2], std::stoull(a[3]), 3000);
  if (a.size() == 5 && a[0] == "collect") return Collect(std::stoi(a[1]), a[2], std::stoull(a[3]), std::stoi(a[4]));
  if (a.size() >= 4 && a[0] == "feed") return Feed(a[1], std::stoull(a[2]), {a.begin() + 3, a.end()});
  if (a.size() >= 7 && a[0] == "steps") {
    return Steps(std::stoi(a[1]), a[2], a[3], std::stod(a[4]), a[5], {a.begin() + 6, a.end()});
  }
  std::fprintf(stderr, "usage: quillon_bench_tool collect PORT samples|raw WANT [IDLE_MS] | feed BRIDGE TOTAL FIFO...\n");
  return 2;
}
