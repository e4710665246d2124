// A private system bus with the service-manager stand-in on it, for tests.
//
// Start() makes a temporary directory, writes the given unit files, starts a
// dbus-daemon listening there and the stand-in on that bus, and waits until
// the stand-in owns its name. The destructor stops both and removes the
// directory, also when a test failed half way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tests::harness {

class SystemdStandin {
 public:
  using Units = std::map<std::string, std::string>;  // file name -> contents

  // Null with `why` filled when the bus or the stand-in cannot be started.
  // A test skips only when dbus-daemon is not installed (DbusDaemonInstalled);
  // installed but not coming up is a failure.
  static std::unique_ptr<SystemdStandin> Start(const Units& units, std::string* why);
  static bool DbusDaemonInstalled();
  ~SystemdStandin();
  SystemdStandin(const SystemdStandin&) = delete;
  SystemdStandin& operator=(const SystemdStandin&) = delete;

  // "unix:path=<dir>/system_bus_socket"
  const std::string& Address() const { return address_; }
  const std::string& Dir() const { return dir_; }
  // Points this process's system bus (DBUS_SYSTEM_BUS_ADDRESS) at the bus.
  void ExportAddress() const;

  // Fault injection through the stand-in's control interface.
  void Fail(const std::string& unit);
  void Kill(const std::string& unit, int sig);
  void SetNextJobResult(const std::string& unit, const std::string& word);
  void SetJobDelay(const std::string& unit, uint64_t usec);

  // Reads for assertions, over a connection of the harness's own.
  std::string ActiveState(const std::string& unit);
  uint32_t MainPID(const std::string& unit);
  uint64_t ActiveEnterTimestamp(const std::string& unit);

 private:
  SystemdStandin() = default;
  void Call(const char* member, const char* types, ...);
  std::string UnitPath(const std::string& unit) const;

  std::string dir_;
  std::string address_;
  pid_t daemon_pid_ = -1;
  pid_t standin_pid_ = -1;
};

// Spawns `argv` with its output appended to `log`; the child dies with us.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& log);
// SIGTERM, then SIGKILL after `grace_ms`; reaps the child.
void StopChild(pid_t pid, int grace_ms);

}  // namespace corvane::tests::harness
