/*
 * Implements prefix ordering, ASCII title-casing and the expansion of comma-separated number
 * lists. ParseStringToUint32 splits the text on commas and trims each item. An item holding a dash
 * is read as a range, and any other item as a single number, both through ParseDecimal32. The
 * first bad item throws an errors::Error, and no partial list is returned.
 */
#include "internal/common/utils/cli_values.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "internal/common/utils/ip.h"
#include "pkg/errors/error.h"

namespace corvane::common::utils {
namespace {

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  // Text made only of whitespace becomes empty. After that, find_last_not_of is sure to find a
  // character.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Decimal digits only, at most 32 bits.
std::optional<uint32_t> ParseDecimal32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    // Only the digits 0-9 are accepted, so signs, spaces and "0x" are refused. from_chars then
    // reports overflow, as for 4294967296.
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int IPNetCompare(const net::IPNet& a, const net::IPNet& b) {
  if (int c = IPCompare(a.ip, b.ip); c != 0) return c;
  // When IPCompare ties and a has no address, the masks are not compared at all.
  if (a.ip.empty()) return 0;
  int la = a.mask.Size().first;
  int lb = b.mask.Size().first;
  // Longer prefix first: a /24 against a /16 gives -1.
  if (la == lb) return 0;
  return la > lb ? -1 : 1;
}

std::string Title(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  unsigned char first = static_cast<unsigned char>(out[0]);
  // Only ASCII letters change; bytes of 128 and above are left as they are.
  if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - 'a' + 'A');
  for (size_t i = 1; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<uint32_t> ParseStringToUint32(std::string_view text) {
  std::vector<uint32_t> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // When there is no comma, substr with npos takes the rest of the text. So "10," ends with an
    // empty item, which fails as "invalid number: ".
    std::string_view item = TrimSpace(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // The split is at the first dash. "1-2-3" gives the end "2-3", and "-5" gives an empty start.
    if (size_t dash = item.find('-'); dash != std::string_view::npos) {
      std::string_view raw_start = item.substr(0, dash);
      std::string_view raw_end = item.substr(dash + 1);
      std::string_view s = TrimSpace(raw_start);
      std::string_view e = TrimSpace(raw_end);
      auto lo = ParseDecimal32(s);
      if (!lo) throw errors::New(fmt::format("invalid range start: {}", s));
      auto hi = ParseDecimal32(e);
      if (!hi) throw errors::New(fmt::format("invalid range end: {}", e));
      if (*hi < *lo) {
        // The message uses the untrimmed parts, so "20 - 10" shows as "[20   10]".
        throw errors::New(fmt::format("invalid range: start should be less than end [{} {}]", raw_start, raw_end));
      }
      // 64-bit arithmetic keeps 0-4294967295, whose count is 2^32, from wrapping. The check is
      // against the room left, so "7,1-65536" is refused because 65536 > 65535.
      uint64_t count = uint64_t{*hi} - *lo + 1;
      if (count > kMaxParsedNumbers - out.size()) {
        throw errors::New(fmt::format("invalid range: {}-{} has more than {} numbers", s, e, kMaxParsedNumbers));
      }
      // v is 64-bit so that the loop ends even when hi is 4294967295.
      for (uint64_t v = *lo; v <= *hi; ++v) out.push_back(static_cast<uint32_t>(v));
    } else {
      auto v = ParseDecimal32(item);
      if (!v) throw errors::New(fmt::format("invalid number: {}", item));
      // The limit is checked before the push, so "1-65536,7" fails on the 7.
      if (out.size() >= kMaxParsedNumbers) {
        throw errors::New(fmt::format("too many numbers: more than {}", kMaxParsedNumbers));
      }
      out.push_back(*v);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace corvane::common::utils
