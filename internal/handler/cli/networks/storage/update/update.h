// `network storage update`: the update commands of the storage kind.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::storage::update {

// The `update` group with its leaves.
command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::storage::update
