// The `floating` NAT entries of an L3 network.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l3::nat::floating {

command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l3::nat::floating
