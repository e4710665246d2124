// `network show`: every network of the engine, briefly, or one in full, each
// through its kind's printer.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::show {

command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::show
