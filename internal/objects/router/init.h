// Registration of the router package and its kinds in the type registry.
// Called once by the engine's start-up, before any request.
#pragma once

#include "internal/objects/type.h"

namespace corvane::objects::router {

const objects::Type& TypeMarker();         // the package type, name ""
const objects::Type& TypeVirtualRouter();  // "virtual-router"
const objects::Type& TypeBGP();            // "bgp"
const objects::Type& TypeStatic();         // "static"

// The package "router", then virtual-router, bgp and static in that order,
// each with its New as the factory. A second call is a programming error
// that the registry reports.
void Register();

}  // namespace corvane::objects::router
