// Start-up wiring of the recovery use cases: "flush", then the gate, then
// "recovery-restore" (which fills the replay order), then the journalled
// request types.
#pragma once

#include <memory>

namespace corvane::usecase::recovery {

void Register();

}  // namespace corvane::usecase::recovery
