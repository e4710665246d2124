/*
 * Converts between text and the 16-byte address and UUID forms. An IPv4 address is stored after
 * the 12-byte IPv4-mapped prefix, and Is4, To4 and ToString test that prefix to pick a form.
 * Address parsing and printing go through inet_pton and inet_ntop. ParseUuid reduces each accepted
 * UUID spelling to 32 hex digits before decoding them in pairs.
 */
#include "pkg/dhcp/relay/pkg/configuration/addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace corvane::dhcp::relay::configuration {

namespace {
constexpr std::array<uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

IpAddress IpAddress::V4(std::array<uint8_t, 4> b) {
  IpAddress a;
  std::memcpy(a.bytes_.data(), kV4Prefix.data(), kV4Prefix.size());
  std::memcpy(a.bytes_.data() + 12, b.data(), 4);
  return a;
}

IpAddress IpAddress::V4(uint32_t h) {
  // The most significant byte comes first: 0x0A000001 becomes 10, 0, 0, 1.
  return V4({uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)});
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  std::string s(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &v4, 4);
    return V4(b);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    IpAddress a;
    std::memcpy(a.bytes_.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

bool IpAddress::Is4() const { return std::memcmp(bytes_.data(), kV4Prefix.data(), 12) == 0; }

std::array<uint8_t, 4> IpAddress::To4() const {
  std::array<uint8_t, 4> b{};
  if (Is4()) std::memcpy(b.data(), bytes_.data() + 12, 4);
  return b;
}

std::string IpAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  // A mapped address prints as dotted decimal, and any other address in IPv6 form.
  if (Is4()) {
    ::inet_ntop(AF_INET, bytes_.data() + 12, buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf);
  }
  return buf;
}

std::optional<UuidBytes> ParseUuid(std::string_view t) {
  // A prefix or braces are stripped only when the total length matches: 45 is 9 plus 36, and 38 is
  // 36 plus 2.
  if (t.size() == 45 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:")) {
    t.remove_prefix(9);
  } else if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
    t = t.substr(1, 36);
  }
  std::string hex;
  if (t.size() == 36) {
    for (size_t i = 0; i < t.size(); ++i) {
      // Hyphens must appear exactly at offsets 8, 13, 18 and 23 and nowhere else; the other 32
      // characters are kept as hex.
      bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_pos != (t[i] == '-')) return std::nullopt;
      if (!dash_pos) hex.push_back(t[i]);
    }
  } else if (t.size() == 32) {
    hex = std::string(t);
  } else {
    return std::nullopt;
  }
  UuidBytes u{};
  for (size_t i = 0; i < 16; ++i) {
    // Each pair is read high nibble first, so "a5" gives 0xa5; any non-hex character yields
    // nullopt.
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u[i] = uint8_t(hi << 4 | lo);
  }
  return u;
}

std::string FormatUuid(const UuidBytes& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[u[i] >> 4]);
    s.push_back(kHex[u[i] & 15]);
  }
  return s;
}

}  // namespace corvane::dhcp::relay::configuration
