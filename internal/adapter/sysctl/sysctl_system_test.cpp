// Both settings on a veth inside a network namespace made by the test: the
// kernel's own /proc/sys files are written and read back.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"
#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"

namespace corvane::adapter::sysctl {
namespace {

// The shell's exit code, or -1 when it did not exit normally.
int Shell(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Root only. It builds a veth pair in a fresh namespace, switches this thread into it, writes both
// settings and reads the kernel's files back. Refused names must leave all and default unchanged.
TEST(SysctlSystemTest, SettingsOnAVethInANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  if (!std::filesystem::exists("/usr/sbin/ip")) GTEST_SKIP() << "/usr/sbin/ip is not installed";
  static std::atomic<int> seq{0};
  // The pid and a counter keep namespace names apart across processes and repeated runs.
  std::string ns = fmt::format("corvs{}{}", ::getpid(), seq++);
  ASSERT_EQ(Shell(fmt::format("ip netns add {} && ip -n {} link add vs0 type veth peer name vs1", ns, ns)), 0);
  // Deletes the namespace on every exit from the test, including a failed ASSERT.
  struct Cleanup {
    std::string ns;
    ~Cleanup() { Shell(fmt::format("ip netns del {}", ns)); }
  } cleanup{ns};

  // This thread's own namespace is kept open so the thread can switch back at the end.
  int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves only the calling thread, which is why thread-self was opened above.
  ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
  const std::string v6 = "/proc/sys/net/ipv6/conf/";
  const std::string v4 = "/proc/sys/net/ipv4/conf/";
  // Read before any write, so the checks below can show the bad names changed nothing.
  std::string all_before = Read(v6 + "all/disable_ipv6");
  std::string default_before = Read(v6 + "default/disable_ipv6");

  net::ipv6::conf::Set("vs0", net::ipv6::conf::DisableIPv6(), net::ipv6::conf::DisableIPv6On());
  // The kernel's file reads back with a trailing newline, though only the digit was written.
  EXPECT_EQ(Read(v6 + "vs0/disable_ipv6"), "1\n");
  // The peer is a separate interface and keeps its own value.
  EXPECT_EQ(Read(v6 + "vs1/disable_ipv6"), "0\n");
  net::ipv4::conf::Set("vs1", net::ipv4::conf::ArpAnnounce(), net::ipv4::conf::ArpAnnounceStrict());
  EXPECT_EQ(Read(v4 + "vs1/arp_announce"), "2\n");
  for (std::string_view bad : {"all", "default", "..", "vs0/../all", "0123456789abcdef"}) {
    EXPECT_THROW(net::ipv6::conf::Set(bad, net::ipv6::conf::DisableIPv6(), net::ipv6::conf::DisableIPv6On()),
                 errors::Error)
        << bad;
  }
  EXPECT_EQ(Read(v6 + "all/disable_ipv6"), all_before);
  EXPECT_EQ(Read(v6 + "default/disable_ipv6"), default_before);
  // No such interface means no directory, so the open fails.
  EXPECT_THROW(net::ipv6::conf::Set("nosuch0", net::ipv6::conf::DisableIPv6(), net::ipv6::conf::DisableIPv6On()),
               errors::Error);

  // Returns the thread to its own namespace before the descriptors are closed.
  ASSERT_EQ(::setns(self, CLONE_NEWNET), 0);
  ::close(self);
  ::close(target);
}

}  // namespace
}  // namespace corvane::adapter::sysctl
