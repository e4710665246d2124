// Real BIRD daemons for system tests: each in a network namespace of its own,
// joined by one veth pair, with its control socket, configuration and pid
// file in a temporary directory. Everything is removed when the object goes,
// also after a failed assertion.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::adapter::bird::testing {

// Runs a shell command; its standard output, and the exit status in *status.
inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  int st = ::pclose(f);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::optional<std::string> MissingForBird() {
  if (::geteuid() != 0) return "needs root for network namespaces";
  for (const char* p : {"/usr/sbin/bird", "/usr/sbin/birdc", "/usr/sbin/ip"}) {
    if (!std::filesystem::exists(p)) return fmt::format("{} is not installed", p);
  }
  return std::nullopt;
}

#define CORVANE_REQUIRE_BIRD()                                                   \
  do {                                                                           \
    if (auto missing = ::corvane::adapter::bird::testing::MissingForBird()) { \
      GTEST_SKIP() << *missing;                                                  \
    }                                                                            \
  } while (0)

class BirdPair {
 public:
  // Namespaces "a" (10.99.0.1 on veth "va") and "b" (10.99.0.2 on "vb").
  BirdPair() {
    static std::atomic<int> seq{0};
    char tmpl[] = "/tmp/corvane-bird.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string id = fmt::format("{}{}", ::getpid(), seq++);
    ns_[0] = "corvba" + id;
    ns_[1] = "corvbb" + id;
    Must(fmt::format("ip netns add {} && ip netns add {}", ns_[0], ns_[1]));
    Must(fmt::format("ip link add va netns {} type veth peer name vb netns {}", ns_[0], ns_[1]));
    for (int i = 0; i < 2; ++i) {
      Must(fmt::format("ip -n {0} addr add 10.99.0.{1}/24 dev v{2} && ip -n {0} link set v{2} up && "
                       "ip -n {0} link set lo up",
                       ns_[i], i + 1, i == 0 ? 'a' : 'b'));
    }
  }
  ~BirdPair() {
    for (int i = 0; i < 2; ++i) {
      std::ifstream pid(Path(i, "bird.pid"));
      int p = 0;
      if (pid >> p && p > 0) ::kill(p, SIGTERM);
    }
    Sh(fmt::format("ip netns del {}; ip netns del {}", ns_[0], ns_[1]));
    std::filesystem::remove_all(dir_);
  }

  std::string Path(int side, const std::string& name) const {
    return fmt::format("{}/{}-{}", dir_, side == 0 ? 'a' : 'b', name);
  }
  std::string Socket(int side) const { return Path(side, "bird.ctl"); }
  std::string Config(int side) const { return Path(side, "bird.conf"); }
  const std::string& Netns(int side) const { return ns_[side]; }

  // Writes the configuration and starts BIRD; returns once its socket answers.
  void Start(int side, const std::string& config) {
    std::ofstream(Config(side)) << config;
    Must(fmt::format("ip netns exec {} /usr/sbin/bird -c {} -s {} -P {}", ns_[side], Config(side), Socket(side),
                     Path(side, "bird.pid")));
    for (int i = 0; i < 100; ++i) {
      int st = 0;
      Sh(fmt::format("/usr/sbin/birdc -s {} show status", Socket(side)), &st);
      if (st == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "BIRD did not answer on " << Socket(side);
  }

  std::string Birdc(int side, const std::string& command) const {
    return Sh(fmt::format("/usr/sbin/birdc -s {} {}", Socket(side), command));
  }

  // Polls birdc until its output holds `text` (or about `seconds` pass).
  bool WaitFor(int side, const std::string& command, const std::string& text, int seconds = 30) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Birdc(side, command).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  void Must(const std::string& cmd) {
    int st = 0;
    std::string out = Sh(cmd, &st);
    if (st != 0) ADD_FAILURE() << cmd << ": " << out;
  }
  std::string dir_;
  std::string ns_[2];
};

}  // namespace corvane::adapter::bird::testing
