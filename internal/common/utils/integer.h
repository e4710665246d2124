// The 12-bit VLAN identifier and the 24-bit VXLAN network identifier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::common::utils {

// Two bytes, least significant first; 0 means that no VLAN is set.
class Uint12 {
 public:
  constexpr Uint12() = default;
  // The raw bytes as stored (no clamping: used when reading stored values).
  static constexpr Uint12 FromBytes(uint8_t lo, uint8_t hi) {
    Uint12 v;
    v.b_ = {lo, hi};
    return v;
  }
  uint16_t Uint16() const noexcept { return static_cast<uint16_t>(b_[0] | b_[1] << 8); }
  uint32_t Uint32() const noexcept { return Uint16(); }
  int Int() const noexcept { return Uint16(); }
  bool IsNil() const noexcept { return b_[0] == 0 && b_[1] == 0; }
  std::string String() const { return std::to_string(Uint16()); }
  const std::array<uint8_t, 2>& bytes() const noexcept { return b_; }

  friend constexpr bool operator==(const Uint12&, const Uint12&) = default;
  friend auto operator<=>(const Uint12& a, const Uint12& b) noexcept { return a.Uint16() <=> b.Uint16(); }

 private:
  std::array<uint8_t, 2> b_{};
};

// Values above 4095 become 4095 (clamped, not masked).
Uint12 NewUint12(uint16_t v);
std::vector<uint32_t> Uint12ToUint32(const std::vector<Uint12>& list);

// Three bytes, least significant first.
class Uint24 {
 public:
  constexpr Uint24() = default;
  uint32_t Uint32() const noexcept { return static_cast<uint32_t>(b_[0] | b_[1] << 8 | b_[2] << 16); }
  std::string String() const { return std::to_string(Uint32()); }
  const std::array<uint8_t, 3>& bytes() const noexcept { return b_; }

  friend constexpr bool operator==(const Uint24&, const Uint24&) = default;
  friend auto operator<=>(const Uint24& a, const Uint24& b) noexcept { return a.Uint32() <=> b.Uint32(); }

 private:
  friend Uint24 NewUint24(uint32_t v);
  std::array<uint8_t, 3> b_{};
};

// Values above 16777215 become 16777215.
Uint24 NewUint24(uint32_t v);

// "invalid syntax" and "value out of range": the bases of ParseUint24's errors.
const errors::Error& ErrSyntax();
const errors::Error& ErrRange();

// Decimal text that must fit in 32 unsigned bits, made into a Uint24 as
// NewUint24 does. Returns the value together with the parser's error: 0 on a
// syntax error, 16777215 on a number of 2^32 or more.
std::pair<Uint24, std::optional<errors::Error>> ParseUint24(std::string_view text);

}  // namespace corvane::common::utils

template <>
struct fmt::formatter<corvane::common::utils::Uint12> : fmt::formatter<uint16_t> {
  template <typename Ctx>
  auto format(const corvane::common::utils::Uint12& v, Ctx& ctx) const {
    return fmt::formatter<uint16_t>::format(v.Uint16(), ctx);
  }
};
template <>
struct fmt::formatter<corvane::common::utils::Uint24> : fmt::formatter<uint32_t> {
  template <typename Ctx>
  auto format(const corvane::common::utils::Uint24& v, Ctx& ctx) const {
    return fmt::formatter<uint32_t>::format(v.Uint32(), ctx);
  }
};
