// IP addresses and UUIDs as the relay configuration holds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::dhcp::relay::configuration {

// An IPv4 or IPv6 address. IPv4 is held in its IPv4-mapped 16-byte form, so
// an address read as "10.0.0.1" equals one read as "::ffff:10.0.0.1".
class IpAddress {
 public:
  IpAddress() = default;
  static IpAddress V4(std::array<uint8_t, 4> bytes);
  static IpAddress V4(uint32_t host_order);
  // Parses dotted decimal or IPv6 text; nullopt when the text is neither.
  static std::optional<IpAddress> Parse(std::string_view text);

  bool Is4() const;
  // The four bytes of an IPv4 address; all zero when it is not one.
  std::array<uint8_t, 4> To4() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
  std::string ToString() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// A 16-byte UUID.
using UuidBytes = std::array<uint8_t, 16>;

// Accepts the 36-character hyphenated form in either case, the same in
// braces or after "urn:uuid:", and 32 hexadecimal digits without hyphens.
std::optional<UuidBytes> ParseUuid(std::string_view text);
// The 36-character lower-case form.
std::string FormatUuid(const UuidBytes& uuid);

}  // namespace corvane::dhcp::relay::configuration
