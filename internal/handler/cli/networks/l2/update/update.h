// `network l2 update`: the update commands of the l2 kind.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l2::update {

// The `update` group with its leaves.
command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l2::update
