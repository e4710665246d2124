// The six network pipeline kinds in the switch facade's registry, so that a
// bridge read back from the database gets its live pipeline again.
#pragma once

namespace corvane::usecase::networks::pipelines {

// Registers "default", "datalink", "mgmt", "storage", "external" and
// "blackhole" (version 1). Called once from the program's start-up, before
// any request; calling it again replaces the factories with equal ones.
void RegisterPipelines();

}  // namespace corvane::usecase::networks::pipelines
