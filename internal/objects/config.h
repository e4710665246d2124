// The engine's configuration file, init.yaml.
//
// The engine builds one Config at start (defaults, then the file), re-reads
// the file into it on SIGHUP and hands it by reference to the roles and
// applications. All access goes through the configuration's lock, so a
// reload never interleaves with SetDhcpServerEnabled or with a reader.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/utils/integer.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/mode.h"
#include "pkg/context/context.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"

namespace corvane::objects {

inline constexpr const char* kConfigDir = "/etc/corvane";
inline constexpr const char* kConfigFile = "/etc/corvane/init.yaml";

// Which unit applications are wanted: the key `enabled` under each
// application's key in `apps`.
struct AppsConfig {
  bool Ovs = true;           // ovs
  bool Bird = false;         // bird
  bool DhcpClient = false;   // dhcp-client
  bool DhcpServer = false;   // dhcp-server
  bool DhcpRelay = false;    // brantle
  bool Dumper = false;       // dumper
  bool Keepalived = false;   // keepalived
  bool Quillon = false;      // quillon
  friend bool operator==(const AppsConfig&, const AppsConfig&) = default;
};

// Test-only settings: the section `testing` of init.yaml, every one off by
// default. A host's file has no such section; tests (and the engine binary
// started by tests) use it to run on what a test machine has: userspace
// bridges, veth ends, a sysfs tree in a temporary directory. The engine
// takes them once at start (a reload leaves them as they were) and logs
// each one that is on.
struct TestingConfig {
  // netdev_datapath: bridges get the userspace ("netdev") datapath; such a
  // bridge counts as DPDK only when the switch has dpdk-init=true.
  bool NetdevDatapath = false;
  // veth_as_nic: a veth end is read, listed and used as a host NIC.
  bool VethAsNIC = false;
  // pci_sysfs_root: the NICs' PCI side (DPDK binding, SR-IOV and FCoE
  // checks) is read and written under this directory's sys/ tree instead of
  // /sys; empty for the host's own.
  std::string PCISysfsRoot;
  bool Any() const { return NetdevDatapath || VethAsNIC || !PCISysfsRoot.empty(); }
  friend bool operator==(const TestingConfig&, const TestingConfig&) = default;
};

// The test-only settings in force in this process: the engine sets them at
// start from its configuration; in-process tests set their own. Safe to
// read from any thread.
TestingConfig TestingSettings();
// Replaces them; returns the ones in force before.
TestingConfig SetTestingSettings(TestingConfig settings);
// One warning record "Test-only setting is on" for each setting that is on,
// with its key ("setting") and, for a text, its value ("value").
void LogTestingSettings(const log::Logger& logger, const TestingConfig& settings);

class Config {
 public:
  // The defaults, for the file at `file`; nothing is read.
  explicit Config(std::string file = kConfigFile);

  // NewConfig: the defaults, then Read. A failed read is logged at info
  // ("The configuration file could not be read, so the default values are
  // used", attribute "error") through the context's logger, or the default
  // logger, and the configuration is returned anyway.
  static std::shared_ptr<Config> New(const context::Context& ctx, std::string file = kConfigFile);

  // Reads the file again into this configuration. Keys are applied in order
  // (virtualization, log_level, mode, interface, vlan_id, address, gateway,
  // nameservers, apps, testing); a failing key stops the read there, leaving
  // the keys before it applied. Throws on a missing or unreadable file, a
  // YAML error, a value of the wrong type or range, an unknown log level, a
  // vlan_id above 4095 ("invalid VlanID %d"), or an unknown key or a
  // relative path in `testing`.
  void Read();

  // Persists `enabled` under `dhcp-server` under `apps`, then sets
  // Apps().DhcpServer. Only that value's line changes: other keys, their
  // order and comments stay. A missing file is created; any other read
  // failure, or a file that does not parse, throws and writes nothing. The
  // file is replaced atomically (temporary file, fsync, rename).
  void SetDhcpServerEnabled(bool enabled);

  const std::string& File() const noexcept { return file_; }
  Mode GetMode() const;
  int LogLevel() const;
  bool Virtualization() const;
  std::string InterfaceName() const;
  std::shared_ptr<objects::Interface> Device() const;
  void SetDevice(std::shared_ptr<objects::Interface> device);
  common::utils::Uint12 VlanID() const;
  net::IPNet Address() const;
  net::IP Gateway() const;
  std::vector<net::IP> Nameservers() const;
  std::string NamespaceName() const;
  // The data-plane network namespace handle (-1 when none); not read from
  // the file.
  int Namespace() const;
  void SetNamespace(int fd);
  AppsConfig Apps() const;
  TestingConfig Testing() const;

 private:
  mutable std::mutex mu_;  // guards every field below and the file's writes
  const std::string file_;
  Mode mode_ = kModeAgent;
  int log_level_ = 0;
  bool virtualization_ = true;
  std::string interface_ = "mgmt";
  std::shared_ptr<objects::Interface> device_;
  common::utils::Uint12 vlan_id_;
  net::IPNet address_;
  net::IP gateway_;
  std::vector<net::IP> nameservers_;
  std::string namespace_name_ = "dataplane";
  int namespace_ = -1;
  AppsConfig apps_;
  TestingConfig testing_;
};

// The engine's constructor: Config::New.
inline std::shared_ptr<Config> NewConfig(const context::Context& ctx, std::string file = kConfigFile) {
  return Config::New(ctx, std::move(file));
}

// The edit behind SetDhcpServerEnabled, on text: `text` is the file's
// content (nullopt when the file does not exist); returns the new content
// with `enabled` under `app` under `apps` set. Throws when the text does not
// parse.
std::string SetAppEnabledInYaml(const std::optional<std::string>& text, const std::string& app, bool enabled);

}  // namespace corvane::objects
