/*
 * IPv4 range arithmetic, prefix aggregation and address checks over the net library's IP, IPMask
 * and IPNet types. Ranges are validated by CheckedRange and walked as 32-bit integers, either one
 * /32 per address or as aligned blocks. Aggregate turns each network into a Prefix, lets Summarize
 * sort, dedupe and merge sibling halves pass after pass, and clears host bits only at the end in
 * ToNet. The network, broadcast and mask checks work on 4-byte addresses and masks.
 */
#include "internal/common/utils/ip.h"

#include <algorithm>
#include <cstring>

namespace corvane::common::utils {

using net::IP;
using net::IPMask;
using net::IPNet;

int IPCompare(const IP& a, const IP& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  int c = std::memcmp(a.To16().data(), b.To16().data(), 16);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t IPv4ToUint32(const IP& ip) {
  if (ip.empty()) return 0;
  // A 16-byte address holds its IPv4 value in bytes 12 to 15; other non-empty addresses are read
  // from their first four bytes.
  const uint8_t* p = ip.data() + (ip.size() == 16 ? 12 : 0);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

IP Uint32ToIPv4(uint32_t v) {
  return IP::V4(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v));
}

const errors::Error& ErrInvalidRange() {
  static const errors::Error e = errors::New("invalid address range");
  return e;
}

namespace {

std::pair<uint32_t, uint32_t> CheckedRange(const IP& first, const IP& last) {
  // To4 is empty for an address with no IPv4 form, so an IPv6 pair is refused before any
  // arithmetic.
  if (first.To4().empty() || last.To4().empty()) {
    throw errors::Wrapf(ErrInvalidRange(), "{} - {}: not IPv4", first.String(), last.String());
  }
  uint32_t lo = IPv4ToUint32(first);
  uint32_t hi = IPv4ToUint32(last);
  if (hi < lo) throw errors::Wrapf(ErrInvalidRange(), "{} - {}: last before first", first.String(), last.String());
  return {lo, hi};
}

IPNet HostNet(uint32_t v) { return IPNet{Uint32ToIPv4(v), IPMask::CIDRMask(32, 32)}; }

// A prefix taken from a network's text form: the address keeps its host
// bits until the prefix is turned back into a network.
struct Prefix {
  bool v6 = false;
  unsigned __int128 addr = 0;
  int len = 0;
  int Bits() const { return v6 ? 128 : 32; }
  // The first k bits of the address.
  unsigned __int128 Top(int k) const { return k == 0 ? 0 : addr >> (Bits() - k); }
  bool operator==(const Prefix&) const = default;
};

Prefix ToPrefix(const IPNet& n) {
  IP v4 = n.ip.To4();
  IPMask mask = n.mask;
  Prefix p;
  if (!v4.empty() && mask.size() == 16) {
    // A 16-byte mask over an IPv4 address acts through its last 4 bytes.
    mask = IPMask(std::span<const uint8_t>(mask.data() + 12, 4));
  }
  auto [ones, bits] = mask.Size();
  // Refuses a mask for which Size() reports no bit count, as with the tests' mask with holes, and
  // a mask whose length does not fit the address family.
  if (bits == 0 || (!v4.empty() && bits != 32) || (v4.empty() && (n.ip.size() != 16 || bits != 128))) {
    throw errors::Errorf("aggregate: network {} has no contiguous mask", n.String());
  }
  p.len = ones;
  if (!v4.empty()) {
    p.addr = IPv4ToUint32(v4);
  } else {
    p.v6 = true;
    for (size_t i = 0; i < 16; ++i) p.addr = p.addr << 8 | n.ip[i];
  }
  return p;
}

IPNet ToNet(const Prefix& p) {
  unsigned __int128 masked = p.len == 0 ? 0 : p.Top(p.len) << (p.Bits() - p.len);
  if (!p.v6) return IPNet{Uint32ToIPv4(static_cast<uint32_t>(masked)), IPMask::CIDRMask(p.len, 32)};
  uint8_t b[16];
  for (int i = 15; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(masked);
    masked >>= 8;
  }
  return IPNet{IP(std::span<const uint8_t>(b, 16)), IPMask::CIDRMask(p.len, 128)};
}

// a and b are the two different halves of one parent.
bool CanCombine(const Prefix& a, const Prefix& b) {
  if (a.v6 != b.v6 || a.len != b.len || a.len < 1) return false;
  return a.Top(a.len) != b.Top(b.len) && a.Top(a.len - 1) == b.Top(b.len - 1);
}

std::vector<Prefix> Summarize(std::vector<Prefix> list) {
  if (list.size() < 2) return list;
  // IPv4 prefixes come before IPv6 ones, then the order is by address and length. This puts
  // sibling halves side by side and equal prefixes together for std::unique.
  std::sort(list.begin(), list.end(), [](const Prefix& a, const Prefix& b) {
    if (a.v6 != b.v6) return !a.v6;
    if (a.addr != b.addr) return a.addr < b.addr;
    return a.len < b.len;
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::vector<Prefix> out;
  Prefix current = list.front();
  for (size_t i = 1; i < list.size(); ++i) {
    if (CanCombine(current, list[i])) {
      current.len -= 1;
    } else {
      out.push_back(current);
      current = list[i];
    }
  }
  out.push_back(current);
  return out;
}

}  // namespace

std::vector<IPNet> RangeMakeIPNet(const IP& first, const IP& last) {
  auto [lo, hi] = CheckedRange(first, last);
  std::vector<IPNet> out;
  out.reserve(static_cast<size_t>(hi - lo) + 1);
  for (uint64_t v = lo; v <= hi; ++v) out.push_back(HostNet(static_cast<uint32_t>(v)));
  return out;
}

std::vector<IPNet> AggregateRange(const IP& first, const IP& last) {
  auto [lo32, hi32] = CheckedRange(first, last);
  uint64_t lo = lo32;
  const uint64_t hi = hi32;
  std::vector<IPNet> out;
  while (lo <= hi) {
    // The largest aligned block that starts at lo and ends within the range.
    int size_bits = lo == 0 ? 32 : __builtin_ctzll(lo);
    if (size_bits > 32) size_bits = 32;
    while ((lo + (uint64_t{1} << size_bits) - 1) > hi) --size_bits;
    out.push_back(IPNet{Uint32ToIPv4(static_cast<uint32_t>(lo)), IPMask::CIDRMask(32 - size_bits, 32)});
    lo += uint64_t{1} << size_bits;
  }
  return out;
}

std::vector<IPNet> Aggregate(const std::vector<IPNet>& list) {
  // Zero or one network comes back as given, host bits included.
  if (list.size() < 2) return list;
  std::vector<Prefix> prefixes;
  prefixes.reserve(list.size());
  for (const auto& n : list) prefixes.push_back(ToPrefix(n));
  size_t before = prefixes.size();
  prefixes = Summarize(std::move(prefixes));
  while (prefixes.size() != before) {
    before = prefixes.size();
    prefixes = Summarize(std::move(prefixes));
  }
  std::vector<IPNet> out;
  out.reserve(prefixes.size());
  for (const auto& p : prefixes) out.push_back(ToNet(p));
  return out;
}

namespace {
// The mask of an IPv4 network in 4-byte form (a 16-byte mask acts through
// its last 4 bytes); empty when it has another length.
IPMask Mask4(const IPMask& m) {
  if (m.size() == 4) return m;
  if (m.size() == 16) return IPMask(std::span<const uint8_t>(m.data() + 12, 4));
  return IPMask();
}
}  // namespace

std::pair<IP, IP> ResolveNetworkAndBroadcastAddressFromIPNet(const IPNet& n) {
  const IP zero = IP::V4(0, 0, 0, 0).To16();
  if (n.ip.empty()) return {zero, zero};
  auto [ones, bits] = n.mask.Size();
  // A /31 or /32 gets the zero pair before the address family is looked at.
  if (ones == 31 || ones == 32) return {zero, zero};
  IP v4 = n.ip.To4();
  IPMask m = Mask4(n.mask);
  if (v4.empty() || m.empty()) return {IP(), IP()};
  uint8_t network[4];
  uint8_t broadcast[4];
  for (size_t i = 0; i < 4; ++i) {
    network[i] = v4[i] & m[i];
    broadcast[i] = static_cast<uint8_t>(v4[i] | static_cast<uint8_t>(~m[i]));
  }
  return {IP(std::span<const uint8_t>(network, 4)), IP(std::span<const uint8_t>(broadcast, 4))};
}

bool IsIPv4Broadcast(const IP& ip, const IPMask& mask) {
  IP v4 = ip.To4();
  if (v4.empty() || mask.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    // OR with the inverted mask changes nothing only when every host bit is already one. Under /32
    // there are no host bits, so any address passes.
    if (static_cast<uint8_t>(v4[i] | static_cast<uint8_t>(~mask[i])) != v4[i]) return false;
  }
  return true;
}

bool IsIPv4NetworkAddress(const IP& ip, const IPMask& mask) {
  auto [ones, bits] = mask.Size();
  if (ones == 31 || ones == 32) return false;
  IP v4 = ip.To4();
  if (v4.empty() || mask.size() != 4) return false;
  uint32_t v = IPv4ToUint32(v4);
  uint32_t m = IPv4ToUint32(IP(mask.bytes()));
  return (v & m) == v;
}

bool IsValidNetmask(const IPMask& mask) {
  if (mask.size() != 4) return false;
  auto [ones, bits] = mask.Size();
  // bits is 32 only for a contiguous 4-byte mask; ones >= 1 turns away /0.
  return bits == 32 && ones >= 1;
}

}  // namespace corvane::common::utils
