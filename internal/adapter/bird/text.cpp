/*
 * Reads pieces of BIRD's text replies: "show route" header lines and route preferences,
 * white-space fields, bounded unsigned numbers, decimal seconds, numeric-zone RFC 1123 dates, and
 * replies line by line. MatchRouteHeader checks the dotted prefix and hands the rest to
 * HeaderTail, which MatchNextRouteHeader calls directly for a further route of the same prefix.
 * Both walk the text by hand to give the same groups as the regular expressions quoted in text.h.
 * No state is shared, and every returned string_view points into the caller's text, so that text
 * must outlive the results.
 */
#include "internal/adapter/bird/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "internal/adapter/bird/client.h"

namespace corvane::adapter::bird {

namespace {
// Unlike IsReSpace this also takes '\v'; TrimSpace, Fields and RoutePreference use it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// "(digits" then ')' or '/' at `at`; the digits as a preference when they fit.
struct ParensMatch {
  bool matched = false;
  std::optional<uint16_t> value;  // absent when the number does not fit
};
// matched is false when there is no '(' at `at`, no digit after it, or neither ')' nor '/' after
// the digits; "(200)" gives {true, 200}, "(70000)" gives {true, nullopt}, "(12x" gives {}.
ParensMatch ParensNumberRaw(std::string_view t, size_t at) {
  if (at >= t.size() || t[at] != '(') return {};
  size_t k = at + 1;
  while (k < t.size() && IsDigit(t[k])) ++k;
  if (k == at + 1 || k >= t.size() || (t[k] != ')' && t[k] != '/')) return {};
  uint64_t v = 0;
  for (size_t x = at + 1; x < k; ++x) {
    v = v * 10 + static_cast<uint64_t>(t[x] - '0');
    // Checked after each digit, so v stays at most 655359 and even a long run of digits cannot
    // overflow.
    if (v > UINT16_MAX) return {true, std::nullopt};
  }
  return {true, static_cast<uint16_t>(v)};
}

// RE2's \s: tab, line feed, form feed, carriage return, blank.
bool IsReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// `lower` must already be lower case; only ASCII letters of `a` are folded.
bool EqualFold(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The shared tail from the route type on, starting at `at`.
std::optional<RouteHeader> HeaderTail(std::string_view t, size_t at) {
  // BIRD 2 prints "prohibited"; "prohibit" is the older word.
  static constexpr std::string_view kTypes[] = {"unicast", "blackhole", "unreachable", "prohibited", "prohibit"};
  size_t pos = std::string_view::npos;
  for (std::string_view type : kTypes) {
    // A shorter rest of the text gives a shorter substring, which EqualFold turns down by its
    // size.
    size_t end = at + type.size();
    // Exactly one white-space character between the type and '[', as in TYPE\s\[.
    if (EqualFold(t.substr(at, type.size()), type) && end + 1 < t.size() && IsReSpace(t[end]) &&
        t[end + 1] == '[') {
      pos = end;
      break;
    }
  }
  if (pos == std::string_view::npos) return std::nullopt;
  // ".+?\s": the first white space at least one character into the bracket
  // (no line feed on the way: '.' does not match one).
  size_t b = pos + 2;
  size_t k = b + 1;
  while (k < t.size() && !IsReSpace(t[k])) ++k;
  if (k >= t.size()) return std::nullopt;
  // The scan skips t[b], so only that first character can be a line feed here.
  if (t.substr(b, k - b).find('\n') != std::string_view::npos) return std::nullopt;
  // "(.+?)\]": the first ']' at least one character on after which the rest
  // matches "(\s\*){0,1}\s.+?$", the star taken first.
  auto rest_ok = [&](size_t from) {  // ".+?$" from `from`: one or more, no line feed
    return from < t.size() && t.substr(from).find('\n') == std::string_view::npos;
  };
  for (size_t e = t.find(']', k + 2); e != std::string_view::npos; e = t.find(']', e + 1)) {
    // Any later ']' would take in the same line feed, so the search ends here.
    if (t.substr(k + 1, e - k - 1).find('\n') != std::string_view::npos) return std::nullopt;
    RouteHeader h;
    h.protocol = t.substr(b, k - b);
    h.bracket = t.substr(k + 1, e - k - 1);
    // rest_ok needs at least one character after the star and no line feed up to the end of the
    // text.
    if (e + 3 < t.size() && IsReSpace(t[e + 1]) && t[e + 2] == '*' && IsReSpace(t[e + 3]) && rest_ok(e + 4)) {
      h.star = true;
      return h;
    }
    // When the star form fails at this ']', the plain "\s.+?$" form is tried before moving to the
    // next ']'.
    if (e + 1 < t.size() && IsReSpace(t[e + 1]) && rest_ok(e + 2)) return h;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RouteHeader> MatchRouteHeader(std::string_view t) {
  // (\d+\.\d+\.\d+\.\d+/\d+)
  size_t i = 0;
  // Parts 0 to 2 end in '.', part 3 in '/', and part 4 is the prefix length with nothing required
  // after it.
  for (int part = 0; part < 5; ++part) {
    size_t start = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    if (i == start) return std::nullopt;
    if (part < 3) {
      if (i >= t.size() || t[i] != '.') return std::nullopt;
      ++i;
    } else if (part == 3) {
      if (i >= t.size() || t[i] != '/') return std::nullopt;
      ++i;
    }
  }
  size_t end = i;
  while (i < t.size() && IsReSpace(t[i])) ++i;
  // At least one white-space character must follow the prefix (\s+).
  if (i == end) return std::nullopt;
  auto h = HeaderTail(t, i);
  // The prefix is cut at `end`, so it excludes the white space before the type.
  if (h) h->prefix = t.substr(0, end);
  return h;
}

// The type must start at the first character; the prefix stays empty.
std::optional<RouteHeader> MatchNextRouteHeader(std::string_view t) { return HeaderTail(t, 0); }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Empty or all-space text gives an empty vector.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// The result always has at least one element: "a,,b" split on "," gives "a", "", "b", and empty
// text gives one empty piece.
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    if (e == std::string_view::npos) {
      out.push_back(s.substr(b));
      return out;
    }
    out.push_back(s.substr(b, e - b));
    b = e + sep.size();
  }
}

std::optional<uint64_t> ParseUint(std::string_view s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // from_chars takes no sign, and a number too large for uint64 returns an error code, so both end
  // as nullopt.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The whole text must be used: "12ab" is refused, and "65536" with max UINT16_MAX is refused.
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

std::optional<std::chrono::nanoseconds> ParseSeconds(std::string_view s) {
  // Digits with at most one full stop and an optional sign; from_chars
  // would also take exponents and "inf", which no timer prints.
  std::string_view body = s;
  // The sign is skipped only for the checks; strtod below reads the full text, sign included.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty() || body == ".") return std::nullopt;
  int dots = 0;
  for (char c : body) {
    if (c == '.') {
      if (++dots > 1) return std::nullopt;
    } else if (!IsDigit(c)) {
      return std::nullopt;
    }
  }
  // strtod needs a terminated string, which a string_view does not guarantee.
  std::string text(s);
  double v = std::strtod(text.c_str(), nullptr);
  // "1.5" gives 1500000000 ns and "-0.25" gives -250000000 ns; a fraction finer than a nanosecond
  // is cut toward zero.
  return std::chrono::nanoseconds(static_cast<int64_t>(std::trunc(v * 1e9)));
}

std::optional<uint16_t> RoutePreference(std::string_view t) {
  for (size_t i = t.find(']'); i != std::string_view::npos; i = t.find(']', i + 1)) {
    size_t j = i + 1;
    // The ']' must be followed by white space; otherwise the next ']' is tried.
    if (j >= t.size() || !IsSpace(t[j])) continue;
    ++j;
    // "(?:\*\s)?" is optional: with it first, then without. The first
    // place that matches decides, also when its number does not fit.
    if (j + 1 < t.size() && t[j] == '*' && IsSpace(t[j + 1])) {
      // The starred form is tried first; "] * (200)" gives 200.
      if (auto m = ParensNumberRaw(t, j + 2); m.matched) return m.value;
    }
    // A match here returns even when its number does not fit, so "] (70000)" gives nullopt without
    // trying later brackets.
    if (auto m = ParensNumberRaw(t, j); m.matched) return m.value;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> ParseRFC1123Z(std::string_view t) {
  // "Mon, 02 Jan 2006 15:04:05 -0700": fixed widths, 31 characters.
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fixed positions, so a day needs two digits ("05") and any other length is refused.
  if (t.size() != 31 || t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' ||
      t[19] != ':' || t[22] != ':' || t[25] != ' ' || (t[26] != '+' && t[26] != '-')) {
    return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!IsDigit(t[i])) return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  // The weekday must be one of the seven names, but it is never compared with the date.
  int wday = -1, mon = -1;
  for (int i = 0; i < 7; ++i)
    if (t.substr(0, 3) == kDays[i]) wday = i;
  for (int i = 0; i < 12; ++i)
    if (t.substr(8, 3) == kMonths[i]) mon = i;
  int day = num(5, 2), year = num(12, 4), hh = num(17, 2), mm = num(20, 2), ss = num(23, 2);
  int zh = num(27, 2), zm = num(29, 2);
  // num returns -1 for a non-digit, so these range checks also catch bad digits; the zone's hours
  // are only limited to two digits.
  if (wday < 0 || mon < 0 || day < 1 || day > 31 || year < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
      ss < 0 || ss > 59 || zh < 0 || zm < 0 || zm > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(mon + 1)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Turns down days the month lacks, such as April 31 or February 29 outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  auto tp = sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss);
  auto offset = hours(zh) + minutes(zm);
  // A "+0100" zone is ahead of UTC, so it is subtracted: 14:07:09 +0100 becomes 13:07:09 UTC.
  tp = t[26] == '+' ? tp - offset : tp + offset;
  return time_point_cast<system_clock::duration>(tp);
}

void WalkReply(std::string_view raw, const std::function<void(std::optional<int64_t>, std::string_view)>& fn) {
  size_t b = 0;
  while (b < raw.size()) {
    size_t e = raw.find('\n', b);
    // A last line with no line feed after it is still handed on.
    if (e == std::string_view::npos) e = raw.size();
    std::string_view line = raw.substr(b, e - b);
    b = e + 1;
    // Only lines of zero length are skipped; a line holding just "\r" is passed on.
    if (line.empty()) continue;
    fn(LineCode(line), LineText(line));
  }
}

}  // namespace corvane::adapter::bird
