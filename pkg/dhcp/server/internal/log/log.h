// The logger of the DHCP server configuration and lease database: JSON
// records with the owner "dhcp-server" to standard error and to
// /var/log/engine-dhcp-server.log, all at debug level.
//
// Built on first use, not at process start, so an engine that never touches
// the DHCP server opens no log file for it.
#pragma once

#include "pkg/log/logger.h"

namespace corvane::dhcp::server::log {

inline constexpr const char* kLogPath = "/var/log/engine-dhcp-server.log";

const corvane::log::Logger& Logger();
// Replaces the logger (tests, or an engine with other outputs).
void SetLogger(corvane::log::Logger logger);

}  // namespace corvane::dhcp::server::log
