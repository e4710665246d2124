// Helpers of this package's tests.
#pragma once

#include <functional>
#include <string>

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

}  // namespace corvane::adapter::ovs::vswitchd
