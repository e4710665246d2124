// Helpers of the use-case tests: a logger writing to a temporary file whose
// JSON records can be read back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/usecase/usecase.h"
#include "pkg/log/logger.h"

namespace corvane::usecase::testing {

class CapturedLog {
 public:
  explicit CapturedLog(log::Level level = log::kLevelInfo) {
    char path[] = "/tmp/usecase_log_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
    logger_ = log::New({log::WithSeverity(level), log::WithOutput({path_})});
  }
  ~CapturedLog() { std::remove(path_.c_str()); }
  const log::Logger& logger() const { return logger_; }
  const std::string& path() const { return path_; }
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  std::string path_;
  log::Logger logger_;
};

// Init() once per test process.
inline void EnsureInit() {
  static bool done = (Init(), true);
  (void)done;
}

}  // namespace corvane::usecase::testing
