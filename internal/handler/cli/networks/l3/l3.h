// `network l3`: create, delete and show L3 networks, and their printer, which the network listing uses too; the `nat` and `update` groups hang beneath.
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::l3 {

command::CommandPtr NewCommand();
void ShowL3Info(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::l3
