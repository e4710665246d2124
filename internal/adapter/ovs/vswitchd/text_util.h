// Small text helpers shared by the match's text form and API conversion.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace corvane::adapter::ovs::vswitchd {

inline std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// The text in double quotes, with quotes, backslashes and control
// characters escaped, as error messages quote what they refuse.
inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace corvane::adapter::ovs::vswitchd
