// `network storage`: create, delete and show storage networks, and their printer, which the network listing uses too; the `update` group hangs beneath (storage/update).
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace network {
class Network;
}

namespace corvane::handler::cli::networks::storage {

command::CommandPtr NewCommand();
void ShowStorageInfo(std::ostream& out, const ::network::Network& net, bool brief);

}  // namespace corvane::handler::cli::networks::storage
