// `network l2c update`: the update commands of the l2c kind.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l2c::update {

// The `update` group with its leaves.
command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l2c::update
