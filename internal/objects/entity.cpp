/*
 * Implements Entity's two setters: each reads the old value, logs the old-to-new change at info
 * with the entity as owner, and then stores the new value.
 */
#include "internal/objects/entity.h"

#include <fmt/format.h>

#include "pkg/log/logger.h"

namespace corvane::objects {

void Entity::SetState(Mode m) {
  Mode old(state_.load());
  log::Info(this, fmt::format("State has been changed from `{}` to `{}`.", old.String(), m.String()));
  state_.store(m.value());
}

void Entity::SetMode(Mode m) {
  Mode old(mode_.load());
  log::Info(this, fmt::format("Mode has been changed from `{}` to `{}`.", old.String(), m.String()));
  mode_.store(m.value());
}

}  // namespace corvane::objects
