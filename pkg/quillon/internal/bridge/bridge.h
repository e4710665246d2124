// The bridge collector table: which collectors a bridge's records go to.
// Written by the event receiver, read by the router for every record.
#pragma once

#include <vector>

#include "pkg/uuid/uuid.h"

namespace corvane::quillon::internal::bridge {

void Update(const std::vector<uuid::UUID>& collectors, const uuid::UUID& bridge);
void Delete(const uuid::UUID& bridge);
// The bridge's collectors; empty for an unknown bridge. The reference stays
// valid in the calling task until its next call.
const std::vector<uuid::UUID>& Get(const uuid::UUID& bridge);

}  // namespace corvane::quillon::internal::bridge
