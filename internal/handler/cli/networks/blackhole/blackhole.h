// `network blackhole`: create, delete and show the engine's one blackhole
// network, and its printer, which the network listing uses too.
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::blackhole {

// The blackhole network's fixed id: all 128 bits set.
inline constexpr const char* kBlackholeID = "ffffffff-ffff-ffff-ffff-ffffffffffff";

command::CommandPtr NewCommand();
void ShowBlackholeInfo(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::blackhole
