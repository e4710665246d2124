// The relay agent's configuration file (relay.yaml), written by the engine
// and read by brantle at start and on every SIGHUP, and brantle's pid file.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"
#include "pkg/strconv/quote.h"

namespace corvane::dhcp::relay::configuration {

inline constexpr const char* kConfigPath = "/etc/corvane/dhcp/relay.yaml";
inline constexpr const char* kPidPath = "/var/run/brantle/brantle.pid";

// Orders interface names the way the engine writes them: runs of digits
// compare by their value ("bvi2" before "bvi10").
struct NaturalLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct DownlinkConfiguration {
  uuid::UUID Uuid;  // key `uuid`; all zero when absent
  net::IP Gateway;  // key `gateway`; empty when absent

  friend bool operator==(const DownlinkConfiguration&, const DownlinkConfiguration&) = default;
};

struct Configuration {
  net::IP Server;     // key `server`
  std::string Uplink;  // key `uplink`
  net::IP Giaddr;     // key `giaddr`
  std::map<std::string, DownlinkConfiguration, NaturalLess> Downlink;  // key `downlink`

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// Go-style %q rendering: double quotes with quotes, backslashes and control
// characters escaped.
using ::corvane::strconv::Quote;

// Parses relay.yaml text; `path` only names the file in errors. Throws the
// parse and missing-key errors of the reader.
Configuration ParseConfiguration(std::string_view text, const std::string& path);
// The file's text as the engine writes it.
std::string MarshalConfiguration(const Configuration& config);

// Reads and checks the file under the package's read lock; does not test
// that the named interfaces exist. Throws errors::Error.
Configuration GetConfigurationDeferredInterface(const std::string& path = kConfigPath);

// Sets (entry given) or removes (none) the downlink entry of `name` and
// rewrites the existing file. Throws errors::Error.
void ChangeConfiguration(const std::string& name, const std::optional<DownlinkConfiguration>& downlink,
                         const std::string& path = kConfigPath);

// The live relay named by the pid file. Throws errors::Error when there is
// none (unreadable, not a number, or not a live relay).
int GetPid(const std::string& path = kPidPath);
// Takes the pid file: throws "process already running" when it names a live
// relay, otherwise writes the own id (throwing the write error).
void WritePid(const std::string& path = kPidPath);

}  // namespace corvane::dhcp::relay::configuration
