/*
 * Wraps one process-wide logger and forwards each helper's message at the matching level. Until
 * Init replaces it, the logger writes to standard error only; afterwards it writes to standard
 * error and the given file.
 */
#include "pkg/dhcp/relay/internal/log/log.h"

#include "pkg/log/logger.h"

namespace corvane::dhcp::relay::log {

namespace {
namespace clog = ::corvane::log;

// Set once by Init before the service starts its threads; read afterwards.
clog::Logger& Relay() {
  static clog::Logger logger = clog::New({clog::WithOutput({"/dev/stderr"})}).SetOwner("brantle");
  return logger;
}
}  // namespace

void Init(const std::string& file) {
  // Assigning over the static logger is not synchronized with the helpers below.
  Relay() = clog::New({clog::WithOutput({"/dev/stderr", file})}).SetOwner("brantle");
}

bool DebugEnabled() { return Relay().Enabled(clog::kLevelDebug); }
void Debug(std::string_view message) { Relay().Debug(message); }
void Info(std::string_view message) { Relay().Info(message); }
void Warn(std::string_view message) { Relay().Warn(message); }
void Error(std::string_view message, const errors::Error& err) { Relay().Error(message, {{"error", err}}); }

}  // namespace corvane::dhcp::relay::log
