// The network use cases' start-up wiring: the 36 network use-case types as
// one table of description rows (internal/usecase/shape), in their
// registration order, and the lock key of a network.
#pragma once

#include <vector>

#include "internal/usecase/shape/description.h"

namespace corvane::usecase::networks {

// The rows, in registration order; a row without a factory is a type whose
// use case is not built here, which keeps answering "unknown use-case".
const std::vector<shape::Description>& Rows();

// Registers every row that has a factory, and the "network" lock key
// (a network's key is that of the external network it hangs off). Called
// once from main, after usecase::recovery::Register().
void Register();

}  // namespace corvane::usecase::networks
