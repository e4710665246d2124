// A private network namespace for a test: the calling thread (and the
// commands it runs) move into a new namespace, and back when the scope ends,
// so links made there vanish with it whatever the test does.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane::testing {

class NetnsScope {
 public:
  NetnsScope() {
    if (::geteuid() != 0) {
      reason_ = "needs root to make a network namespace";
      return;
    }
    if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0) {
      reason_ = "iproute2 (ip) is not installed";
      return;
    }
    orig_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (orig_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      reason_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
      broken_ = true;
      return;
    }
    ok_ = true;
  }
  ~NetnsScope() {
    if (ok_) (void)::setns(orig_, CLONE_NEWNET);
    if (orig_ >= 0) ::close(orig_);
  }
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;

  bool ok() const { return ok_; }
  // Root with iproute2, yet no namespace: the test fails rather than skips.
  bool broken() const { return broken_; }
  const std::string& reason() const { return reason_; }

 private:
  int orig_ = -1;
  bool ok_ = false;
  std::string reason_;
  bool broken_ = false;
};

// Runs a shell command; true when it exits with 0.
inline bool Sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace corvane::testing
