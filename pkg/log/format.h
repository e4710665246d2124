// Pieces of the record formats shared by the structured logger and the bridge.
#pragma once

#include <string>
#include <string_view>

#include "pkg/log/attr.h"

namespace corvane::log::format {

// How many fractional digits of a second a time shows.
enum class Fraction {
  kMillis,        // always three digits
  kMillisTrimmed, // up to three, trailing zeros and a bare point dropped
  kNanosTrimmed,  // up to nine, trailing zeros and a bare point dropped
};

// RFC 3339 in local time with the zone offset ("Z" for UTC).
void AppendTime(std::string& out, TimePoint t, Fraction frac);

// A JSON string literal (no HTML escaping; invalid UTF-8 becomes U+FFFD).
void AppendJSONString(std::string& out, std::string_view s);

// Whether a text-format key or value has to be quoted, and the quoting.
bool NeedsQuoting(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);
inline void AppendTextString(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    AppendQuoted(out, s);
  } else {
    out += s;
  }
}

// "1h2m3.5s", "1.5ms", "0s".
std::string DurationString(Duration d);

// A value in JSON (a group's members are the caller's to write; here it is null).
void AppendJSONValue(std::string& out, const Value& v);

// A value in plain text form (no quoting): what the text format shows.
std::string ValueText(const Value& v);

}  // namespace corvane::log::format
