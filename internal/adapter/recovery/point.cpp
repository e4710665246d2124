/*
 * Binds requests to the journal and keeps the start-up registry the journal uses to read entries
 * back. Point methods forward to the current journal with the point's type, its action's name and
 * the request's id. Register files, by type address and operation, a factory that pairs a fresh
 * empty message of the request's type with the shared action, and files the type by package and
 * name, so ResolveType and RestorePoint can turn a file's keys back into items. Item turns its
 * request into a JSON tree with protobuf's JSON printer, reads entries back with ReadMessage, and
 * caches its rendered text. ObjectType returns one stable type per package and name.
 */
#include "internal/adapter/recovery/point.h"

#include <map>
#include <mutex>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "internal/adapter/recovery/codec.h"
#include "internal/adapter/recovery/journal.h"
#include "internal/adapter/recovery/protojson.h"

namespace corvane::adapter::recovery {

namespace pb = google::protobuf;

const errors::Error& ErrRecoveryPointNotFound() {
  // Built once and returned by reference, so every caller gets the same error object.
  static const errors::Error e = errors::New("recovery point not found");
  return e;
}

void NamedAction::Perform(const context::Context& ctx, const Message& request) const {
  // Items made for lookups carry a null function; replaying one throws and names its operation.
  if (!action_) throw errors::Errorf("no replay for operation {}", name_);
  action_(ctx, request);
}

std::string Item::GetId() const {
  const auto* field = state_->GetDescriptor()->FindFieldByName("id");
  // Without a singular string "id" field the id is empty, so all such requests share one key in
  // the journal.
  if (field == nullptr || field->is_repeated() || field->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return "";
  return state_->GetReflection()->GetString(*state_, field);
}

nlohmann::json Item::MarshalYAML() const {
  std::string text;
  auto status = pb::util::MessageToJsonString(*state_, &text, pb::util::JsonPrintOptions());
  if (!status.ok()) throw errors::Errorf("failed to marshal state to JSON: {}", std::string(status.message()));
  // Parsing with exceptions off yields a discarded value on bad text, which the next line turns
  // into an error.
  auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) throw errors::New("failed to unmarshal JSON to native map: invalid JSON");
  return tree;
}

const std::string& Item::Rendered() const {
  // Filled on the first call and kept until UnmarshalYAML resets it; changes made through State()
  // after that are not reflected.
  if (!rendered_) rendered_ = EncodeEntry(MarshalYAML(), kEntryColumn);
  return *rendered_;
}

std::shared_ptr<Item> Item::Clone() const {
  // New() makes an empty message of the same concrete type, and CopyFrom fills it; the action
  // stays shared, not copied.
  std::shared_ptr<Message> copy(state_->New());
  copy->CopyFrom(*state_);
  return std::make_shared<Item>(std::move(copy), action_);
}

void Item::UnmarshalYAML(const nlohmann::json& entry) {
  if (!entry.is_object()) throw errors::New("failed to decode YAML into native map: entry is not a mapping");
  // The cache is cleared before reading so that a failed or partial read cannot leave old text
  // behind.
  rendered_.reset();
  try {
    ReadMessage(entry, state_.get());
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to unmarshal JSON into proto message: {}", e);
  }
}

void Point::Save(const context::Context& ctx) const {
  // The entry's key is the type, the action's name and the request's id, so saving the same id
  // again replaces the entry.
  Current()->Add(ctx, *object_, item_->Action().Name(), item_->GetId(), item_);
}

void Point::Get(const context::Context& ctx) const {
  auto stored = Current()->Get(ctx, *object_, item_->Action().Name(), item_->GetId());
  if (!stored) throw ErrRecoveryPointNotFound();
  // Comparing descriptor pointers checks that the stored request has the same message type before
  // merging.
  if (stored->Interface().GetDescriptor() != item_->Interface().GetDescriptor()) {
    throw errors::Errorf("recovery point is not a stateWrapper[{}]", item_->Interface().GetDescriptor()->full_name());
  }
  item_->State()->MergeFrom(stored->Interface());
}

void Point::Remove(const context::Context& ctx) const {
  Current()->Remove(ctx, *object_, item_->Action().Name(), item_->GetId());
}

namespace {

using Factory = std::function<std::shared_ptr<Item>()>;
// Written only while use cases register at start-up, single-threaded; read
// without a lock afterwards.
std::map<const objects::Type*, std::map<std::string, Factory>>& Factories() {
  static std::map<const objects::Type*, std::map<std::string, Factory>> m;
  return m;
}
std::map<std::string, std::map<std::string, const objects::Type*>>& Types() {
  static std::map<std::string, std::map<std::string, const objects::Type*>> m;
  return m;
}

}  // namespace

void Point::Register() const {
  // New() on the registering request gives an empty message, so field values set at registration
  // never reach the items the factory makes.
  std::shared_ptr<const Message> prototype(item_->Interface().New());
  auto shared = item_->ActionPtr();
  // Registering the same type and operation again replaces the earlier factory.
  Factories()[object_][shared->Name()] = [prototype, shared] {
    return std::make_shared<Item>(std::shared_ptr<Message>(prototype->New()), shared);
  };
  Types()[object_->GetPackage()][object_->GetName()] = object_;
}

const objects::Type* ResolveType(const std::string& pkg, const std::string& name) {
  auto p = Types().find(pkg);
  if (p == Types().end()) return nullptr;
  auto t = p->second.find(name);
  // Null when either the package or the name is missing.
  return t == p->second.end() ? nullptr : t->second;
}

std::shared_ptr<Item> RestorePoint(const objects::Type& type, const std::string& operation) {
  auto t = Factories().find(&type);
  if (t == Factories().end()) return nullptr;
  auto f = t->second.find(operation);
  // Null for an unregistered type or operation.
  if (f == t->second.end()) return nullptr;
  return f->second();
}

const objects::Type& ObjectType(const std::string& pkg, const std::string& name) {
  // A type from the type registry takes precedence over one made here.
  if (const auto* registered = objects::GetType(pkg, name)) return *registered;
  static std::mutex mu;  // guards made
  static std::map<std::pair<std::string, std::string>, const objects::Type*> made;
  std::lock_guard lock(mu);
  // Map nodes never move, so the slot reference stays valid, and the first call for a pair makes
  // the type that every later call returns.
  auto& slot = made[{pkg, name}];
  if (slot == nullptr) slot = &objects::NewTypeInPackage(name, pkg);
  return *slot;
}

}  // namespace corvane::adapter::recovery
