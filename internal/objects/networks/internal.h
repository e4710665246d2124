// What the package's sources share and nobody else needs.
#pragma once

#include "pkg/context/context.h"

namespace corvane::objects::networks {

// Throws when the switch database is not in step with the server, so that
// an empty answer cannot be told from an outage.
void requireAnswer(const context::Context& ctx);

}  // namespace corvane::objects::networks
