// `network external`: create external networks, change their uplink, delete and show them, and their printer, which the network listing uses too.
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::external {

command::CommandPtr NewCommand();
void ShowExternalInfo(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::external
