// `network l2c`: create, delete and show L2 overlay (VXLAN) networks, and their printer, which the network listing uses too; the `update` group hangs beneath (l2c/update).
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::l2c {

command::CommandPtr NewCommand();
void ShowL2CInfo(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::l2c
