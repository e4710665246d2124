/*
 * Converts nanosecond durations to and from the h/m/s unit text kept in pipeline rows.
 * DurationString fills a 32-byte buffer from its end backwards, with FormatFrac writing fractional
 * digits (trailing zeros dropped) and FormatInt writing each integer field. ParseDuration walks
 * the text as a run of number-unit pairs and adds each into an unsigned total capped at 2^63, so
 * the most negative int64 value can still be produced. Bad input on either path throws
 * errors::Error carrying the reader's message.
 */
#include "internal/usecase/networks/pipelines/duration.h"

#include <cstdint>
#include <limits>

#include "internal/usecase/networks/pipelines/frame.h"
#include "pkg/errors/error.h"

namespace corvane::usecase::networks::pipelines {
namespace {

// Writes v's digits before position w of buf, printing `prec` fractional
// digits with trailing zeros (and a lone point) left out. Returns the new w
// and v divided by 10^prec.
size_t FormatFrac(char* buf, size_t w, uint64_t v, int prec, uint64_t* rest) {
  // Digits come out least significant first, so trailing zeros are skipped until the first nonzero
  // digit. For v=1500 and prec=3 this writes "5" and then ".", leaving rest=1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = int(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  // Zero still writes one digit, which keeps the inner fields in forms like "1h0m0s".
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = char('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

[[noreturn]] void Invalid(std::string_view text) {
  throw errors::Error("time: invalid duration " + Quote(text));
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  char buf[32];
  size_t w = sizeof(buf);
  int64_t n = d.count();
  // The magnitude is taken in unsigned arithmetic so the most negative count, whose int64 negation
  // overflows, still gets its digits; the sign goes on last.
  uint64_t u = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  if (u < 1000000000ull) {
    // Below a second: one unit, with a fraction.
    if (u == 0) return "0s";
    int prec;
    std::string unit;
    if (u < 1000ull) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ull) {
      prec = 3;
      // The micro sign is two UTF-8 bytes, so w steps back by unit.size() and not by one.
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    w -= unit.size();
    unit.copy(buf + w, unit.size());
    // FormatFrac leaves the whole-unit count in u: 1100 ns gives ".1" with u=1, so the output is
    // "1.1µs".
    w = FormatFrac(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Seconds keep up to nine fractional digits. The whole seconds then split into s, m and h
    // fields, so 3600 s prints as "1h0m0s", and hours are never reduced further, giving "27h..."
    // for 27 hours.
    w = FormatFrac(buf, w, u, 9, &u);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (n < 0) buf[--w] = '-';
  // The longest output, for the most negative value, is 25 bytes ("-2562047h47m16.854775808s"),
  // which fits in the 32-byte buffer.
  return std::string(buf + w, sizeof(buf) - w);
}

std::chrono::nanoseconds ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without a sign, is the only number accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) Invalid(orig);
  // kMax is 2^63. A negative total may reach it exactly (the int64 minimum), while a positive
  // total must stay below it, which is checked at the end.
  constexpr uint64_t kMax = uint64_t(1) << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) Invalid(orig);
    // Integer part.
    uint64_t v = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Overflow is only noted inside the loop so that the loop still consumes the whole digit
      // run; the throw comes right after it.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + uint64_t(s[i] - '0');
      if (v > kMax) overflow = true;
    }
    if (overflow) Invalid(orig);
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool fover = false;
      // Fraction digits that no longer fit are skipped rather than refused, and scale counts only
      // the kept digits, so f/scale stays equal to the value of those digits.
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        if (fover) continue;
        if (f > (kMax - 1) / 10) {
          fover = true;
          continue;
        }
        uint64_t y = f * 10 + uint64_t(s[j] - '0');
        if (y > kMax) {
          fover = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A point with no digits on either side is refused, so ".s" is invalid.
    if (!pre && !post) Invalid(orig);
    // Unit.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    if (k == 0) throw errors::Error("time: missing unit in duration " + Quote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    if (u == "ns") {
      unit = 1;
    } else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {
      unit = 1000;
    } else if (u == "ms") {
      unit = 1000000;
    } else if (u == "s") {
      unit = 1000000000ull;
    } else if (u == "m") {
      unit = 60ull * 1000000000ull;
    } else if (u == "h") {
      unit = 3600ull * 1000000000ull;
    } else {
      throw errors::Error("time: unknown unit " + Quote(u) + " in duration " + Quote(orig));
    }
    if (v > kMax / unit) Invalid(orig);
    v *= unit;
    if (f > 0) {
      // The fraction is added through double: for "1.5h", f=5 and scale=10 add 5*(3600e9/10) =
      // 1800e9 ns.
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kMax) Invalid(orig);
    }
    total += v;
    if (total > kMax) Invalid(orig);
  }
  // Unsigned negation followed by conversion gives the negative count, and a total of exactly 2^63
  // becomes the int64 minimum.
  if (neg) return std::chrono::nanoseconds(int64_t(uint64_t(0) - total));
  if (total > kMax - 1) Invalid(orig);
  return std::chrono::nanoseconds(int64_t(total));
}

}  // namespace corvane::usecase::networks::pipelines
