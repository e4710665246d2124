// Identifiers and names derived from one another, and the test that tells
// a missing switch row from a failed read.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects::interfaces {

// The MD5 digest of the name taken whole as the UUID (no version bits).
uuid::UUID UUIDbyName(std::string_view name);

// The name a kind gives the port or link it makes for `id`: "bond-%.6s",
// "vm-%.6s", "%s-%.4s" for veth, internal, vxlan, patch and erspan; empty
// for any other kind.
std::string nameForType(std::string_view kind, const uuid::UUID& id);

// True when `err` says only that the row is absent (the facade's plain
// not-found value of the kind); a failed read wraps a cause around it.
bool IsMissingRow(const errors::Error& err, const errors::Error& not_found);

}  // namespace corvane::objects::interfaces
