// Recovery points: one request message bound to the journal under an object
// type and an operation ("create", "attach", "sriov").
//
// A journalled use case registers a point made on an empty request at
// start-up; that teaches the journal how to read an entry of its (type,
// operation) back into a request and which use case replays it. At run time
// the use case saves its request through a point after success, a delete
// removes it, an update reads it (merged into the caller's request), changes
// it and saves it again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "internal/objects/type.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {

using Message = google::protobuf::Message;

// "recovery point not found"; the journal's lookups wrap it.
const errors::Error& ErrRecoveryPointNotFound();

// The replay of one operation: runs the request's use case again.
class NamedAction {
 public:
  using Fn = std::function<void(const context::Context&, const Message&)>;
  NamedAction(std::string name, Fn action) : name_(std::move(name)), action_(std::move(action)) {}
  const std::string& Name() const { return name_; }
  void Perform(const context::Context& ctx, const Message& request) const;

 private:
  std::string name_;
  Fn action_;
};
inline std::shared_ptr<const NamedAction> NewAction(std::string name, NamedAction::Fn action) {
  return std::make_shared<const NamedAction>(std::move(name), std::move(action));
}

// One journal entry in memory: a request and the action that replays it.
class Item {
 public:
  Item(std::shared_ptr<Message> state, std::shared_ptr<const NamedAction> action)
      : state_(std::move(state)), action_(std::move(action)) {}

  const Message& Interface() const { return *state_; }
  const std::shared_ptr<Message>& State() const { return state_; }
  const NamedAction& Action() const { return *action_; }
  const std::shared_ptr<const NamedAction>& ActionPtr() const { return action_; }
  // The request's "id" field; empty when it has none.
  std::string GetId() const;
  // The request in proto3 JSON (lower camel case names, defaults left out),
  // parsed into a tree. Throws "failed to marshal state to JSON: ...".
  nlohmann::json MarshalYAML() const;
  // Reads an entry's tree into the request; unknown fields are dropped.
  // Throws "failed to unmarshal JSON into proto message: ...".
  void UnmarshalYAML(const nlohmann::json& entry);
  // The entry as the journal writes it (a list item at the journal's
  // entry column), rendered once: for the journal's own copies, whose
  // request no longer changes. Throws as MarshalYAML.
  const std::string& Rendered() const;
  // A copy holding its own copy of the request.
  std::shared_ptr<Item> Clone() const;
  // Replays the entry: the action with the request.
  void Restore(const context::Context& ctx) const { action_->Perform(ctx, *state_); }

 private:
  std::shared_ptr<Message> state_;
  std::shared_ptr<const NamedAction> action_;
  mutable std::optional<std::string> rendered_;
};

class Point {
 public:
  Point(const objects::Type& object, std::shared_ptr<Message> request, std::shared_ptr<const NamedAction> action)
      : object_(&object), item_(std::make_shared<Item>(std::move(request), std::move(action))) {}

  const objects::Type& GetType() const { return *object_; }
  const Message& Request() const { return item_->Interface(); }
  // Stores the request, replacing an entry with the same id.
  void Save(const context::Context& ctx) const;
  // Merges the stored request into the point's request (protobuf merge:
  // repeated fields appended). Throws an error matching
  // ErrRecoveryPointNotFound when there is none.
  void Get(const context::Context& ctx) const;
  void Remove(const context::Context& ctx) const;
  // Files the factory of (type, operation) and the type under its package
  // and name. Start-up only.
  void Register() const;

 private:
  const objects::Type* object_;
  std::shared_ptr<Item> item_;
};

// The object type registered under (package, name), or nullptr.
const objects::Type* ResolveType(const std::string& pkg, const std::string& name);
// A fresh item of (type, operation), or nullptr when none is registered.
std::shared_ptr<Item> RestorePoint(const objects::Type& type, const std::string& operation);

// The object type of journal keys (package, name): the registered one when
// the type registry has it, else one made here once and kept for the process.
const objects::Type& ObjectType(const std::string& pkg, const std::string& name);

}  // namespace corvane::adapter::recovery
