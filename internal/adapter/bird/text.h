// Text helpers shared by the readers of BIRD's replies (bgp/, bfd/, static/).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/bird/client.h"

namespace corvane::adapter::bird {

std::string_view TrimSpace(std::string_view s);
// Pieces between runs of white space.
std::vector<std::string_view> Fields(std::string_view s);
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep);

// Base-10 unsigned numbers that fit the type; nullopt otherwise.
std::optional<uint64_t> ParseUint(std::string_view s, uint64_t max);
inline std::optional<uint32_t> ParseUint32(std::string_view s) {
  auto v = ParseUint(s, UINT32_MAX);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}
inline std::optional<uint16_t> ParseUint16(std::string_view s) {
  auto v = ParseUint(s, UINT16_MAX);
  return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}

// A decimal number of seconds (fractions allowed) in nanoseconds, truncated
// toward zero; nullopt when the text is no number.
std::optional<std::chrono::nanoseconds> ParseSeconds(std::string_view s);

// The preference BIRD prints after a route's bracket and star: the digits of
// the first "] (N)" or "] * (N/..." in the text (the pattern
// \]\s(?:\*\s)?\((\d+)[)/] written out, as it runs on every route line).
std::optional<uint16_t> RoutePreference(std::string_view text);

// A route header line of "show route": the prefix (empty for a further route
// of the same prefix), the bracket's text after the protocol name, and
// whether the star of the preferred route follows the bracket.
struct RouteHeader {
  std::string_view prefix;
  std::string_view protocol;  // the bracket's first word
  std::string_view bracket;
  bool star = false;
};
// The header patterns, written out because they run on every route line:
//   (?i)^(\d+\.\d+\.\d+\.\d+/\d+)\s+TYPE\s\[(.+?)\s(.+?)\](\s\*){0,1}\s.+?$
//   (?i)^TYPE\s\[(.+?)\s(.+?)\](\s\*){0,1}\s.+?$
// with TYPE one of unicast, blackhole, unreachable, prohibited (BIRD 2's
// word), prohibit, and the same
// leftmost-first, lazy choice of groups.
std::optional<RouteHeader> MatchRouteHeader(std::string_view text);
std::optional<RouteHeader> MatchNextRouteHeader(std::string_view text);

// The numeric-zone form of RFC 1123 dates: "Tue, 05 Mar 2024 14:07:09 +0100".
std::optional<std::chrono::system_clock::time_point> ParseRFC1123Z(std::string_view text);

// Walks a reply's Raw text line by line, handing each non-empty line's code
// (when it has one) and its reader text (LineText). Each line is read on its
// own, so an empty line in BIRD's output cannot shift later lines.
void WalkReply(std::string_view raw, const std::function<void(std::optional<int64_t>, std::string_view)>& fn);
// The same for one line as the client reads it (no line feed); an empty line
// is skipped.
inline void WalkLine(std::string_view line, const std::function<void(std::optional<int64_t>, std::string_view)>& fn) {
  if (!line.empty()) fn(LineCode(line), LineText(line));
}

}  // namespace corvane::adapter::bird
