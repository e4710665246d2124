/*
 * Parses the identifier, hardware-address and prefix texts a command line takes, throwing
 * errors::Error with the messages users see, and splits comma lists. ParseUUID and
 * ParseHardwareAddr share HexPair, which reads two hexadecimal digits into one byte. Both check
 * the length and separator positions before reading any digit, so every index HexPair gets lies
 * inside the text. ParseCIDRAddress and IsIP rest on the command package's IP parsers.
 */
#include "internal/handler/cli/utils/values.h"

#include <arpa/inet.h>

#include <cctype>

#include "pkg/command/flag.h"
#include "pkg/errors/error.h"

namespace corvane::handler::cli::utils {
namespace {

// The value of one hexadecimal digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads s[at] as the high nibble and s[at + 1] as the low one, so "9c" gives 0x9c. The caller must
// keep at + 1 inside s. On a bad digit *out is left untouched.
bool HexPair(std::string_view s, size_t at, uint8_t* out) {
  int hi = Hex(s[at]), lo = Hex(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// ASCII case-insensitive equality. The unsigned char cast keeps std::tolower defined for bytes
// above 127.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

uuid::UUID ParseUUID(std::string_view text) {
  std::string_view s = text;
  uuid::UUID::Bytes b{};
  switch (s.size()) {
    case 36:
      break;
    // 45 characters: the prefix is compared without regard to case, so "URN:UUID:" is accepted
    // too.
    case 36 + 9:
      if (!EqualFold(s.substr(0, 9), "urn:uuid:")) {
        throw errors::New(fmt::format("invalid urn prefix: {}", Quoted(s.substr(0, 9))));
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:
      // The braces themselves are not looked at, only the text between.
      s = s.substr(1, 36);
      break;
    // The 32-digit form has no dashes, so the bytes are read from the even offsets 0, 2, ..., 30.
    case 32:
      for (size_t i = 0; i < 16; ++i) {
        if (!HexPair(s, i * 2, &b[i])) throw errors::New("invalid UUID format");
      }
      return uuid::UUID(b);
    default:
      throw errors::New(fmt::format("invalid UUID length: {}", text.size()));
  }
  // From here s is exactly 36 characters in every branch, so these indexes and the offsets below
  // are in range.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw errors::New("invalid UUID format");
  // Where each byte's two digits start in the 8-4-4-4-12 layout, skipping the dashes at 8, 13, 18
  // and 23; byte 4, for example, starts at 9, just after the first dash.
  static constexpr size_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 16; ++i) {
    if (!HexPair(s, kAt[i], &b[i])) throw errors::New("invalid UUID format");
  }
  return uuid::UUID(b);
}

std::string NewUUID() { return uuid::UUID::New().String(); }

std::string ParseHardwareAddr(std::string_view text) {
  auto fail = [&] { return errors::New(fmt::format("address {}: invalid MAC address", text)); };
  std::string_view s = text;
  std::vector<uint8_t> out;
  // 14 is the length of the shortest valid text, the dotted six-octet form "0011.2233.4455". The
  // check also keeps s[2] and s[4] in range.
  if (s.size() < 14) throw fail();
  if (s[2] == ':' || s[2] == '-') {
    // n octets with one separator between each take 3n - 1 characters, so 17 characters give n =
    // 6.
    if ((s.size() + 1) % 3 != 0) throw fail();
    size_t n = (s.size() + 1) / 3;
    if (n != 6 && n != 8 && n != 20) throw fail();
    out.resize(n);
    for (size_t i = 0, x = 0; i < n; ++i, x += 3) {
      if (!HexPair(s, x, &out[i])) throw fail();
      // Every separator must match the one at position 2, which rejects a mix of colons and
      // hyphens. The bound skips the check after the last octet.
      if (x + 2 < s.size() && s[x + 2] != s[2]) throw fail();
    }
  } else if (s[4] == '.') {
    // Each group of four digits takes 5 characters with its dot, less one for the last group, so
    // 14 characters give 3 groups and n = 6 octets.
    if ((s.size() + 1) % 5 != 0) throw fail();
    size_t n = 2 * (s.size() + 1) / 5;
    if (n != 6 && n != 8 && n != 20) throw fail();
    out.resize(n);
    for (size_t i = 0, x = 0; i < n; i += 2, x += 5) {
      if (!HexPair(s, x, &out[i]) || !HexPair(s, x + 2, &out[i + 1])) throw fail();
      if (x + 4 < s.size() && s[x + 4] != '.') throw fail();
    }
  } else {
    throw fail();
  }
  std::string text_out;
  // The output is always lower-case two-digit octets joined by colons, whatever separator was
  // read.
  for (size_t i = 0; i < out.size(); ++i) text_out += fmt::format("{}{:02x}", i ? ":" : "", out[i]);
  return text_out;
}

std::string ParseCIDRAddress(std::string_view text) {
  size_t slash = text.find('/');
  auto net = command::ParseIPNet(text);
  if (slash == std::string_view::npos || !net) throw errors::New(fmt::format("invalid CIDR address: {}", text));
  auto ip = command::ParseIP(text.substr(0, slash));
  return *ip + net->substr(net->find('/'));
}

bool IsIP(std::string_view text) { return command::ParseIP(text).has_value(); }

std::string Quoted(std::string_view text) { return command::Quote(text); }

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // The last item runs to the end of the text, so a trailing comma gives a final empty item:
    // "a," yields {"a", ""}.
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace corvane::handler::cli::utils
