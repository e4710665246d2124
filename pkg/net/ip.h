// IP addresses, masks, networks and hardware addresses as byte strings.
//
// An address holds 4 bytes (IPv4), 16 bytes (IPv6, or IPv4 in its
// IPv4-mapped form) or nothing (the absent address). Parsing IPv4 text gives
// the 4-byte form; To4() and To16() convert between the two forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace corvane::net {

// A byte string of length 0, 4 or 16: the storage of IP and IPMask.
class Bytes16 {
 public:
  constexpr Bytes16() = default;
  // Bytes of any other length than 4 or 16 give the empty value.
  explicit Bytes16(std::span<const uint8_t> b);

  size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  const uint8_t* data() const noexcept { return b_.data(); }
  uint8_t* data() noexcept { return b_.data(); }
  uint8_t operator[](size_t i) const noexcept { return b_[i]; }
  uint8_t& operator[](size_t i) noexcept { return b_[i]; }
  std::span<const uint8_t> bytes() const noexcept { return {b_.data(), len_}; }

  friend bool operator==(const Bytes16& a, const Bytes16& b) noexcept {
    return a.len_ == b.len_ && a.b_ == b.b_;
  }
  friend auto operator<=>(const Bytes16& a, const Bytes16& b) noexcept {
    if (auto c = a.len_ <=> b.len_; c != 0) return c;
    return a.b_ <=> b.b_;
  }

 protected:
  std::array<uint8_t, 16> b_{};  // unused bytes stay zero
  uint8_t len_ = 0;
};

class IP : public Bytes16 {
 public:
  using Bytes16::Bytes16;
  constexpr IP() = default;
  static IP V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

  // The 4-byte form, or the absent address when this is not IPv4.
  IP To4() const;
  // The 16-byte form (IPv4-mapped for IPv4), or absent when absent.
  IP To16() const;
  bool IsV4() const { return !To4().empty(); }

  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsGlobalUnicast() const;
  // Same address whatever the form (4-byte and IPv4-mapped are equal).
  bool Equal(const IP& other) const;

  // Dotted quad for IPv4 (either form), RFC 5952 text for IPv6, "<nil>"
  // for the absent address.
  std::string String() const;
};

class IPMask : public Bytes16 {
 public:
  using Bytes16::Bytes16;
  constexpr IPMask() = default;
  // `ones` leading one bits of `bits` (32 or 128); absent when out of range.
  static IPMask CIDRMask(int ones, int bits);
  // (leading ones, total bits), or (0, 0) when the mask is not canonical.
  std::pair<int, int> Size() const;
  // Lower-case hexadecimal of the bytes.
  std::string String() const;
};

// The address AND the mask; absent when the lengths do not fit.
IP Mask(const IP& ip, const IPMask& mask);

struct IPNet {
  IP ip;
  IPMask mask;

  bool Contains(const IP& addr) const;
  // "address/ones", or "address/hexmask" for a non-canonical mask.
  std::string String() const;
  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// Address text to an address; nullopt when it is not an address.
std::optional<IP> ParseIP(std::string_view text);
// "address/length": the address as written and the network (address masked).
// nullopt when the text is not of that form.
std::optional<std::pair<IP, IPNet>> ParseCIDR(std::string_view text);

class HardwareAddr {
 public:
  HardwareAddr() = default;
  explicit HardwareAddr(std::vector<uint8_t> b) : b_(std::move(b)) {}
  const std::vector<uint8_t>& bytes() const noexcept { return b_; }
  std::vector<uint8_t>& bytes() noexcept { return b_; }
  size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  uint8_t operator[](size_t i) const { return b_[i]; }
  // "00:23:20:7f:00:64"
  std::string String() const;
  friend bool operator==(const HardwareAddr&, const HardwareAddr&) = default;

 private:
  std::vector<uint8_t> b_;
};

// Colon- or hyphen-separated hexadecimal bytes (6, 8 or 20 of them).
std::optional<HardwareAddr> ParseMAC(std::string_view text);

}  // namespace corvane::net

template <>
struct std::hash<corvane::net::IP> {
  size_t operator()(const corvane::net::IP& ip) const noexcept {
    size_t h = 1469598103934665603ull ^ ip.size();
    for (uint8_t b : ip.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

#define CORVANE_NET_FORMATTER(T)                                         \
  template <>                                                            \
  struct fmt::formatter<T> : fmt::formatter<std::string_view> {          \
    template <typename Ctx>                                              \
    auto format(const T& v, Ctx& ctx) const {                            \
      return fmt::formatter<std::string_view>::format(v.String(), ctx);  \
    }                                                                    \
  };
CORVANE_NET_FORMATTER(corvane::net::IP)
CORVANE_NET_FORMATTER(corvane::net::IPMask)
CORVANE_NET_FORMATTER(corvane::net::IPNet)
CORVANE_NET_FORMATTER(corvane::net::HardwareAddr)
#undef CORVANE_NET_FORMATTER
