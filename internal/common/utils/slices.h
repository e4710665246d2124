// List helpers for VLAN, port and routing-table allocation. They change the
// list they are given, which the caller must own.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <vector>

#include "pkg/errors/error.h"

namespace corvane::common::utils {

// Removes the first element equal to `value` by moving the last element into
// its place (order not kept). Returns whether one was removed. Pointers
// (shared_ptr and raw) compare by identity.
template <typename T>
bool DeleteValueFromSlice(std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it == list.end()) return false;
  if (it != list.end() - 1) *it = std::move(list.back());
  list.pop_back();
  return true;
}

// Moves the last element into place `index` and shortens the list by one.
// An index outside the list is a programming error and throws.
template <typename T>
void DeleteValueFromSliceByIndex(std::vector<T>& list, size_t index) {
  if (index >= list.size()) {
    throw errors::Errorf("index {} out of range for a list of {}", index, list.size());
  }
  if (index != list.size() - 1) list[index] = std::move(list.back());
  list.pop_back();
}

// The value above the first run of consecutive values (duplicates continue a
// run): 0 for no values, v+1 for one value v. Sorts the list in place unless
// `sorted` says it already is. The sum wraps in the element's width.
template <std::unsigned_integral T>
T FindHoleInRange(std::vector<T>& values, bool sorted) {
  if (values.empty()) return 0;
  if (values.size() == 1) return static_cast<T>(values[0] + 1);
  if (!sorted) std::sort(values.begin(), values.end());
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    T a = values[i];
    T b = values[i + 1];
    if (b != a && b != static_cast<T>(a + 1)) return static_cast<T>(a + 1);
  }
  return static_cast<T>(values.back() + 1);
}

}  // namespace corvane::common::utils
