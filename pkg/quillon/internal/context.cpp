/*
 * Implements the task-group counter, scope creation and the two helpers declared with them.
 */
#include "pkg/quillon/internal/context.h"

#include "pkg/errors/error.h"

namespace corvane::quillon::internal {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  // Extra Done calls clamp the count at zero and still wake the waiters.
  if (--count_ <= 0) {
    count_ = 0;
    cv_.notify_all();
  }
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

Context NewContext(const context::Context& parent) {
  Context c;
  auto [ctx, cancel] = context::WithCancel(parent);
  c.ctx_ = std::move(ctx);
  c.cancel_ = std::move(cancel);
  return c;
}

std::vector<uuid::UUID> MakeUUIDFromString(const std::vector<std::string>& texts) {
  std::vector<uuid::UUID> out;
  for (const auto& t : texts) {
    try {
      out.push_back(uuid::UUID::Parse(t));
    } catch (const errors::Error&) {
      // Not a UUID: skipped, as the references of a row may hold anything.
    }
  }
  return out;
}

double NumDigit(uint64_t n) {
  double d = 1;
  // Example: 999 becomes 99 and then 9, giving 3; any n below 10, 0 included, gives 1.
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace corvane::quillon::internal
