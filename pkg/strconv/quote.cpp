/*
 * Escapes byte by byte with no UTF-8 handling: named escapes for the double quote, the backslash
 * and seven control characters, \xNN for other control bytes and DEL, every other byte copied;
 * e.g. a tab followed by byte 0x01 gives "\t\x01".
 */
#include "pkg/strconv/quote.h"

#include <fmt/format.h>

namespace corvane::strconv {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace corvane::strconv
