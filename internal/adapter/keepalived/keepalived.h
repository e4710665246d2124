// The keepalived manager: the engine's only way to change keepalived. It
// owns the main file and one included file per VRRP instance, drives the
// keepalived unit through the supervisor's ServiceManager and asks the
// running daemon for its JSON and statistics dumps (dump.h).
//
// Nothing is cached: every operation reads the main file and every file its
// include lines match. One reader-writer lock covers all file and unit
// work; the ServiceManager's own lock is taken inside it.
//
// The package-wide client (SetClient/GetClient) and the package-level
// functions forward to the installed manager.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/adapter/keepalived/dump.h"
#include "internal/adapter/keepalived/errors.h"
#include "internal/adapter/keepalived/types.h"
#include "pkg/context/context.h"
#include "pkg/dbus/unit.h"

namespace corvane::adapter::keepalived {

struct ManagerConfig {
  std::string ConfPath = "/etc/keepalived/keepalived.conf";
  // Where keepalived writes its dumps: $TMPDIR of its unit (UnitDropIn). A
  // root-only directory of ours, so no other user can put a file under a
  // dump's name; made (0700) and checked before each exchange.
  std::string TmpDir = "/run/corvane/keepalived";
  // The unit drop-in that gives keepalived TmpDir as its $TMPDIR, written
  // by InitEngineManager when it differs; empty: none.
  std::string UnitDropIn = "/etc/systemd/system/keepalived.service.d/corvane-dumps.conf";
  // keepalived's main pid file when its command line names none (with
  // "-p"/"--pid" it is that one): a signal goes only to the unit's main
  // process once its pid file names it (and its handler is set).
  std::string PidFile = "/run/keepalived.pid";
  uint32_t DirPerm = 0755;
  uint32_t FilePerm = 0644;
  std::chrono::nanoseconds DumpTimeout = std::chrono::seconds(5);
  // The keepalived program whose configuration check tells whether it
  // knows "netlink_notify_msg"; empty: assume it does.
  std::string KeepalivedPath = "keepalived";
  // The only owner whose dump files are trusted (keepalived runs as root).
  uid_t DumpOwner = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void CreateInstance(const context::Context& ctx, const Instance& inst, bool replace) = 0;
  virtual void DeleteInstance(const context::Context& ctx, const std::string& name) = 0;
  virtual Instance GetInstanceConfig(const context::Context& ctx, const std::string& name) = 0;
  virtual InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name) = 0;
  virtual InstanceStats GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) = 0;
  virtual std::vector<std::shared_ptr<Instance>> ListInstances(const context::Context& ctx) = 0;
};

class Manager : public Client {
 public:
  Manager(ManagerConfig cfg, std::shared_ptr<dbus::ServiceManager> service);

  void WriteConfiguration(const Configuration& cfg);
  Configuration ReadConfiguration();
  void CreateInstance(const context::Context& ctx, const Instance& inst, bool replace) override;
  void DeleteInstance(const context::Context& ctx, const std::string& name) override;
  Instance GetInstanceConfig(const context::Context& ctx, const std::string& name) override;
  InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name) override;
  InstanceStats GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) override;
  std::vector<std::shared_ptr<Instance>> ListInstances(const context::Context& ctx) override;

  const ManagerConfig& Config() const { return cfg_; }
  std::string Type() const { return "keepalived"; }

 private:
  struct Files {
    Configuration main;
    Spec spec;
  };
  Files dumpConfig() const;
  std::string genInstanceFileName(const Configuration& main, const Instance& inst) const;
  // The instance as this host's keepalived can read it.
  Instance forThisKeepalived(const Instance& inst);
  std::string dumpExchange(const context::Context& ctx, const std::string& file, int signal);
  // The unit's main pid once keepalived can take `signal`; waits for that
  // until `deadline`.
  uint32_t signalTarget(const context::Context& ctx, int signal, std::chrono::steady_clock::time_point deadline);

  mutable std::shared_mutex mu_;  // guards the keepalived files and the unit actions
  std::mutex dump_mu_;            // serialises the dump exchanges (one signal and one file at a time)
  std::atomic<bool> shared_dir_said_{false};  // the warning about keepalived's own dump directory was written
  const ManagerConfig cfg_;
  std::shared_ptr<dbus::ServiceManager> service_;
  std::optional<bool> netlink_notify_msg_;  // the probe's answer (under mu_, exclusive)
};

std::shared_ptr<Manager> New(ManagerConfig cfg, std::shared_ptr<dbus::ServiceManager> service);

// The engine's main file: global_defs with D-Bus, root as the user of
// scripts written without one, script security, dynamic
// interfaces, VRRP version 3 and the unicast source check, and one include
// line for the instance files in "vrrp" beside the main file.
Configuration EngineConfiguration(const std::string& conf_path);

// The platform's temporary directory: $TMPDIR, or "/tmp" when it is unset
// or empty (keepalived writes its dumps there).
std::string TempDir();

// What the engine's keepalived application does at start: makes the
// manager for `unit`, installs it as the package client (a client already
// in place stays, and is not an error), writes the unit drop-in that points
// keepalived's dumps at the manager's dump directory, and the main file.
void InitEngineManager(std::shared_ptr<dbus::ServiceManager> unit, ManagerConfig cfg = {});

// Writes `text`, trimmed and ended by one line feed, to `path` through a
// temporary file of the same directory (mode 0600, flushed, chmod `file_perm`,
// renamed onto `path`). Missing directories are made with `dir_perm`. On
// failure nothing is left under the temporary name.
void writeFile(const std::string& path, const std::string& text, uint32_t dir_perm, uint32_t file_perm);

// The package-wide client.
void SetClient(std::shared_ptr<Client> c);
std::shared_ptr<Client> GetClient();
void CreateInstance(const context::Context& ctx, const Instance& inst, bool replace);
void DeleteInstance(const context::Context& ctx, const std::string& name);
Instance GetInstanceConfig(const context::Context& ctx, const std::string& name);
InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name);
std::vector<std::shared_ptr<Instance>> ListInstances(const context::Context& ctx);

}  // namespace corvane::adapter::keepalived
