/*
 * Reads a bridge's "mtu" external_ids key as a 16-bit number, refusing empty, signed, oversized or
 * trailing-text values.
 */
#include "internal/objects/networks/bridge_keys.h"

#include <charconv>

namespace corvane::objects::networks {

std::optional<uint16_t> BridgeMTU(const std::map<std::string, std::string>& external_ids) {
  auto it = external_ids.find("mtu");
  if (it == external_ids.end()) return std::nullopt;
  const std::string& text = it->second;
  // Five digits hold 65535, so longer text such as "001500x" is refused before parsing.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace corvane::objects::networks
