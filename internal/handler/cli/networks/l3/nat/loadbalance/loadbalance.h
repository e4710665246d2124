// The `loadbalance` NAT entries of an L3 network.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l3::nat::loadbalance {

command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l3::nat::loadbalance
