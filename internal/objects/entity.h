// Entity: identity and life state of every supervised application and role.
#pragma once

#include <atomic>
#include <string>

#include "internal/objects/mode.h"
#include "internal/objects/type.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects {

class Entity {
 public:
  // NewEntity: state and mode 0, the nil ID (the owner sets it).
  explicit Entity(const objects::Type& type) : type_(&type) {}
  Entity(const Entity& other)
      : id_(other.id_), state_(other.state_.load()), mode_(other.mode_.load()), type_(other.type_) {}

  const uuid::UUID& GetID() const noexcept { return id_; }
  void SetID(const uuid::UUID& id) noexcept { id_ = id; }
  // The name of the entity's type; also the owner of its records.
  std::string Type() const { return type_->GetName(); }
  const objects::Type& EntityType() const noexcept { return *type_; }

  Mode GetState() const noexcept { return Mode(state_.load()); }
  Mode GetMode() const noexcept { return Mode(mode_.load()); }
  // Both log "State has been changed from `old` to `new`." (or "Mode ...")
  // at info, owner the entity, also when nothing changes.
  void SetState(Mode m);
  void SetMode(Mode m);
  // The desired mode given at construction: stored without a record (no
  // change has happened yet).
  void InitMode(Mode m) noexcept { mode_.store(m.value()); }
  // The state covers the mode.
  bool Ok() const noexcept { return GetState().IsPermitted(GetMode()); }

 private:
  uuid::UUID id_;
  // Written by the entity's own task, read by the scheduler's.
  std::atomic<uint8_t> state_{0};
  std::atomic<uint8_t> mode_{0};
  const objects::Type* type_;
};

inline Entity NewEntity(const objects::Type& type) { return Entity(type); }

}  // namespace corvane::objects
