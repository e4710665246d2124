// The frame every exported session operation shares: the start message at
// debug level, then the same message with " failed" (and the error) or
// " succeeded"; the error passes on unchanged. Included by the session's
// sources only.
#pragma once

#include <string>
#include <type_traits>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/client.h"

namespace corvane::adapter::ovs::vswitchd {

template <typename F>
auto Session::frame(const char* msg, F&& f, Quiet quiet) {
  log_.Debug(msg);
  auto failed = [&](const errors::Error& e) {
    if (quiet == Quiet::kNothingToReplace && errors::Is(e, ovs::errors::ErrNothingToReplace())) {
      log_.Debug("Nothing to replace");
    } else if (quiet == Quiet::kNothingToSave && errors::Is(e, ovs::errors::ErrNothingToSave())) {
      log_.Debug("Nothing to save");
    } else {
      log_.Debug(std::string(msg) + " failed", {log::Err(e)});
    }
  };
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      log_.Debug(std::string(msg) + " succeeded");
    } else {
      auto result = f();
      log_.Debug(std::string(msg) + " succeeded");
      return result;
    }
  } catch (const errors::Error& e) {
    failed(e);
    throw;
  }
}

}  // namespace corvane::adapter::ovs::vswitchd
