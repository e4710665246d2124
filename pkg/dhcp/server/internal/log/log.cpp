#include "pkg/dhcp/server/internal/log/log.h"

#include <memory>
#include <mutex>
#include <vector>

namespace corvane::dhcp::server::log {

namespace {
std::mutex mu;                                  // guards current
std::shared_ptr<corvane::log::Logger> current;  // built on first use
}  // namespace

const corvane::log::Logger& Logger() {
  std::lock_guard lock(mu);
  if (!current) {
    current = std::make_shared<corvane::log::Logger>(
        corvane::log::New({corvane::log::WithOutput({"/dev/stderr", kLogPath})}).SetOwner("dhcp-server"));
  }
  return *current;  // never freed: replaced loggers are kept below
}

void SetLogger(corvane::log::Logger logger) {
  // A caller may still hold a reference to the old logger; keep every one.
  static std::vector<std::shared_ptr<corvane::log::Logger>> retired;
  std::lock_guard lock(mu);
  if (current) retired.push_back(current);
  current = std::make_shared<corvane::log::Logger>(std::move(logger));
}

}  // namespace corvane::dhcp::server::log
