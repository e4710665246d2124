// The error kinds of object operations ("create vrf: <cause>", "get switch:
// <cause>", ...): the prefix, ": " and the cause's text, wrapping the cause
// so that Is() still finds it. One Tag type per kind keeps the kinds apart
// for errors::As.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace corvane::objects {

template <typename Tag>
class OpError : public errors::Error {
 public:
  explicit OpError(const errors::Error& cause)
      : Error(Error::Make(std::string(Tag::kPrefix) + ": " + cause.Message(), {cause.Clone()}, true, 1)) {}
  CORVANE_ERROR_CLONEABLE(OpError)
};

}  // namespace corvane::objects
