// The firewall package of the objects layer holds no objects: it registers
// the type "logging", under which the flow-log collector use cases file
// their recovery points ("create" and "attach") in the journal.
#pragma once

#include "internal/objects/type.h"

namespace corvane::objects::firewall {

// The package marker (empty name) and the type "logging" of package
// "firewall".
const Type& TypeMarker();
const Type& TypeLogging();
// Registers the package and "logging" (no factory), once per process.
void Register();

}  // namespace corvane::objects::firewall
