#pragma once

#include <any>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvane::common::utils {

// A new zero-valued object of T, held by a shared pointer.
template <typename T>
std::shared_ptr<T> New() {
  return std::make_shared<T>();
}

// True for nothing and for a null pointer; every other value (an empty
// list included) is not nil.
inline bool IsNil(std::nullptr_t) { return true; }
template <typename T>
bool IsNil(const T* p) {
  return p == nullptr;
}
template <typename T>
bool IsNil(const std::shared_ptr<T>& p) {
  return p == nullptr;
}
template <typename T>
bool IsNil(const std::unique_ptr<T>& p) {
  return p == nullptr;
}
template <typename T>
bool IsNil(const std::optional<T>& v) {
  return !v.has_value();
}
template <typename T>
  requires(!std::is_pointer_v<T>)
bool IsNil(const T&) {
  return false;
}

}  // namespace corvane::common::utils
