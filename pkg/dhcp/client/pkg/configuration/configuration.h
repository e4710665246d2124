// The DHCP client daemon's per-interface settings (client.yaml), which the
// engine writes when DHCP is switched on or off for an interface.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/dhcp/relay/pkg/configuration/configuration.h"
#include "pkg/errors/error.h"

namespace corvane::dhcp::client::configuration {

inline constexpr const char* kConfigPath = "/etc/corvane/dhcp/client.yaml";

// Which DHCP options the client daemon asks the server for.
struct ParameterRequestList {
  bool OptionSubnetMask = false;            // option 1
  bool OptionRouter = false;                // option 3
  bool OptionBroadcastAddress = false;      // option 28
  bool OptionDomainServer = false;          // option 6
  bool OptionInterfaceMTU = false;          // option 26
  bool OptionClasslessStaticRoute = false;  // option 121

  friend bool operator==(const ParameterRequestList&, const ParameterRequestList&) = default;
};

struct InterfaceConfig {
  ParameterRequestList ReqList;  // key `ParameterRequestList`

  friend bool operator==(const InterfaceConfig&, const InterfaceConfig&) = default;
};

// Interface name to its entry, in the order the file is written. An entry
// that is null in the file is kept as none and written back as null.
using Configuration =
    std::map<std::string, std::optional<InterfaceConfig>, relay::configuration::NaturalLess>;

// "no reconfig required": removing an interface that is not listed.
const errors::Error& ErrNoReconfigRequired();

// Parses client.yaml text; `path` only names the file in errors.
Configuration ParseConfiguration(std::string_view text, const std::string& path);
// The file's text as the engine writes it.
std::string MarshalConfiguration(const Configuration& config);

// Reads the file, created empty when it does not exist; every listed
// interface must exist on the host. Throws errors::Error.
Configuration GetConfiguration(const std::string& path = kConfigPath);

// With an entry, lists interface `name` (an interface already listed keeps
// its entry); with none, removes it, throwing ErrNoReconfigRequired() and
// leaving the file alone when it is not listed. The file is replaced whole
// (temporary file, fsync, rename) under the package's lock. Throws
// errors::Error.
void ChangeConfiguration(const std::string& name, const std::optional<InterfaceConfig>& entry,
                         const std::string& path = kConfigPath);

}  // namespace corvane::dhcp::client::configuration
