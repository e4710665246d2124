// udev look-ups of a veth made by the test. The test runs in a child process
// with its own network and mount namespaces: sysfs is mounted afresh there
// (so the veth is visible) and /run/udev/data is a private tmpfs, in which a
// database entry for the veth can be written without touching the host.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "internal/adapter/udev/udev.h"

namespace corvane::adapter::udev {
namespace {

// Runs `body` in a forked child; a non-empty return is a failure message.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    try {
      msg = body();
    } catch (const std::exception& e) {
      msg = std::string("exception: ") + e.what();
    }
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st)) return "child died";
  return out;
}

std::string Isolate() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making mounts private failed";
  if (std::system("ip link add vu0 type veth peer name vu1") != 0) return "veth failed";
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return "sysfs mount failed";
  std::filesystem::create_directories("/run/udev/data");
  if (::mount("tmpfs", "/run/udev/data", "tmpfs", 0, nullptr) != 0) return "tmpfs mount failed";
  return "";
}

int IfIndex(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/ifindex");
  int i = 0;
  in >> i;
  return i;
}

TEST(UdevSystemTest, VethProperties) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
  if (!std::filesystem::exists("/usr/sbin/ip")) GTEST_SKIP() << "/usr/sbin/ip is not installed";
  std::string failure = InChild([]() -> std::string {
    if (auto e = Isolate(); !e.empty()) return e;
    DeviceProps p = GetInterface("vu0");
    if (p.Model != "Unknown" || p.Vendor != "Unknown") return "no entry: " + p.Model + "/" + p.Vendor;
    try {
      GetInterface("nosuch0");
      return "no error for a missing device";
    } catch (const errors::Error& e) {
      if (e.Message() != "device nosuch0 not found") return "missing device: " + e.Message();
    }
    // Names the kernel would never give a device: refused, never cut at a
    // NUL or followed out of /sys/class/net.
    for (const std::string& bad : {std::string("vu0\0x", 5), std::string("../vu0"), std::string("vu0 x"),
                                   std::string("0123456789abcdef"), std::string()}) {
      try {
        p = GetInterface(bad);
        return "accepted " + fmt::format("{:?}", bad) + ": " + p.Model;
      } catch (const errors::Error& e) {
        if (e.Message() != fmt::format("invalid interface name: {:?}", bad)) return "bad name: " + e.Message();
      }
    }
    std::ofstream(fmt::format("/run/udev/data/n{}", IfIndex("vu1")))
        << "I:1\nE:ID_MODEL_FROM_DATABASE=Ethernet Controller X\nE:ID_VENDOR_FROM_DATABASE=Example Corp\n"
           "E:ID_NET_NAME=vu1\n";
    p = GetInterface("vu1");
    if (p.Model != "Ethernet Controller X" || p.Vendor != "Example Corp") return "entry: " + p.Model + "/" + p.Vendor;
    std::ofstream(fmt::format("/run/udev/data/n{}", IfIndex("vu0"))) << "I:1\nE:ID_MODEL_FROM_DATABASE=\n";
    p = GetInterface("vu0");
    if (p.Model != "Unknown" || p.Vendor != "Unknown") return "empty entry: " + p.Model + "/" + p.Vendor;
    return "";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace corvane::adapter::udev
