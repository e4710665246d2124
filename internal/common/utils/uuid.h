#pragma once

#include <string>

#include "pkg/uuid/uuid.h"

namespace corvane::common::utils {

// The canonical text without hyphens: 32 lower-case hexadecimal digits.
std::string UUIDText(const uuid::UUID& id);

}  // namespace corvane::common::utils
