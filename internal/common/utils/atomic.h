#pragma once

#include <atomic>
#include <memory>

namespace corvane::common::utils {

// Replaces the value as a whole: a reader on another thread sees the old
// value or the new one, never a mixture. Returns the old value.
template <typename T>
std::shared_ptr<T> AtomicSwap(std::atomic<std::shared_ptr<T>>& ref, std::shared_ptr<T> value) {
  return ref.exchange(std::move(value));
}

}  // namespace corvane::common::utils
