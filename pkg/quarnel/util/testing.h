// Helpers for the codec's tests: bytes from a hex string with blanks.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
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

// The bytes of a message with its xid zeroed, so that golden bytes do not
// depend on the process-wide transaction-id counter.
inline Bytes ZeroXid(Bytes b) {
  for (size_t i = 4; i < 8 && i < b.size(); ++i) b[i] = 0;
  return b;
}

// The messages of the error records written while `fn` runs (a failure it
// throws is swallowed).
template <typename F>
std::vector<std::string> ErrorRecords(F&& fn) {
  std::vector<std::string> records;
  SetLogSink([&](const LogRecord& r) {
    if (r.level == LogLevel::kError) records.push_back(r.message);
  });
  try {
    fn();
  } catch (const errors::Error&) {
  }
  SetLogSink(nullptr);
  return records;
}

}  // namespace corvane::quarnel::util
