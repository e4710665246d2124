/*
 * Runs a private dbus-daemon and the corvane-systemd-standin program as child processes of a test
 * and talks to them over sd-bus. Start() builds a temporary directory with the unit files, a bus
 * config and a log directory. It spawns the daemon and waits for its socket, then spawns
 * corvane-systemd-standin and waits for its ready file; any failure returns null with a reason.
 * Each fault-injection call and property read opens its own short-lived connection to the recorded
 * address. The destructor stops both children and removes the directory.
 */
#include "tests/harness/dbus_standin/dbus_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::tests::harness {
namespace {

// A custom bus listening only on the socket path that Start() puts in for @SOCKET@. Its policy
// lets any user own any name and send or receive anything, so corvane-systemd-standin can take the
// service manager's well-known name without root.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Polls every 10 ms, so 10000 ms gives 1000 checks. Returns false early once `child` has exited,
// and this waitpid also reaps it, so a crashed daemon fails fast.
bool WaitForPath(const std::string& path, pid_t child, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Searches only these fixed directories, not PATH, and returns the first executable match or an
// empty string.
std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

// The child gets stdin from /dev/null, appends stdout and stderr to `log`, and is killed by
// PR_SET_PDEATHSIG when its parent dies. execv does no PATH search, so argv[0] must be a full
// path. A failed fork returns -1; a failed exec exits the child with 127.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// A pid <= 0, such as the -1 of a child never spawned, is a no-op. Otherwise this polls every 10
// ms for grace_ms (2000 gives 200 polls), then sends SIGKILL and waits without a limit.
void StopChild(pid_t pid, int grace_ms) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < grace_ms / 10; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool SystemdStandin::DbusDaemonInstalled() { return !FindProgram("dbus-daemon").empty(); }

std::unique_ptr<SystemdStandin> SystemdStandin::Start(const Units& units, std::string* why) {
  std::string daemon = FindProgram("dbus-daemon");
  if (daemon.empty()) {
    *why = "dbus-daemon is not installed";
    return nullptr;
  }
  std::string standin = std::string(CORVANE_BINARY_DIR) + "/bin/corvane-systemd-standin";
  if (access(standin.c_str(), X_OK) != 0) {
    *why = "the stand-in was not built: " + standin;
    return nullptr;
  }
  // From here the unique_ptr owns the object, so every early return runs the destructor, which
  // stops whatever was spawned and removes the directory.
  std::unique_ptr<SystemdStandin> s(new SystemdStandin());
  char tmpl[] = "/tmp/corvane-standin-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    *why = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  s->dir_ = tmpl;
  std::filesystem::create_directories(s->dir_ + "/units");
  std::filesystem::create_directories(s->dir_ + "/log");
  for (const auto& [name, text] : units) std::ofstream(s->dir_ + "/units/" + name) << text;
  std::string socket = s->dir_ + "/system_bus_socket";
  std::string config = kBusConfig;
  // 8 is the length of "@SOCKET@".
  config.replace(config.find("@SOCKET@"), 8, socket);
  std::ofstream(s->dir_ + "/bus.conf") << config;
  s->address_ = "unix:path=" + socket;

  // --nofork keeps the daemon as this very child, so its pid can be waited on and signalled.
  s->daemon_pid_ = SpawnLogged({daemon, "--config-file=" + s->dir_ + "/bus.conf", "--nofork", "--nopidfile"},
                               s->dir_ + "/log/dbus-daemon.log");
  if (!WaitForPath(socket, s->daemon_pid_, 10000)) {
    *why = "dbus-daemon did not come up (see " + s->dir_ + "/log/dbus-daemon.log)";
    return nullptr;
  }
  std::string ready = s->dir_ + "/standin.ready";
  // corvane-systemd-standin writes the ready file only after it owns its bus name, so a returned
  // object can be called at once.
  s->standin_pid_ = SpawnLogged({standin, "--address", s->address_, "--unit-dir", s->dir_ + "/units", "--log-dir",
                                 s->dir_ + "/log", "--ready-file", ready},
                                s->dir_ + "/log/standin.log");
  if (!WaitForPath(ready, s->standin_pid_, 10000)) {
    *why = "the stand-in did not come up (see " + s->dir_ + "/log/standin.log)";
    return nullptr;
  }
  return s;
}

SystemdStandin::~SystemdStandin() {
  // Stopped before the daemon, while its bus still exists. Its 8 s grace exceeds the 5 s it may
  // spend stopping its own units.
  StopChild(standin_pid_, 8000);
  StopChild(daemon_pid_, 2000);
  // With CORVANE_KEEP_TEST_DIRS set, the directory and its logs stay for inspection. Removal
  // errors are ignored.
  if (!dir_.empty() && std::getenv("CORVANE_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void SystemdStandin::ExportAddress() const { setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1); }

namespace {
// One client connection per call. The destructor flushes and closes it, and construction throws if
// any step fails.
struct Bus {
  sd_bus* bus = nullptr;
  explicit Bus(const std::string& address) {
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      throw std::runtime_error("harness: cannot connect to " + address);
    }
  }
  ~Bus() { sd_bus_flush_close_unref(bus); }
};
}  // namespace

// Appends the variadic arguments according to the sd-bus signature `types`; for example "si" takes
// a C string, then an int. Waits up to 5000000 µs = 5 s and throws with the remote error message
// on failure.
void SystemdStandin::Call(const char* member, const char* types, ...) {
  Bus b(address_);
  sd_bus_message* m = nullptr;
  sd_bus_message_new_method_call(b.bus, &m, "org.freedesktop.systemd1", "/org/corvane/SystemdStandin1",
                                 "org.corvane.SystemdStandin1", member);
  va_list ap;
  va_start(ap, types);
  sd_bus_message_appendv(m, types, ap);
  va_end(ap);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_call(b.bus, m, 5000000, &err, nullptr);
  sd_bus_message_unref(m);
  std::string text = err.message ? err.message : "";
  sd_bus_error_free(&err);
  if (r < 0) throw std::runtime_error(std::string("harness: ") + member + ": " + text);
}

void SystemdStandin::Fail(const std::string& unit) { Call("Fail", "s", unit.c_str()); }
void SystemdStandin::Kill(const std::string& unit, int sig) { Call("Kill", "si", unit.c_str(), sig); }
void SystemdStandin::SetNextJobResult(const std::string& unit, const std::string& word) {
  Call("SetNextJobResult", "ss", unit.c_str(), word.c_str());
}
void SystemdStandin::SetJobDelay(const std::string& unit, uint64_t usec) {
  Call("SetJobDelay", "st", unit.c_str(), usec);
}

// Escapes the name into one path label, for example "a.service" becomes
// /org/freedesktop/systemd1/unit/a_2eservice, which corvane-systemd-standin decodes.
std::string SystemdStandin::UnitPath(const std::string& unit) const {
  char* p = nullptr;
  sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &p);
  std::string out = p;
  free(p);
  return out;
}

std::string SystemdStandin::ActiveState(const std::string& unit) {
  Bus b(address_);
  char* v = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_string(b.bus, "org.freedesktop.systemd1", UnitPath(unit).c_str(),
                                     "org.freedesktop.systemd1.Unit", "ActiveState", &err, &v);
  sd_bus_error_free(&err);
  if (r < 0) throw std::runtime_error("harness: ActiveState of " + unit);
  std::string out = v;
  free(v);
  return out;
}

uint32_t SystemdStandin::MainPID(const std::string& unit) {
  Bus b(address_);
  uint32_t v = 0;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(b.bus, "org.freedesktop.systemd1", UnitPath(unit).c_str(),
                                      "org.freedesktop.systemd1.Service", "MainPID", &err, 'u', &v);
  sd_bus_error_free(&err);
  if (r < 0) throw std::runtime_error("harness: MainPID of " + unit);
  return v;
}

// Wall-clock microseconds of the unit's last activation, or 0 if it never became active.
uint64_t SystemdStandin::ActiveEnterTimestamp(const std::string& unit) {
  Bus b(address_);
  uint64_t v = 0;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(b.bus, "org.freedesktop.systemd1", UnitPath(unit).c_str(),
                                      "org.freedesktop.systemd1.Unit", "ActiveEnterTimestamp", &err, 't', &v);
  sd_bus_error_free(&err);
  if (r < 0) throw std::runtime_error("harness: ActiveEnterTimestamp of " + unit);
  return v;
}

}  // namespace corvane::tests::harness
