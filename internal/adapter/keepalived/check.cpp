/*
 * Runs an external program through posix_spawnp with a time limit, merges its standard output and
 * error into one pipe, and collects its exit status. The keepalived helpers build on that: one
 * tests a configuration file, one keeps the first line of the version output, and one compares how
 * the check judges two probe files in a fresh temporary directory.
 */
#include "internal/adapter/keepalived/check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "pkg/errors/error.h"

extern char** environ;

namespace corvane::adapter::keepalived {

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int fds[2];
  // Both ends close on exec. The child keeps the write end only as its descriptors 1 and 2, which
  // the file actions duplicate.
  if (pipe2(fds, O_CLOEXEC) != 0) throw errors::New(fmt::format("pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end at once, so read returns 0 when the child and anything sharing
  // its output have exited.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw errors::New(fmt::format("run {}: {}", argv[0], std::strerror(rc)));
  }
  CommandResult res;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Poll waits no longer than the time left. When that runs out, the child is killed; it did not
    // exit normally, so its status becomes -1.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    res.output.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return res;
}

CommandResult CheckConfigFile(const std::string& keepalived, const std::string& main_file) {
  return RunCommand({keepalived, "-t", "-l", "-f", main_file}, std::chrono::seconds(30));
}

std::string KeepalivedVersion(const std::string& keepalived) {
  try {
    auto r = RunCommand({keepalived, "--version"}, std::chrono::seconds(10));
    auto nl = r.output.find('\n');
    // Without a newline, find gives npos and substr keeps the whole output. A program that cannot
    // be started gives the empty string.
    return r.output.substr(0, nl);
  } catch (const errors::Error&) {
    return "";
  }
}

namespace {
int checkInstance(const std::string& keepalived, const std::filesystem::path& dir, bool with_word) {
  auto file = dir / "probe.conf";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // keepalived reads the file.
  std::ofstream(file, std::ios::trunc) << "global_defs {\n    dynamic_interfaces\n    vrrp_version 3\n}\n"
                                       << "vrrp_instance probe {\n    state BACKUP\n    interface corvprobe0\n"
                                       << "    use_vmac probe" << (with_word ? " netlink_notify_msg" : "") << "\n"
                                       << "    virtual_router_id 1\n    priority 100\n    virtual_ipaddress {\n        192.0.2.1\n    }\n}\n";
  return CheckConfigFile(keepalived, file.string()).status;
}
}  // namespace

bool AcceptsNetlinkNotifyMsg(const std::string& keepalived) {
  char tmpl[] = "/tmp/corvane-keepalived-probe.XXXXXX";
  if (!mkdtemp(tmpl)) return true;  // mkdtemp makes it 0700: nobody else writes the probe
  std::filesystem::path dir(tmpl);
  bool accepted = true;
  try {
    // The second check runs only when the first refused. Any other outcome, or a failure to start
    // keepalived, keeps true.
    if (checkInstance(keepalived, dir, true) != 0 && checkInstance(keepalived, dir, false) == 0) accepted = false;
  } catch (const errors::Error&) {
    accepted = true;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return accepted;
}

}  // namespace corvane::adapter::keepalived
