/*
 * Limits log records per key with a window for each key. Allow counts written and held-back
 * records in the key's window. Expired reports held-back counts and drops the windows that have
 * ended, so a window only restarts after its count has been reported or if it held nothing back.
 */
#include "pkg/dhcp/relay/internal/log/limiter.h"

namespace corvane::dhcp::relay::log {

bool RecordLimiter::Allow(const std::string& key, Clock::time_point now) {
  auto [it, fresh] = windows_.try_emplace(key, Window{now});
  Window& w = it->second;
  // The window restarts only if it has ended and held nothing back. For example, with burst 1 and
  // an interval of 5s, a record at 0s is allowed and one at 1s is held; one at 6s is still held,
  // because 1 is suppressed.
  if (!fresh && now - w.start >= interval_ && w.suppressed == 0) w = Window{now};
  if (w.written < burst_) {
    ++w.written;
    return true;
  }
  ++w.suppressed;
  return false;
}

std::vector<RecordLimiter::Suppressed> RecordLimiter::Expired(Clock::time_point now, bool all) {
  std::vector<Suppressed> out;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!all && now - it->second.start < interval_) {
      ++it;
      continue;
    }
    // Windows that held nothing back are dropped without a report.
    if (it->second.suppressed > 0) out.push_back({it->first, it->second.suppressed});
    it = windows_.erase(it);
  }
  return out;
}

}  // namespace corvane::dhcp::relay::log
