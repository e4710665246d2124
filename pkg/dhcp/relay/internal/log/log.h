// The relay's logger: JSON records with the owner "brantle", to standard
// error and to the relay's log file.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace corvane::dhcp::relay::log {

inline constexpr const char* kLogPath = "/var/log/engine-brantle.log";

// Builds the logger (JSON, level info); until it is called records go to
// standard error only.
void Init(const std::string& file = kLogPath);

bool DebugEnabled();
void Debug(std::string_view message);
void Info(std::string_view message);
void Warn(std::string_view message);
// An error record carrying the error under the attribute "error".
void Error(std::string_view message, const errors::Error& err);

}  // namespace corvane::dhcp::relay::log
