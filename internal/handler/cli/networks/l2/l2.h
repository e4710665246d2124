// `network l2`: create, delete and show L2 (VLAN) networks, and their
// printer, which the network listing uses too. The `update` group hangs
// beneath (l2/update).
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::l2 {

command::CommandPtr NewCommand();
void ShowL2Info(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::l2
