// The `tools` commands: connection-tracking dump and flow trace.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::tools {

// Adds `tools` with `connections` and `trace` under the root.
void Register();
// Adds commands under `tools`.
void AddCommand(command::CommandPtr cmd);

}  // namespace corvane::handler::cli::tools
