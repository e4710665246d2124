// The engine's record of an OpenFlow group and its buckets, and its
// translation to and from group modifications and group descriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/adapter/ovs/vswitchd/sequence.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"

namespace corvane::adapter::ovs::vswitchd {

inline constexpr uint8_t kGroupTypeAll = 0;
inline constexpr uint8_t kGroupTypeSelect = 1;
inline constexpr uint8_t kGroupTypeIndirect = 2;
inline constexpr uint8_t kGroupTypeFastFailover = 3;
inline constexpr uint16_t kGroupCommandAdd = 0;
inline constexpr uint16_t kGroupCommandModify = 1;
inline constexpr uint16_t kGroupCommandDelete = 2;
// The switch's add-or-modify extension: the snapshot's command.
inline constexpr uint16_t kGroupCommandAddOrModify = 0x8000;
inline constexpr uint32_t kGroupAll = 0xfffffffc;
// The command bucket id of every command but the bucket insert and remove:
// the switch refuses any other value ("bad bucket").
inline constexpr uint32_t kGroupBucketAll = 0xffffffff;

class GroupBucket {
 public:
  uint32_t ID() const { return id_; }
  void SetID(uint32_t id) { id_ = id; }
  const std::vector<FlowActionPtr>& Actions() const { return actions_; }
  const std::vector<quarnel::util::MessagePtr>& Properties() const { return properties_; }
  void AddActions(const std::vector<FlowActionPtr>& actions);
  // Properties are appended, never replaced: the first of a kind counts.
  void SetWeight(uint16_t weight);
  uint16_t Weight() const;  // 1 without a weight property
  void SetWatchPort(uint32_t port);
  uint32_t WatchPort() const;  // 0 without a watch-port property
  bool Equals(const GroupBucket* other) const;

  quarnel::openflow15::Bucket genGroupBucketModMessage() const;
  // Throws the action decoder's error; the actions decoded before it stay.
  void decodeGroupBucketDescMessage(const quarnel::openflow15::Bucket& bucket);

 private:
  uint32_t id_ = 0;
  std::vector<FlowActionPtr> actions_;
  std::vector<quarnel::util::MessagePtr> properties_;
};
using GroupBucketPtr = std::shared_ptr<GroupBucket>;
using GroupBucketOption = std::function<void(GroupBucket&)>;

GroupBucketPtr NewGroupBucket(std::initializer_list<GroupBucketOption> options = {});
GroupBucketOption WithBucketID(uint32_t id);
GroupBucketOption WithActions(std::vector<FlowActionPtr> actions);

class Group {
 public:
  uint32_t ID() const { return id_; }
  void SetID(uint32_t id) { id_ = id; }
  uint8_t Type() const { return typ_; }
  // Type 1 (select) resets the select method to 0.
  void SetType(uint8_t type);
  uint8_t SelectMethod() const { return select_method_; }
  // Kept only while the type is select; 0 otherwise.
  void SetSelectMethod(uint8_t method);
  const std::vector<GroupBucketPtr>& Buckets() const { return buckets_; }
  void AddBuckets(const std::vector<GroupBucketPtr>& buckets);
  bool Equals(const Group* other) const;

  // A delete carries the command and the id alone.
  std::shared_ptr<quarnel::openflow15::GroupMod> genGroupModMessage(uint16_t command) const;
  void applyGroupMod(const quarnel::openflow15::GroupMod& mod);
  void applyDesc(const quarnel::openflow15::GroupDesc& desc);
  void applyState(uint32_t id, uint8_t type, const std::vector<quarnel::util::MessagePtr>& properties,
                  const std::vector<quarnel::openflow15::Bucket>& buckets);

 private:
  uint32_t id_ = 0;
  uint8_t typ_ = kGroupTypeAll;
  uint8_t select_method_ = 0;
  std::vector<GroupBucketPtr> buckets_;
};
using GroupPtr = std::shared_ptr<Group>;
using GroupOption = std::function<void(Group&)>;

GroupPtr NewGroup(std::initializer_list<GroupOption> options = {});
GroupOption WithID(uint32_t id);
GroupOption WithType(uint8_t type);
GroupOption WithSelectMethod(uint8_t method);
GroupOption WithBuckets(std::vector<GroupBucketPtr> buckets);

using GroupMap = std::unordered_map<uint32_t, GroupPtr>;
// Ascending group id.
Seq2<uint32_t, GroupPtr> SortedGroupEntries(const GroupMap& groups);

}  // namespace corvane::adapter::ovs::vswitchd
