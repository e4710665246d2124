// The `engine` commands: flush, reconfig and recovery.
#pragma once

namespace corvane::handler::cli::engine {

// Adds `engine` and its commands under the root.
void Register();

}  // namespace corvane::handler::cli::engine
