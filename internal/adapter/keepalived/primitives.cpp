#include "internal/adapter/keepalived/primitives.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {

void writeLine(std::string& out, int level, std::string_view text) {
  if (!text.empty()) {
    if (level > 0) out.append(static_cast<size_t>(level) * 4, ' ');
    out.append(text);
  }
  out.push_back('\n');
}

void renderOptionalBool(std::string& out, int level, std::string_view keyword, const std::optional<bool>& v) {
  if (!v) return;
  if (*v) {
    writeLine(out, level, keyword);
  } else {
    writeLine(out, level, std::string(keyword) + " false");
  }
}

// One UTF-8 character at s[i]: its code point (U+FFFD for a byte that
// starts no valid character) and its length in bytes.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    n = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xfffd, 1};
  }
  if (i + n > s.size()) return {0xfffd, 1};
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0xfffd, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0xfffd, 1};
  return {cp, n};
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

std::string quoteIfNeeded(std::string_view s) {
  if (s.find_first_of(" \t") == std::string_view::npos) return std::string(s);
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('"');
  q.append(s);
  q.push_back('"');
  return q;
}

std::string formatFloat(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

std::string ipText(const net::IP& ip) {
  if (ip.empty()) return "";
  return ip.String();
}

namespace {

// The mask in its canonical length for the address: an IPv4 address (in
// either form) with a 16-byte IPv4-mapped mask gets its last 4 bytes; an
// empty mask is the host mask. `ok` is false for a mask that fits no form.
net::IPMask canonicalMask(const net::IP& ip, const net::IPMask& mask) {
  bool v4 = ip.IsV4();
  if (mask.empty()) return net::IPMask::CIDRMask(v4 ? 32 : 128, v4 ? 32 : 128);
  if (v4 && mask.size() == 16) {
    bool mapped = true;
    for (size_t i = 0; i < 12; ++i) mapped = mapped && mask[i] == 0xff;
    if (mapped) return net::IPMask(mask.bytes().subspan(12));
  }
  return mask;
}

bool isHostMask(const net::IP& ip, const net::IPMask& mask) {
  if (!ip.IsV4() || mask.empty()) return false;
  auto [ones, bits] = canonicalMask(ip, mask).Size();
  return bits == 32 && ones == 32;
}

}  // namespace

std::string formatIPNet(const net::IPNet& n) {
  if (n.ip.empty()) return "";
  std::string text = ipText(n.ip);
  if (n.mask.empty() || isHostMask(n.ip, n.mask)) return text;
  // An IPv4 address takes its prefix length in IPv4 bits: "/120" after a
  // dotted address reads back nowhere. A mapped address whose mask is no
  // IPv4 mask keeps its IPv6 spelling.
  net::IPMask mask = canonicalMask(n.ip, n.mask);
  auto [ones, bits] = mask.Size();
  if (bits == 0) return text;
  if (n.ip.IsV4() && bits == 128) text = "::ffff:" + text;
  return text + "/" + std::to_string(ones);
}

std::string renderUserGroupLine(std::string line, std::string_view user, std::string_view group) {
  if (user.empty()) return line;
  line.push_back(' ');
  line.append(user);
  if (!group.empty()) {
    line.push_back(' ');
    line.append(group);
  }
  return line;
}

bool isIPUnspecified(const net::IP& ip) { return ip.empty() || ip.IsUnspecified(); }

bool equalIP(const net::IP& a, const net::IP& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a.size() == b.size()) return a == b;
  return a.Equal(b);  // a 4-byte address and its IPv4-mapped form
}

bool equalBytes(const net::Bytes16& a, const net::Bytes16& b) { return a == b; }

bool equalHardwareAddr(const net::HardwareAddr& a, const net::HardwareAddr& b) { return a.bytes() == b.bytes(); }

bool equalIPNet(const net::IPNet& a, const net::IPNet& b) {
  if (!equalIP(a.ip, b.ip)) return false;
  if (a.ip.empty()) return a.mask == b.mask;
  return canonicalMask(a.ip, a.mask) == canonicalMask(b.ip, b.mask);
}

bool equalIPNetPtr(const std::optional<net::IPNet>& a, const std::optional<net::IPNet>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || equalIPNet(*a, *b);
}

std::optional<std::string> wordProblem(std::string_view w, bool quoted) {
  // The renderer wraps a word in quotes only when it holds a space or a tab;
  // the reader splits any other word at every kind of white space.
  const bool wrapped = quoted && w.find_first_of(" \t") != std::string_view::npos;
  for (size_t i = 0; i < w.size();) {
    auto [r, n] = decodeRune(w, i);
    // The reader reads an invalid byte as U+FFFD; a real U+FFFD stays itself.
    if (r == 0xfffd && n == 1) return "must be valid UTF-8";
    i += n;
    if (r >= 0x80 && isSpace(r) && !wrapped) return "must not contain white space";
  }
  for (unsigned char c : w) {
    if (c < 0x20 || c == 0x7f) return "must not contain a control character";
    switch (c) {
      case '"':
      case '{':
      case '}':
      case '#':
      case '!':
        return fmt::format("must not contain '{}'", static_cast<char>(c));
      case ' ':
        if (!quoted) return "must not contain white space";
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {
std::string_view dropPlus(std::string_view w) {
  if (w.size() > 1 && w[0] == '+' && w[1] != '-' && w[1] != '+') w.remove_prefix(1);
  return w;
}
}  // namespace

std::optional<int64_t> readInt(std::string_view w) {
  w = dropPlus(w);
  int64_t v = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), v, 10);
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
  return v;
}

std::optional<double> readFloat(std::string_view w) {
  w = dropPlus(w);
  double v = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
  // Seconds are finite: "nan" and "inf" would never compare equal to what
  // is written back, and keepalived reads neither.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

int64_t parseIntStrict(std::string_view w) {
  auto v = readInt(w);
  if (!v) throw errors::Error(fmt::format("strconv.ParseInt: parsing \"{}\": invalid syntax", w));
  return *v;
}

double parseFloatStrict(std::string_view w) {
  auto v = readFloat(w);
  if (!v) throw errors::Error(fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", w));
  return *v;
}

bool parseBoolWord(std::string_view w) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (w == t) return true;
  }
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (w == f) return false;
  }
  throw errors::Error(fmt::format("strconv.ParseBool: parsing \"{}\": invalid syntax", w));
}

std::optional<bool> parseOptionalBool(const Words& w) {
  if (w.empty()) return std::nullopt;
  if (w.size() == 1) return true;
  return parseBoolWord(w[1]);
}

std::optional<net::IP> readIP(std::string_view w) {
  if (w.find('/') != std::string_view::npos || w.find('%') != std::string_view::npos) return std::nullopt;
  return net::ParseIP(w);
}

std::string joinWords(const Words& w, size_t from) {
  std::string s;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from) s.push_back(' ');
    s.append(w[i]);
  }
  return s;
}

}  // namespace corvane::adapter::keepalived
