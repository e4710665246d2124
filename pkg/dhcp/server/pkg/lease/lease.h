// The one entry through which the engine reads DHCP leases: the lease
// database of the current server configuration behind the LeaseDatabase
// interface of the configuration package.
#pragma once

#include <memory>
#include <string>

#include "pkg/dhcp/server/pkg/configuration/configuration.h"

namespace corvane::dhcp::server::lease {

inline constexpr const char* kLeasePath = "/etc/corvane/dhcp/lease.csv";

// Loads lease.csv (creating it when missing) with the static leases of
// `config`. Callers hold the configuration's lease-table lock around the
// load and the walk. Throws errors::Error.
std::shared_ptr<configuration::LeaseDatabase> LoadDatabase(const configuration::Configuration& config,
                                                           const std::string& path = kLeasePath);

}  // namespace corvane::dhcp::server::lease
