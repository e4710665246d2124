/*
 * Keeps the engine's group and bucket records and carries them both ways between those records and
 * the switch's group modifications and descriptions. Options build a record through NewGroup and
 * NewGroupBucket. genGroupModMessage encodes each bucket with genGroupBucketModMessage, and a dump
 * decodes each description through applyDesc, applyState and decodeGroupBucketDescMessage. A
 * single add goes out as a plain transaction, and may_exist decides what a group-exists error
 * means; add, modify and delete of many groups go out together as one atomic, ordered bundle. Each
 * public session method runs its work inside frame under a label.
 */
#include "internal/adapter/ovs/vswitchd/group.h"

#include <algorithm>
#include <string>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/multipart.h"

namespace corvane::adapter::ovs::vswitchd {

namespace ovserr = ovs::errors;

// ---- bucket ----

void GroupBucket::AddActions(const std::vector<FlowActionPtr>& actions) {
  // Appends to the actions already held, so two calls with the same list leave every action twice.
  actions_.insert(actions_.end(), actions.begin(), actions.end());
}

// A second call adds another weight property rather than replacing the first; both are encoded and
// both count in Equals.
void GroupBucket::SetWeight(uint16_t weight) { properties_.push_back(of::NewGroupBucketPropWeight(weight)); }

uint16_t GroupBucket::Weight() const {
  for (const auto& p : properties_) {
    // The first weight property found wins; later ones are ignored here.
    if (const auto* w = dynamic_cast<const of::GroupBucketPropWeight*>(p.get())) return w->Weight;
  }
  return 1;
}

void GroupBucket::SetWatchPort(uint32_t port) { properties_.push_back(of::NewGroupBucketPropWatchPort(port)); }

uint32_t GroupBucket::WatchPort() const {
  for (const auto& p : properties_) {
    const auto* w = dynamic_cast<const of::GroupBucketPropWatch*>(p.get());
    // A watch property counts only when its header type is 1; otherwise the search goes on and can
    // end at 0.
    if (w != nullptr && w->Header.Type == 1) return w->Watch;
  }
  return 0;
}

bool GroupBucket::Equals(const GroupBucket* other) const {
  if (other == nullptr) return false;
  // Ids and action counts must agree before the actions are compared one by one.
  if (id_ != other->id_ || actions_.size() != other->actions_.size()) return false;
  for (size_t i = 0; i < actions_.size(); ++i) {
    const auto& a = actions_[i];
    const auto& b = other->actions_[i];
    // Actions are compared position by position: a null action equals only a null at the same
    // position, and the same actions in another order are unequal.
    if (!a || !b) {
      if (a || b) return false;
      continue;
    }
    if (!a->Equals(b.get())) return false;
  }
  if (properties_.size() != other->properties_.size()) return false;
  for (size_t i = 0; i < properties_.size(); ++i) {
    // Properties are compared in stored order through EqualMessage, so the same properties in a
    // different order make the buckets unequal.
    if (!controller::EqualMessage(properties_[i], other->properties_[i])) return false;
  }
  return true;
}

of::Bucket GroupBucket::genGroupBucketModMessage() const {
  auto bucket = of::NewBucket(id_);
  for (const auto& a : actions_) bucket.AddAction(a->GetActionMessage());
  for (const auto& p : properties_) bucket.AddProperty(p);
  return bucket;
}

void GroupBucket::decodeGroupBucketDescMessage(const of::Bucket& bucket) {
  id_ = bucket.BucketId;
  for (const auto& a : bucket.Actions) actions_.push_back(decodeAction(a));
  // Properties are replaced as a whole while actions are appended; on the fresh bucket that
  // applyState makes, both start empty.
  properties_ = bucket.Properties;
}

GroupBucketPtr NewGroupBucket(std::initializer_list<GroupBucketOption> options) {
  auto b = std::make_shared<GroupBucket>();
  // Options run in the order given, so a later option overrides an earlier one on the same field.
  for (const auto& o : options) o(*b);
  return b;
}
GroupBucketOption WithBucketID(uint32_t id) {
  return [id](GroupBucket& b) { b.SetID(id); };
}
GroupBucketOption WithActions(std::vector<FlowActionPtr> actions) {
  return [actions = std::move(actions)](GroupBucket& b) { b.AddActions(actions); };
}

// ---- group ----

void Group::SetType(uint8_t type) {
  typ_ = type;
  // Switching to another type leaves select_method_ as it was; Equals and genGroupModMessage read
  // it only for select groups.
  if (type == kGroupTypeSelect) select_method_ = 0;
}

// Order matters with the options: WithSelectMethod placed before WithType(kGroupTypeSelect) is
// lost, because SetType resets the method to 0 and the type is not yet select.
void Group::SetSelectMethod(uint8_t method) { select_method_ = typ_ == kGroupTypeSelect ? method : 0; }

void Group::AddBuckets(const std::vector<GroupBucketPtr>& buckets) {
  buckets_.insert(buckets_.end(), buckets.begin(), buckets.end());
}

bool Group::Equals(const Group* other) const {
  if (other == nullptr) return false;
  if (id_ != other->id_ || typ_ != other->typ_) return false;
  // The select method is compared only for select groups, so a stale method on another type does
  // not make two groups unequal.
  if (typ_ == kGroupTypeSelect && select_method_ != other->select_method_) return false;
  if (buckets_.size() != other->buckets_.size()) return false;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    const auto& a = buckets_[i];
    const auto& b = other->buckets_[i];
    if (!a || !b) {
      if (a || b) return false;
      continue;
    }
    if (!a->Equals(b.get())) return false;
  }
  return true;
}

std::shared_ptr<of::GroupMod> Group::genGroupModMessage(uint16_t command) const {
  auto mod = of::NewGroupMod();
  mod->Command = command;
  mod->GroupId = id_;
  mod->CommandBucketId = kGroupBucketAll;
  if (command == kGroupCommandDelete) return mod;
  mod->Type = typ_;
  for (const auto& b : buckets_) mod->AddBucket(b->genGroupBucketModMessage());
  if (typ_ == kGroupTypeSelect) {
    // Method 1 encodes as "hash" with parameter 0; every other value, 0 included, encodes as
    // "dp_hash" with parameter 1.
    mod->Properties.push_back(select_method_ == 1 ? of::NewNTRSelectionMethod("hash", 0, {})
                                                  : of::NewNTRSelectionMethod("dp_hash", 1, {}));
  }
  return mod;
}

void Group::applyState(uint32_t id, uint8_t type, const std::vector<quarnel::util::MessagePtr>& properties,
                       const std::vector<of::Bucket>& buckets) {
  SetID(id);
  // The type is set before the properties are read: SetType resets the method and SetSelectMethod
  // keeps a method only on a select group, so the reverse order would lose it.
  SetType(type);
  buckets_.clear();
  for (const auto& p : properties) {
    const auto* sm = dynamic_cast<const of::NTRSelectionMethod*>(p.get());
    if (sm == nullptr) continue;
    std::string name(sm->SelectionMethod.begin(), sm->SelectionMethod.end());
    while (!name.empty() && name.back() == '\0') name.pop_back();
    // Any name other than "hash" maps to method 0, and with several selection properties the last
    // one wins.
    SetSelectMethod(name == "hash" ? 1 : 0);
  }
  for (const auto& wire : buckets) {
    auto bucket = NewGroupBucket();
    // A bucket decode error propagates and leaves the group with the buckets decoded before it.
    bucket->decodeGroupBucketDescMessage(wire);
    buckets_.push_back(std::move(bucket));
  }
}

void Group::applyGroupMod(const of::GroupMod& mod) { applyState(mod.GroupId, mod.Type, mod.Properties, mod.Buckets); }

void Group::applyDesc(const of::GroupDesc& desc) {
  applyState(desc.GroupId, desc.Type, desc.Properties, desc.Buckets);
}

GroupPtr NewGroup(std::initializer_list<GroupOption> options) {
  auto g = std::make_shared<Group>();
  for (const auto& o : options) o(*g);
  return g;
}
GroupOption WithID(uint32_t id) {
  return [id](Group& g) { g.SetID(id); };
}
GroupOption WithType(uint8_t type) {
  return [type](Group& g) { g.SetType(type); };
}
GroupOption WithSelectMethod(uint8_t method) {
  return [method](Group& g) { g.SetSelectMethod(method); };
}
GroupOption WithBuckets(std::vector<GroupBucketPtr> buckets) {
  return [buckets = std::move(buckets)](Group& g) { g.AddBuckets(buckets); };
}

Seq2<uint32_t, GroupPtr> SortedGroupEntries(const GroupMap& groups) { return SortedByID(groups); }

// ---- session operations ----

std::vector<GroupPtr> Session::dumpGroups(const context::Context& ctx, uint32_t group_id) {
  auto request = of::NewMpRequest(of::kMultipartGroupDesc);
  // kGroupAll as the id asks for every group, as in OpenFlow, and the reply then holds one
  // description per group.
  request->Body.push_back(of::NewGroupMultipartRequest(group_id));
  auto bodies = ctrl_->SendMultipartMessage(ctx, request);
  std::vector<GroupPtr> groups;
  groups.reserve(bodies.size());
  for (const auto& body : bodies) {
    const auto* desc = dynamic_cast<const of::GroupDesc*>(body.get());
    // Any body that is not a group description aborts the dump, and no partial list is returned.
    if (desc == nullptr) throw errors::Errorf("expected group desc, got {}", controller::TypeName(body.get()));
    auto group = NewGroup();
    group->applyDesc(*desc);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<GroupPtr> Session::DumpGroups(const context::Context& ctx, uint32_t group_id) {
  return frame("Dumping groups", [&] { return dumpGroups(ctx, group_id); });
}

void Session::modGroup(const context::Context& ctx, bool may_exist, const GroupPtr& group) {
  try {
    // Always an add, never a modify. A group-exists error is swallowed when may_exist is true and
    // becomes ErrGroupAlreadyExists otherwise; every other error is rethrown unchanged.
    ctrl_->Transact(ctx, group->genGroupModMessage(kGroupCommandAdd));
  } catch (const errors::Error& e) {
    if (!errors::Is(e, controller::ErrGroupExists())) throw;
    if (may_exist) return;
    throw ovserr::ErrGroupAlreadyExists();
  }
}

void Session::AddGroup(const context::Context& ctx, bool may_exist, const GroupPtr& group) {
  frame("Adding group", [&] { modGroup(ctx, may_exist, group); });
}

void Session::modGroups(const context::Context& ctx, uint16_t command, const Seq<GroupPtr>& groups) {
  auto bundle = controller::NewBundle();
  bundle.EnableAtomic().EnableOrdered();
  groups([&](const GroupPtr& g) {
    bundle.AddGroup(g->genGroupModMessage(command));
    // Returning true keeps the sequence going, so every group lands in the bundle.
    return true;
  });
  // An empty sequence sends nothing.
  if (bundle.IsEmpty()) return;
  // Atomic means that if the switch refuses any message in the bundle, none of the groups change.
  ctrl_->BundleTransact(ctx, bundle);
}

void Session::AddGroups(const context::Context& ctx, const Seq<GroupPtr>& groups) {
  frame("Adding groups", [&] { modGroups(ctx, kGroupCommandAdd, groups); });
}
void Session::DelGroups(const context::Context& ctx, const Seq<GroupPtr>& groups) {
  frame("Deleting groups", [&] { modGroups(ctx, kGroupCommandDelete, groups); });
}
void Session::ModGroups(const context::Context& ctx, const Seq<GroupPtr>& groups) {
  frame("Modifying groups", [&] { modGroups(ctx, kGroupCommandModify, groups); });
}

}  // namespace corvane::adapter::ovs::vswitchd
