// The 16-byte identifier that names every object of the system.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::uuid {

class UUID {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr UUID() = default;
  constexpr explicit UUID(const Bytes& b) : b_(b) {}

  // A random (version 4) UUID from the kernel's random source.
  static UUID New();
  // The name-based (version 3, MD5) UUID of `name` in `space`.
  static UUID NewMD5(const UUID& space, std::span<const uint8_t> name);
  static UUID NewMD5(const UUID& space, std::string_view name);
  // Parses the canonical 36-character form, the 32-digit form, and either of
  // them inside braces or after "urn:uuid:". Throws ErrInvalidFormat()
  // (wrapped with the reason) on anything else.
  static UUID Parse(std::string_view text);

  // Canonical lower-case text with hyphens (36 characters).
  std::string String() const;
  bool IsNil() const noexcept;
  const Bytes& bytes() const noexcept { return b_; }
  Bytes& bytes() noexcept { return b_; }

  friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes b_{};
};

// "invalid UUID": the base of every parse failure.
const errors::Error& ErrInvalidFormat();

}  // namespace corvane::uuid

template <>
struct std::hash<corvane::uuid::UUID> {
  size_t operator()(const corvane::uuid::UUID& u) const noexcept {
    size_t h = 1469598103934665603ull;
    for (uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

template <>
struct fmt::formatter<corvane::uuid::UUID> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const corvane::uuid::UUID& u, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(u.String(), ctx);
  }
};
