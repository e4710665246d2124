// Reading the keys that tie a bridge to its network.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane::objects::networks {

// The bridge's "mtu" key: a decimal number from 0 to 65535 and nothing
// else; none when the key is missing or holds anything else.
std::optional<uint16_t> BridgeMTU(const std::map<std::string, std::string>& external_ids);

}  // namespace corvane::objects::networks
