// `network l3 update`: the update commands of the l3 kind.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l3::update {

// The `update` group with its leaves.
command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l3::update
