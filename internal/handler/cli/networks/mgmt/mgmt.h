// `network mgmt`: create, update, delete and show the management network, and its printer, which the network listing uses too.
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::mgmt {

command::CommandPtr NewCommand();
void ShowMgmtInfo(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::mgmt
