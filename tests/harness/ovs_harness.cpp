/*
 * Runs child programs for tests and drives a private Open vSwitch through the shell script
 * ovs_harness.sh. RunCommand forks, execs with the merged environment, drains stdout and stderr
 * together with poll until both close, then reaps the child. The constructor creates a short run
 * directory and runs the script's "start" step; the destructor runs "stop" and deletes the
 * directory. The tool wrappers add the tool name and its target and pass Env(), so every tool uses
 * this switch's directory. SkipReason runs the script's "check" step once per process and caches
 * what it finds.
 */
#include "tests/harness/ovs_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "pkg/errors/error.h"

extern char** environ;

namespace corvane::tests::harness {
namespace {

std::string ScriptPath() { return std::string(CORVANE_SOURCE_DIR) + "/tests/harness/ovs_harness.sh"; }

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  if (argv.empty()) throw errors::New("RunCommand: empty command");
  // Close-on-exec on every end: a daemon that the command leaves running
  // must not hold the write ends, or reading to the end would never finish.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw errors::Errorf("pipe: {}", std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw errors::Errorf("pipe: {}", std::strerror(errno));
  }

  // Everything the child needs is built before fork: only async-signal-safe
  // calls may follow it in a threaded test.
  std::vector<std::string> env_strings;
  // An inherited entry is dropped when an extra entry has the same "KEY=" prefix. For example,
  // extra "CORVANE_X=y" removes an inherited "CORVANE_X=old", and the new value is appended below.
  // An extra entry without '=' overrides nothing but is still appended.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& x : extra_env) {
      auto eq = x.find('=');
      if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) {
        overridden = true;
        break;
      }
    }
    if (!overridden) env_strings.emplace_back(entry);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execvpe takes non-const char*, so the pointers come from a local copy of argv.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw errors::Errorf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Stdin becomes /dev/null so that the child cannot wait on the test's terminal. If the open
    // fails, the child keeps the inherited stdin.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  CommandResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the reading, and the result keeps the output read so far.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too. The read then returns 0 and that stream is closed. EINTR
      // leaves the stream open for the next poll.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is folded into one number: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child exits 127 when execvpe fails, and then it writes nothing. That is how
  // "/nonexistent/program" gets a message.
  if (result.status == 127 && result.err.empty()) result.err = argv[0] + ": cannot be run";
  return result;
}

std::optional<std::string> OvsHarness::SkipReason() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  // Concurrent first callers wait on the same check. Its answer then holds for the rest of the
  // process.
  std::call_once(once, [] {
    auto r = RunCommand({"bash", ScriptPath(), "check"});
    if (r.status != 0) reason = r.err.empty() ? "ovs harness cannot run" : r.err;
  });
  return reason;
}

OvsHarness::OvsHarness(Options options) : options_(options) {
  // Unix socket paths are limited to 107 bytes: keep the directory short.
  std::string base = "/tmp/corvane-ovs.XXXXXX";
  // mkdtemp fills in the XXXXXX of base in place and creates the directory.
  if (::mkdtemp(base.data()) == nullptr) throw errors::Errorf("mkdtemp: {}", std::strerror(errno));
  dir_ = base;
  try {
    // A failed start may leave some daemons running. No destructor runs for an object that is only
    // partly constructed, so this block stops them and removes the directory before the original
    // error is rethrown.
    Script("start");
  } catch (...) {
    RunCommand({"bash", ScriptPath(), "stop", dir_});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

OvsHarness::~OvsHarness() {
  RunCommand({"bash", ScriptPath(), "stop", dir_});
  // Setting CORVANE_KEEP_OVS_DIR keeps the directory, with its logs and database, after the
  // daemons stop.
  if (std::getenv("CORVANE_KEEP_OVS_DIR") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// Every OVS_* location points at the one run directory, so the tools never fall back to the host's
// default paths.
std::vector<std::string> OvsHarness::Env() const {
  return {"OVS_RUNDIR=" + dir_,     "OVS_DBDIR=" + dir_,    "OVS_LOGDIR=" + dir_,
          "OVS_SYSCONFDIR=" + dir_, "OVS_PKGDATADIR=" + dir_, "OVS_SCRIPTDIR=" + dir_};
}

// Each option reaches the script as an environment entry whose value is "1" or empty.
void OvsHarness::Script(const std::string& command) const {
  // The owner pid lets the harness stop the daemons should this test
  // process die before its destructor runs (a crash, a CTest time-out).
  auto r = RunCommand({"bash", ScriptPath(), command, dir_},
                      {"OVS_HARNESS_OWNER=" + std::to_string(::getpid()),
                       std::string("OVS_HARNESS_NO_SWITCH=") + (options_.switch_daemon ? "" : "1"),
                       std::string("OVS_HARNESS_ALL_ROOT=") + (options_.all_tables_root ? "1" : ""),
                       std::string("OVS_HARNESS_KERNEL_LINKS=") + (options_.kernel_links ? "1" : "")});
  if (r.status != 0) throw errors::Errorf("ovs harness {} failed: {}", command, r.err);
}

std::string OvsHarness::Checked(std::vector<std::string> argv) const {
  auto r = RunCommand(argv, Env());
  // The message names the tool and its first argument. For example, Appctl gives "ovs-appctl -t
  // failed (2): …".
  if (r.status != 0) throw errors::Errorf("{} {} failed ({}): {}", argv[0], argv.size() > 1 ? argv[1] : "",
                                          r.status, r.err);
  return r.out;
}

CommandResult OvsHarness::TryVsctl(const std::vector<std::string>& args) const {
  // A fixed --timeout=20 keeps ovs-vsctl from waiting without end on a database that is down.
  std::vector<std::string> argv = {"ovs-vsctl", "--db=" + DbEndpoint(), "--timeout=20"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, Env());
}

std::string OvsHarness::Vsctl(const std::vector<std::string>& args) const {
  auto r = TryVsctl(args);
  if (r.status != 0) throw errors::Errorf("ovs-vsctl failed ({}): {}", r.status, r.err);
  return r.out;
}

std::string OvsHarness::OvsdbClient(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ovsdb-client"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Checked(argv);
}

std::string OvsHarness::Appctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ovs-appctl", "-t", dir_ + "/ovs-vswitchd.ctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Checked(argv);
}

// Each of these steps is one script subcommand run on this directory, and each throws on a
// non-zero exit.
void OvsHarness::StopDb() { Script("stop-db"); }
void OvsHarness::StartDb() { Script("start-db"); }
void OvsHarness::KillSwitch() { Script("kill-switch"); }
void OvsHarness::StartSwitch() { Script("start-switch"); }

}  // namespace corvane::tests::harness
