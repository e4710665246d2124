// Finding an interface object of the right kind from its identifier alone.
#pragma once

#include <memory>
#include <string_view>

#include "internal/objects/interfaces/interface.h"

namespace corvane::objects::interfaces {

// From the interface's Port row and its kind, else from the names the kinds
// derive from an ID, else from a kernel link whose name hashes to the ID.
// A failed read of the Port row other than a missing row is returned: it
// proves nothing about the interface.
std::shared_ptr<Interface> ResolveInterfaceByID(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<Interface> ResolveInterfaceByIDString(const Ctx& ctx, std::string_view id);
// Whether any mirror selects or outputs to the interface.
bool IsMirrored(const Ctx& ctx, const uuid::UUID& id);

std::shared_ptr<Interface> resolveByType(const Ctx& ctx, std::string_view kind, const std::string& name,
                                         const uuid::UUID& id);
std::shared_ptr<Interface> resolveByTemplate(const Ctx& ctx, std::string_view kind, const uuid::UUID& id);
std::shared_ptr<Interface> resolveByLink(const Ctx& ctx, const uuid::UUID& id);

}  // namespace corvane::objects::interfaces
