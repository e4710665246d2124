#include "internal/common/utils/uuid.h"

#include <algorithm>

namespace corvane::common::utils {

std::string UUIDText(const uuid::UUID& id) {
  std::string s = id.String();
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

}  // namespace corvane::common::utils
