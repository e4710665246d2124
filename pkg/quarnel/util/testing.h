// Helpers for the codec's tests: bytes from a hex string with blanks.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/message.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::util {

inline Bytes FromHex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

// The error text of what `fn` throws, or "" when it does not throw.
template <typename F>
std::string ErrorOf(F&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

}  // namespace corvane::quarnel::util
