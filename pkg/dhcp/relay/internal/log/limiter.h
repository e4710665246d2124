// Bounds how many records of one kind the relay writes: a flood of bad
// frames must not turn into a flood of log records. Not thread-safe: each
// handler owns one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::dhcp::relay::log {

class RecordLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `burst` records of one key are written in each `interval`
  // (counted from the first record of the key after a quiet interval).
  RecordLimiter(size_t burst, Clock::duration interval) : burst_(burst), interval_(interval) {}

  // Whether the record of `key` may be written now; when not, it is counted.
  bool Allow(const std::string& key, Clock::time_point now);

  struct Suppressed {
    std::string key;
    uint64_t count;
    friend bool operator==(const Suppressed&, const Suppressed&) = default;
  };
  // The keys whose interval has ended with records held back, with how
  // many, in key order; their intervals are over. `all` ends every
  // interval (when the owner stops).
  std::vector<Suppressed> Expired(Clock::time_point now, bool all = false);

  Clock::duration Interval() const { return interval_; }

 private:
  struct Window {
    Clock::time_point start;
    size_t written = 0;
    uint64_t suppressed = 0;
  };
  const size_t burst_;
  const Clock::duration interval_;
  std::map<std::string, Window> windows_;
};

}  // namespace corvane::dhcp::relay::log
