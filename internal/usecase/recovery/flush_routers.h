// What the flush finds in the routers' configuration: each virtual router
// with its BGP object and its static-route object (and their prefixes).
#pragma once

#include <vector>

#include "internal/objects/router/router_types.h"
#include "internal/usecase/recovery/flush.h"

namespace corvane::usecase::recovery {

// The virtual routers in the order the router package lists them. A failed
// listing is the flush's failure: without it the datalink networks would be
// deleted under routers that still name them.
std::vector<FlushRouter> ResolveRouters(const context::Context& ctx, const objects::router::Settings& settings = {});

}  // namespace corvane::usecase::recovery
