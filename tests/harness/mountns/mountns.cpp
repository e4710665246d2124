/*
 * Runs a caller's function in a forked child that unshares its mount namespace and makes every
 * mount under / private, then sends a one-byte tag and the function's text back through a pipe.
 * The parent reads to end of file, reaps the child and turns the tag into a result: 'O' means the
 * function returned, 'E' that it threw, 'S' that the namespace could not be set up. The mount and
 * shell helpers are meant to be called inside that function.
 */
#include "tests/harness/mountns/mountns.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace corvane::tests::harness {

namespace {

// Retries on EINTR until the whole string is written; any other write error stops quietly.
void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += size_t(n);
  }
}

}  // namespace

std::optional<MountNsResult> RunInMountNamespace(const std::function<std::string()>& fn, std::string* why) {
  if (::geteuid() != 0) {
    if (why) *why = "needs root for a mount namespace";
    return std::nullopt;
  }
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // Starts as 'E' so a throw keeps it; only a normal return sets 'O'.
    char tag = 'E';
    // Making the tree private after unshare stops later binds from propagating back to the host.
    if (::unshare(CLONE_NEWNS) != 0) {
      tag = 'S';
      out = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      tag = 'S';
      out = std::string("make / private: ") + std::strerror(errno);
    } else {
      try {
        out = fn();
        tag = 'O';
      } catch (const std::exception& e) {
        out = e.what();
      } catch (...) {
        out = "unknown exception";
      }
    }
    // Uses _exit so the child skips the parent's exit handlers and stdio flushes.
    WriteAll(fds[1], std::string(1, tag) + out);
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string data;
  char buf[4096];
  // End of file arrives only once the child closes its end, since the parent closed its own copy
  // above.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An empty pipe means the child ended before writing.
  if (data.empty()) return MountNsResult{false, "child died without a result"};
  // As root the namespace must come up: a refusal is the test's failure,
  // not a reason to skip it.
  if (data[0] == 'S') return MountNsResult{false, data.substr(1)};
  // "Ohello" gives {true, "hello"}; "Eboom" gives {false, "boom"}.
  return MountNsResult{data[0] == 'O', data.substr(1)};
}

void BindMount(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("bind " + source + " over " + target + ": " + std::strerror(errno));
  }
}

void MountTmpfs(const std::string& target, size_t bytes) {
  // For example, 1048576 bytes gives "size=1048576,mode=0755".
  std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
    throw std::runtime_error("tmpfs at " + target + ": " + std::strerror(errno));
  }
}

std::string Shell(const std::string& command, int* status) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + command + ": " + std::strerror(errno));
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  // A command killed by a signal reports -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace corvane::tests::harness
