// The exporter's one logger: JSON records at level info, owner "quillon",
// to standard error and /var/log/engine-quillon.log.
#pragma once

#include <string>
#include <vector>

#include "pkg/log/logger.h"

namespace corvane::quillon::internal::log {

inline constexpr const char* kLogFile = "/var/log/engine-quillon.log";

// The process-wide logger, made on first use with the default outputs.
corvane::log::Logger Logger();
// Replaces the outputs (before any other thread logs); tests use it.
void Init(std::vector<std::string> outputs);

}  // namespace corvane::quillon::internal::log
