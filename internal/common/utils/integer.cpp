/*
 * Builds Uint12 and Uint24 values that are clamped to the top of their range, and parses decimal
 * text into a Uint24. ParseUint24 returns the value together with an optional error wrapped around
 * ErrSyntax or ErrRange. Each of those is a function-local static built once, and the same object
 * is returned on every call.
 */
#include "internal/common/utils/integer.h"

namespace corvane::common::utils {

Uint12 NewUint12(uint16_t v) {
  // Clamped, not masked: 5000 becomes 4095, stored as lo 0xff and hi 0x0f.
  if (v > 4095) v = 4095;
  return Uint12::FromBytes(static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8));
}

std::vector<uint32_t> Uint12ToUint32(const std::vector<Uint12>& list) {
  std::vector<uint32_t> out;
  out.reserve(list.size());
  for (const auto& v : list) out.push_back(v.Uint32());
  return out;
}

Uint24 NewUint24(uint32_t v) {
  if (v > 16777215) v = 16777215;
  Uint24 out;
  // Least significant byte first: 0x123456 is stored as {0x56, 0x34, 0x12}.
  out.b_ = {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8 & 0xff), static_cast<uint8_t>(v >> 16)};
  return out;
}

const errors::Error& ErrSyntax() {
  static const errors::Error e = errors::New("invalid syntax");
  return e;
}

const errors::Error& ErrRange() {
  static const errors::Error e = errors::New("value out of range");
  return e;
}

std::pair<Uint24, std::optional<errors::Error>> ParseUint24(std::string_view text) {
  if (text.empty()) {
    return {Uint24(), errors::Errorf("parsing {:?}: {}", text, ErrSyntax())};
  }
  uint64_t v = 0;
  for (char c : text) {
    // Any non-digit, a sign included, gives 0 with a syntax error: "-1" is refused.
    if (c < '0' || c > '9') return {Uint24(), errors::Errorf("parsing {:?}: {}", text, ErrSyntax())};
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The check runs after each digit, so v never goes above UINT32_MAX*10+9 and long inputs stop
    // early. The value returned clamps to 16777215. Values from 16777216 to UINT32_MAX pass
    // without error and are clamped silently.
    if (v > UINT32_MAX) return {NewUint24(UINT32_MAX), errors::Errorf("parsing {:?}: {}", text, ErrRange())};
  }
  return {NewUint24(static_cast<uint32_t>(v)), std::nullopt};
}

}  // namespace corvane::common::utils
