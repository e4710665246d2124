// Stand-in until the core logger lands: same record shape, no rotation.
#include "pkg/dhcp/relay/internal/log/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

namespace corvane::dhcp::relay::log {

namespace {
std::mutex mu;
FILE* file_out = nullptr;

void Write(const char* level, std::string_view message, const errors::Error* err) {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  tm t;
  ::localtime_r(&tv.tv_sec, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
  char tz[8];
  std::strftime(tz, sizeof tz, "%z", &t);
  std::string zone = std::string(tz).substr(0, 3) + ":" + std::string(tz).substr(3);
  nlohmann::json j;
  j["time"] = fmt::format("{}.{:03d}{}", buf, tv.tv_usec / 1000, zone);
  j["level"] = level;
  j["msg"] = message;
  j["owner"] = "brantle";
  if (err) j["error"] = err->Message();
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (file_out) {
    std::fwrite(line.data(), 1, line.size(), file_out);
    std::fflush(file_out);
  }
}
}  // namespace

void Init(const std::string& file) {
  std::lock_guard lock(mu);
  if (file_out) std::fclose(file_out);
  file_out = std::fopen(file.c_str(), "ae");
}

bool DebugEnabled() { return false; }
void Debug(std::string_view message) {
  if (DebugEnabled()) Write("DEBUG", message, nullptr);
}
void Info(std::string_view message) { Write("INFO", message, nullptr); }
void Warn(std::string_view message) { Write("WARN", message, nullptr); }
void Error(std::string_view message, const errors::Error& err) { Write("ERROR", message, &err); }

}  // namespace corvane::dhcp::relay::log
