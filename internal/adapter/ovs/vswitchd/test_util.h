// Helpers of this package's tests.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::vswitchd {

// The text of the error f throws, or "" when it throws none.
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

// Lower-case hex of the bytes, for comparing wire forms.
inline std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  for (uint8_t c : b) s += fmt::format("{:02x}", c);
  return s;
}

}  // namespace corvane::adapter::ovs::vswitchd
