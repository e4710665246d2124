/*
 * Reads BFD sessions from BIRD: ShowSessions builds the show command, naming one protocol only
 * after CheckSymbol accepts it, sends it through the client and hands the reply lines to
 * ParseSessions. Lines with fewer than six fields, or whose address, interval or timeout do not
 * parse, are skipped, which drops the header line. A duration is either bare seconds or a span
 * with units. States map to 1 through 4 by name and to 0 otherwise.
 */
#include "internal/adapter/bird/bfd/bfd.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::bfd {

namespace {
// Indexed by state value minus one, so State 1 is AdminDown and 4 is Up; kKeys holds the same
// names in lower case for matching.
constexpr std::array<std::string_view, 4> kNames = {"AdminDown", "Down", "Init", "Up"};
constexpr std::array<std::string_view, 4> kKeys = {"admindown", "down", "init", "up"};

// A span with units: one or more numbers, each with an optional fraction and
// a unit (ns, us, ms, s, m, h), with an optional leading sign.
std::optional<std::chrono::nanoseconds> ParseUnits(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    bool digits = false;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
      digits = digits || s[i] != '.';
      ++i;
    }
    // Rejects a run with no digit, such as ".", or with two dots, such as "1.2.3", because strtod
    // would otherwise read only a prefix.
    if (!digits || std::count(s.begin(), s.begin() + static_cast<long>(i), '.') > 1) return std::nullopt;
    double v = std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "µs") {
      scale = 1e3;
    } else if (unit == "ms") {
      scale = 1e6;
    } else if (unit == "s") {
      scale = 1e9;
    } else if (unit == "m") {
      scale = 60e9;
    } else if (unit == "h") {
      scale = 3600e9;
    } else {
      return std::nullopt;
    }
    // Each number is scaled to nanoseconds and summed: "1m30s" gives 60e9 + 30e9 = 90e9.
    total += v * scale;
  }
  // Totals beyond what int64 nanoseconds can hold, about 9.22e18, are refused before the cast.
  if (total > 9.2e18) return std::nullopt;
  auto ns = static_cast<int64_t>(std::trunc(total));
  return std::chrono::nanoseconds(neg ? -ns : ns);
}
}  // namespace

std::string String(State s) {
  auto v = static_cast<uint8_t>(s);
  // Zero and values above 4 print as Unknown.
  if (v >= 1 && v <= kNames.size()) return std::string(kNames[v - 1]);
  return "Unknown";
}

State StateFromString(std::string_view s) {
  std::string key;
  // Underscores are dropped and letters lowered, so "admin_down" becomes "admindown" and maps to
  // 1; an unmatched name yields State 0.
  for (char c : s) {
    if (c == '_') continue;
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (key == kKeys[i]) return static_cast<State>(i + 1);
  return State{0};
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::nullopt;
  // Only digits and dots go to ParseSeconds; anything else, including a sign as in "-2h", goes to
  // the unit parser.
  bool plain = std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!plain) return ParseUnits(text);
  return ParseSeconds(text);
}

std::vector<std::shared_ptr<Session>> ParseSessions(const std::vector<std::string>& lines) {
  std::vector<std::shared_ptr<Session>> out;
  for (const std::string& line : lines) {
    auto f = Fields(line);
    size_t n = f.size();
    if (n < 6) continue;
    auto ip = net::ParseIP(f[0]);
    // Interval and timeout are taken from the end because Since may span several fields.
    auto interval = parseDuration(f[n - 2]);
    auto timeout = parseDuration(f[n - 1]);
    if (!ip || !interval || !timeout) continue;
    auto s = std::make_shared<Session>();
    s->NeighborAddress = *ip;
    s->Interface = std::string(f[1]);
    s->State = StateFromString(f[2]);
    // The fields between the state and the last two form Since, joined with single spaces, so a
    // date and a time stay one value.
    for (size_t i = 3; i < n - 2; ++i) {
      if (!s->Since.empty()) s->Since.push_back(' ');
      s->Since.append(f[i]);
    }
    s->Interval = *interval;
    s->Timeout = *timeout;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::shared_ptr<Session>> ShowSessions(const context::Context& ctx, const Client& client,
                                                   std::string_view name) {
  std::string cmd = "show bfd sessions";
  if (!name.empty()) {
    // The name is checked before it enters the command, so text such as "Bfd12 x" throws instead
    // of reaching BIRD.
    CheckSymbol("protocol", name);
    cmd = fmt::format("{} {}", cmd, name);
  }
  Response r = client.Show(ctx, cmd);
  return ParseSessions(r.Lines);
}

}  // namespace corvane::adapter::bird::bfd
