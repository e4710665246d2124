/*
 * Keeps the exporter's single logger behind mu. Logger makes it on first use with the default
 * outputs, and Init builds one with the given outputs and installs it.
 */
#include "pkg/quillon/internal/log/log.h"

#include <mutex>

namespace corvane::quillon::internal::log {
namespace {

std::mutex mu;  // guards logger
corvane::log::Logger* logger = nullptr;

corvane::log::Logger Make(std::vector<std::string> outputs) {
  return corvane::log::New({corvane::log::WithSeverity(corvane::log::kLevelInfo),
                            corvane::log::WithFormat(corvane::log::kFormatJSON),
                            corvane::log::WithOutput(std::move(outputs))})
      .SetOwner("quillon");
}

}  // namespace

corvane::log::Logger Logger() {
  std::lock_guard lock(mu);
  if (logger == nullptr) logger = new corvane::log::Logger(Make({std::string(corvane::log::kStderr), kLogFile}));
  return *logger;
}

void Init(std::vector<std::string> outputs) {
  std::lock_guard lock(mu);
  auto made = Make(std::move(outputs));
  // The logger object is made once and later only reassigned, never deleted.
  if (logger == nullptr) {
    logger = new corvane::log::Logger(std::move(made));
  } else {
    *logger = std::move(made);
  }
}

}  // namespace corvane::quillon::internal::log
