// Group modification (type 15), buckets and their properties, and the
// selection-method group property.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

class GroupBucketPropWeight : public util::Message {
 public:
  PropHeader Header;
  uint16_t Weight = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<GroupBucketPropWeight> NewGroupBucketPropWeight(uint16_t weight);

// Watch port (type 1) or watch group (type 2).
class GroupBucketPropWatch : public util::Message {
 public:
  PropHeader Header;
  uint32_t Watch = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<GroupBucketPropWatch> NewGroupBucketPropWatchPort(uint32_t port);

class Bucket : public util::Message {
 public:
  uint16_t Length = 8;
  uint16_t ActionArrayLen = 0;
  uint32_t BucketId = 0;
  std::vector<ActionPtr> Actions;
  std::vector<util::MessagePtr> Properties;

  void AddAction(ActionPtr action);
  void AddProperty(util::MessagePtr prop) { Properties.push_back(std::move(prop)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
Bucket NewBucket(uint32_t id);

class NTRSelectionMethod : public util::Message {
 public:
  uint16_t Type = 0xffff;
  uint16_t Length = 0;
  uint32_t ExperimenterID = 0x0000154d;
  uint32_t ExperimenterType = 1;
  std::array<uint8_t, 16> SelectionMethod{};
  uint64_t SelectionParam = 0;
  std::vector<MatchField> Fields;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<NTRSelectionMethod> NewNTRSelectionMethod(const std::string& method, uint64_t param,
                                                          const std::vector<MatchField>& fields);

class GroupMod : public util::Message {
 public:
  common::Header Header;
  uint16_t Command = 0;
  uint8_t Type = 0;
  uint8_t pad = 0;
  uint32_t GroupId = 0;
  uint16_t BucketArrayLen = 0;
  uint32_t CommandBucketId = 0;
  std::vector<Bucket> Buckets;
  std::vector<util::MessagePtr> Properties;

  void AddBucket(const Bucket& bucket);
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<GroupMod> NewGroupMod();

// Walks the buckets of `area` from `off` to its end, logging a failing one
// under `record`; returns the offset after the last bucket.
size_t DecodeBuckets(ByteView area, size_t off, std::vector<Bucket>& out, const char* record);
// Walks the group properties of `area` from `off` to its end (experimenter
// properties only; the selection method keeps its own kind), logging a
// failing one under `record`.
void DecodeGroupProperties(ByteView area, size_t off, std::vector<util::MessagePtr>& out, const char* record);

}  // namespace corvane::quarnel::openflow15
