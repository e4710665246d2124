/*
 * Implements IPv4 and IPv6 addresses, masks and networks, plus MAC address parsing and formatting.
 * Addresses hold 4 or 16 bytes; To4 and To16 convert through the IPv4-mapped prefix, and the
 * classification methods, Equal, Mask and Contains use these conversions so a 4-byte address and
 * its mapped 16-byte form behave alike. ParseCIDR combines ParseIP, CIDRMask and Mask to return
 * the address and its network.
 */
#include "pkg/net/ip.h"

#include <arpa/inet.h>

#include <cstring>

namespace corvane::net {

namespace {
// The 12-byte prefix of IPv4-mapped IPv6 addresses (::ffff:a.b.c.d).
constexpr uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Bytes16::Bytes16(std::span<const uint8_t> b) {
  // Any length other than 4 or 16 leaves the value empty.
  if (b.size() != 4 && b.size() != 16) return;
  std::memcpy(b_.data(), b.data(), b.size());
  len_ = static_cast<uint8_t>(b.size());
}

IP IP::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t v[4] = {a, b, c, d};
  return IP(std::span<const uint8_t>(v, 4));
}

IP IP::To4() const {
  if (len_ == 4) return *this;
  if (len_ == 16 && std::memcmp(b_.data(), kV4InV6Prefix, 12) == 0) {
    return IP(std::span<const uint8_t>(b_.data() + 12, 4));
  }
  return IP();
}

IP IP::To16() const {
  if (len_ == 16) return *this;
  if (len_ == 4) {
    uint8_t v[16];
    std::memcpy(v, kV4InV6Prefix, 12);
    std::memcpy(v + 12, b_.data(), 4);
    return IP(std::span<const uint8_t>(v, 16));
  }
  return IP();
}

bool IP::IsUnspecified() const {
  if (empty()) return false;
  IP v16 = To16();
  IP v4 = To4();
  if (!v4.empty()) return v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
  for (size_t i = 0; i < 16; ++i) {
    if (v16[i] != 0) return false;
  }
  return true;
}

bool IP::IsLoopback() const {
  IP v4 = To4();
  if (!v4.empty()) return v4[0] == 127;
  if (len_ != 16) return false;
  for (size_t i = 0; i < 15; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[15] == 1;
}

bool IP::IsMulticast() const {
  IP v4 = To4();
  if (!v4.empty()) return (v4[0] & 0xf0) == 0xe0;
  return len_ == 16 && b_[0] == 0xff;
}

bool IP::IsLinkLocalUnicast() const {
  IP v4 = To4();
  if (!v4.empty()) return v4[0] == 169 && v4[1] == 254;
  // fe80::/10: first byte fe and the top two bits of the second byte 10.
  return len_ == 16 && b_[0] == 0xfe && (b_[1] & 0xc0) == 0x80;
}

bool IP::IsGlobalUnicast() const {
  if (empty()) return false;
  IP v4 = To4();
  // The IPv4 limited broadcast matches none of the other tests, so it is excluded here.
  if (!v4.empty() && v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255) return false;
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsLinkLocalUnicast();
}

bool IP::Equal(const IP& other) const {
  if (len_ == other.len_) return *this == other;
  return To16() == other.To16();
}

std::string IP::String() const {
  if (empty()) return "<nil>";
  char buf[INET6_ADDRSTRLEN];
  IP v4 = To4();
  if (!v4.empty()) {
    inet_ntop(AF_INET, v4.data(), buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, data(), buf, sizeof buf);
  }
  return buf;
}

IPMask IPMask::CIDRMask(int ones, int bits) {
  if ((bits != 32 && bits != 128) || ones < 0 || ones > bits) return IPMask();
  uint8_t v[16] = {};
  // Sets the top `ones` bits; e.g. ones 20 with bits 32 gives ff ff f0 00.
  for (int i = 0; i < ones; ++i) v[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return IPMask(std::span<const uint8_t>(v, static_cast<size_t>(bits / 8)));
}

// Returns {ones, bits} only for a contiguous mask; ff f0 00 00 gives {12, 32}, while ff 00 ff 00
// or an empty mask gives {0, 0}.
std::pair<int, int> IPMask::Size() const {
  if (empty()) return {0, 0};
  int ones = 0;
  size_t i = 0;
  for (; i < len_ && b_[i] == 0xff; ++i) ones += 8;
  if (i < len_) {
    uint8_t b = b_[i];
    while (b & 0x80) {
      ++ones;
      b = static_cast<uint8_t>(b << 1);
    }
    if (b != 0) return {0, 0};
    for (++i; i < len_; ++i) {
      if (b_[i] != 0) return {0, 0};
    }
  }
  return {ones, static_cast<int>(len_) * 8};
}

std::string IPMask::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  if (empty()) return "<nil>";
  std::string out;
  for (size_t i = 0; i < len_; ++i) {
    out.push_back(kHex[b_[i] >> 4]);
    out.push_back(kHex[b_[i] & 0x0f]);
  }
  return out;
}

IP Mask(const IP& ip, const IPMask& mask) {
  IP addr = ip;
  // A 16-byte mask whose first 12 bytes are all ff applies to a 4-byte address through its last
  // four bytes.
  if (mask.size() == 16 && ip.size() == 4 &&
      std::memcmp(mask.data(), "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12) == 0) {
    IPMask m4(std::span<const uint8_t>(mask.data() + 12, 4));
    return Mask(ip, m4);
  }
  // A 4-byte mask applies to a 16-byte address only if that address is IPv4-mapped; otherwise addr
  // becomes empty and so does the result.
  if (mask.size() == 4 && ip.size() == 16) addr = ip.To4();
  if (addr.empty() || addr.size() != mask.size()) return IP();
  uint8_t v[16];
  for (size_t i = 0; i < addr.size(); ++i) v[i] = addr[i] & mask[i];
  return IP(std::span<const uint8_t>(v, addr.size()));
}

bool IPNet::Contains(const IP& addr) const {
  IP a = addr;
  IP n = ip;
  // Both sides take the mask's length, so a mapped IPv6 address can fall inside an IPv4 network.
  if (mask.size() == 4) {
    a = addr.To4();
    n = ip.To4();
  } else {
    a = addr.To16();
    n = ip.To16();
  }
  if (a.empty() || n.empty() || a.size() != mask.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((n[i] & mask[i]) != (a[i] & mask[i])) return false;
  }
  return true;
}

std::string IPNet::String() const {
  auto [ones, bits] = mask.Size();
  if (bits == 0) return ip.String() + "/" + mask.String();
  return ip.String() + "/" + std::to_string(ones);
}

std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  uint8_t buf[16];
  if (s.find(':') == std::string::npos) {
    // inet_pton accepts exactly the dotted quad with decimal parts; leading
    // zeros are refused as they read as octal elsewhere.
    if (inet_pton(AF_INET, s.c_str(), buf) != 1) return std::nullopt;
    return IP(std::span<const uint8_t>(buf, 4));
  }
  if (s.find('%') != std::string::npos) return std::nullopt;
  if (inet_pton(AF_INET6, s.c_str(), buf) != 1) return std::nullopt;
  return IP(std::span<const uint8_t>(buf, 16));
}

std::optional<std::pair<IP, IPNet>> ParseCIDR(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string_view len_text = text.substr(slash + 1);
  if (len_text.empty() || len_text.size() > 3) return std::nullopt;
  int ones = 0;
  for (char c : len_text) {
    if (c < '0' || c > '9') return std::nullopt;
    ones = ones * 10 + (c - '0');
  }
  // "08" fails but "0" passes; three digits bound the value to 999 before the range check rejects
  // e.g. /33.
  if (len_text.size() > 1 && len_text[0] == '0') return std::nullopt;
  int bits = ip->size() == 4 ? 32 : 128;
  if (ones > bits) return std::nullopt;
  IPMask mask = IPMask::CIDRMask(ones, bits);
  return std::make_pair(*ip, IPNet{Mask(*ip, mask), mask});
}

std::string HardwareAddr::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b_.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[b_[i] >> 4]);
    out.push_back(kHex[b_[i] & 0x0f]);
  }
  return out;
}

// Accepts pairs of hex digits joined by one separator, ':' or '-', used throughout;
// "01-23-45-67-89-ab" gives 6 bytes, while mixed separators, a trailing separator or unseparated
// digits fail.
std::optional<HardwareAddr> ParseMAC(std::string_view text) {
  std::vector<uint8_t> out;
  char sep = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return std::nullopt;
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
    if (i == text.size()) break;
    char c = text[i];
    if (c != ':' && c != '-') return std::nullopt;
    if (sep == 0) sep = c;
    if (c != sep) return std::nullopt;
    ++i;
    if (i == text.size()) return std::nullopt;
  }
  // Only 6, 8 or 20 bytes are accepted, so empty text fails too.
  if (out.size() != 6 && out.size() != 8 && out.size() != 20) return std::nullopt;
  return HardwareAddr(std::move(out));
}

}  // namespace corvane::net
