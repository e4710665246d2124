/*
 * Provides the encoding helpers shared by both record formats. Utf8Len validates one UTF-8
 * sequence and is the basis for the JSON escaper, the text-quoting test and the text quoter.
 * AppendTime renders local time with a zone and a chosen fraction, keeping a per-thread cache of
 * the current second. DurationString writes durations as h/m/s text. AppendJSONValue and ValueText
 * map each Value kind to its JSON or plain-text form.
 */
#include "pkg/log/format.h"

#include <time.h>

#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace corvane::log::format {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8Len(std::string_view s, size_t i) {
  // Requires i < s.size(). Lead bytes C2 to DF start 2-byte sequences, E0 to EF 3-byte and F0 to
  // F4 4-byte; C0, C1, F5 and above and stray continuation bytes give 0. For example, C3 A9
  // returns 2.
  auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // This rejects overlong 3- and 4-byte forms, UTF-16 surrogates, and code points above U+10FFFF.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

// Appends the fraction of `nanos` with `digits` digits, trimmed as asked.
void AppendFraction(std::string& out, int64_t nanos, int digits, bool trim) {
  char buf[10];
  int64_t v = nanos;
  // Drops the digits below the requested precision. For nanos=120000000 and digits=3, six
  // divisions leave 120, so buf holds "120". Requires digits of at most 9 and nanos below one
  // second.
  for (int k = 9; k > digits; --k) v /= 10;
  for (int k = digits - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int len = digits;
  // Trimming turns "120" into ".12". A zero fraction appends nothing at all, not even the point.
  if (trim) {
    while (len > 0 && buf[len - 1] == '0') --len;
    if (len == 0) return;
  }
  out += '.';
  out.append(buf, static_cast<size_t>(len));
}

struct CachedSecond {
  // INT64_MIN can never be a real second, so the first call on each thread always fills the cache.
  int64_t sec = INT64_MIN;
  std::string text;  // "2006-01-02T15:04:05"
  std::string zone;  // "Z" or "+07:00"
};

}  // namespace

void AppendTime(std::string& out, TimePoint t, Fraction frac) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1'000'000'000;
  int64_t sub = ns % 1'000'000'000;
  // Integer division truncates toward zero, so times before the epoch are moved down one second:
  // ns=-1 becomes sec=-1, sub=999999999.
  if (sub < 0) {
    sub += 1'000'000'000;
    --sec;
  }
  // Records of one second share their date, time and zone: the breakdown
  // into local time runs once a second per thread.
  thread_local CachedSecond cache;
  if (cache.sec != sec) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    localtime_r(&tt, &tm);
    cache.sec = sec;
    cache.text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // tm_gmtoff is seconds east of UTC. For example, -16200 gives sign '-', 16200/3600=4 and
    // (270)%60=30, so "-04:30".
    long off = tm.tm_gmtoff;
    if (off == 0) {
      cache.zone = "Z";
    } else {
      char sign = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      cache.zone = fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
    }
  }
  out += cache.text;
  switch (frac) {
    case Fraction::kMillis:
      AppendFraction(out, sub, 3, false);
      break;
    case Fraction::kMillisTrimmed:
      AppendFraction(out, sub, 3, true);
      break;
    case Fraction::kNanosTrimmed:
      AppendFraction(out, sub, 9, true);
      break;
  }
  out += cache.zone;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    // Each invalid byte becomes one U+FFFD, and the scan moves on by a single byte so the next
    // byte gets its own chance.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // An empty string, a space, '=', a double quote, a control character, DEL or invalid UTF-8
      // forces quotes; a backslash alone does not.
      if (c != '\\' && (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7F)) return true;
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    if (n == 0) return true;
    // No-break and next-line spaces read as blanks.
    if (n == 2 && c == 0xC2 && (static_cast<unsigned char>(s[i + 1]) == 0xA0 ||
                                static_cast<unsigned char>(s[i + 1]) == 0x85)) {
      return true;
    }
    i += n;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    // An invalid byte is shown as \x and its two hex digits, one byte at a time.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    out.append(s.data() + i, n);
    i += n;
  }
  out += '"';
}

std::string DurationString(Duration d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Negating v+1 and then adding one gives the magnitude without overflow, even for INT64_MIN.
  uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  std::string out;
  auto frac = [](uint64_t value, int prec) {
    // value / 10^prec with the fraction's trailing zeros dropped.
    std::string digits;
    bool print = false;
    // Peels prec digits from the right and skips trailing zeros: value 1500000 with prec 6 gives
    // "1.5", and 2000000 gives "2".
    for (int k = 0; k < prec; ++k) {
      int digit = static_cast<int>(value % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      value /= 10;
    }
    std::string s = std::to_string(value);
    if (!digits.empty()) s += "." + digits;
    return s;
  };
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = frac(u, 3) + "\xC2\xB5s";
    } else {
      out = frac(u, 6) + "ms";
    }
  } else {
    // Whole seconds are formatted once a second is reached. For example, 3723.5 s gives secs=3723,
    // and frac(500000000+3e9, 9) gives "3.5s". That leaves mins=62, so "2m3.5s" follows, then
    // hours=1 for "1h2m3.5s".
    uint64_t secs = u / 1'000'000'000ULL;
    uint64_t nanos = u % 1'000'000'000ULL;
    std::string s = frac(nanos + (secs % 60) * 1'000'000'000ULL, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      uint64_t hours = mins / 60;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

void AppendJSONValue(std::string& b, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      b += "null";
      break;
    case Value::Kind::kBool:
      b += v.AsBool() ? "true" : "false";
      break;
    case Value::Kind::kInt:
      fmt::format_to(std::back_inserter(b), "{}", v.AsInt());
      break;
    case Value::Kind::kUint:
      fmt::format_to(std::back_inserter(b), "{}", v.AsUint());
      break;
    case Value::Kind::kFloat:
      // JSON has no NaN or infinity, so a non-finite float is written as its text inside a string.
      if (std::isfinite(v.AsFloat())) {
        fmt::format_to(std::back_inserter(b), "{}", v.AsFloat());
      } else {
        AppendJSONString(b, fmt::format("{}", v.AsFloat()));
      }
      break;
    case Value::Kind::kString:
      AppendJSONString(b, v.AsString());
      break;
    case Value::Kind::kDuration:
      // A duration in JSON is its count of nanoseconds, whereas ValueText writes the readable
      // form.
      fmt::format_to(std::back_inserter(b), "{}", v.AsDuration().count());
      break;
    case Value::Kind::kTime:
      b += '"';
      AppendTime(b, v.AsTime(), Fraction::kNanosTrimmed);
      b += '"';
      break;
    case Value::Kind::kError:
      AppendJSONString(b, v.AsError().Message());
      break;
    case Value::Kind::kJson:
      // The replace handler swaps invalid UTF-8 in the json for U+FFFD instead of throwing.
      b += v.AsJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
    case Value::Kind::kGroup:
      b += "null";  // groups are written member by member by their callers
  }
}

std::string ValueText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "<nil>";
    case Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(v.AsInt());
    case Value::Kind::kUint:
      return std::to_string(v.AsUint());
    case Value::Kind::kFloat:
      return fmt::format("{}", v.AsFloat());
    case Value::Kind::kString:
      return v.AsString();
    case Value::Kind::kDuration:
      return DurationString(v.AsDuration());
    case Value::Kind::kTime: {
      std::string s;
      AppendTime(s, v.AsTime(), Fraction::kMillis);
      return s;
    }
    case Value::Kind::kError:
      return v.AsError().Message();
    case Value::Kind::kJson:
      return v.AsJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Value::Kind::kGroup: {
      std::string s = "[";
      for (const auto& a : v.AsGroup()) {
        // The size check puts a separating space before every member except the first; nested
        // groups recurse into brackets.
        if (s.size() > 1) s += ' ';
        s += a.key + "=" + ValueText(a.value);
      }
      return s + "]";
    }
  }
  return {};
}

}  // namespace corvane::log::format
