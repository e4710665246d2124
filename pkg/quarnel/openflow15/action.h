// The action layer: the interface every action record satisfies, the 4-byte
// action header, the standard OpenFlow 1.5 actions and DecodeAction, which
// hands experimenter actions of the Nicira experimenter to DecodeNxAction.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/quarnel/openflow15/match.h"

namespace corvane::quarnel::openflow15 {

inline constexpr uint16_t kActionTypeOutput = 0;
inline constexpr uint16_t kActionTypeCopyTtlOut = 11;
inline constexpr uint16_t kActionTypeCopyTtlIn = 12;
inline constexpr uint16_t kActionTypeSetMplsTtl = 15;
inline constexpr uint16_t kActionTypeDecMplsTtl = 16;
inline constexpr uint16_t kActionTypePushVlan = 17;
inline constexpr uint16_t kActionTypePopVlan = 18;
inline constexpr uint16_t kActionTypePushMpls = 19;
inline constexpr uint16_t kActionTypePopMpls = 20;
inline constexpr uint16_t kActionTypeSetQueue = 21;
inline constexpr uint16_t kActionTypeGroup = 22;
inline constexpr uint16_t kActionTypeSetNwTtl = 23;
inline constexpr uint16_t kActionTypeDecNwTtl = 24;
inline constexpr uint16_t kActionTypeSetField = 25;
inline constexpr uint16_t kActionTypePushPbb = 26;
inline constexpr uint16_t kActionTypePopPbb = 27;
inline constexpr uint16_t kActionTypeCopyField = 28;
inline constexpr uint16_t kActionTypeMeter = 29;
inline constexpr uint16_t kActionTypeExperimenter = 0xffff;
inline constexpr uint32_t kNiciraExperimenterId = 0x00002320;

inline constexpr uint32_t kPortController = 0xfffffffd;

// Type and length, the first 4 bytes of every action. Length is stored and
// written as it stands.
struct ActionHeader {
  uint16_t Type = 0;
  uint16_t Length = 0;

  uint16_t Len() const { return 4; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

class Action : public Message {
 public:
  virtual ActionHeader& Header() = 0;
  // The record's type name, for diagnostics.
  virtual const char* TypeName() const = 0;
};
using ActionPtr = std::shared_ptr<Action>;

// A standard action: header plus a body of its own.
class StandardAction : public Action {
 public:
  ActionHeader ActHeader;
  ActionHeader& Header() override { return ActHeader; }
};

class ActionOutput : public StandardAction {
 public:
  uint32_t Port = 0;
  uint16_t MaxLen = 0;
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionOutput"; }
};

// The 8-byte actions with one small value after the header.
class ActionMplsTtl : public StandardAction {
 public:
  uint8_t MplsTtl = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionMplsTtl"; }
};
class ActionNwTtl : public StandardAction {
 public:
  uint8_t NwTtl = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionNwTtl"; }
};
// Push-VLAN, push-MPLS and push-PBB.
class ActionPush : public StandardAction {
 public:
  uint16_t EtherType = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionPush"; }
};
class ActionPopMpls : public StandardAction {
 public:
  uint16_t EtherType = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionPopMpls"; }
};
class ActionSetqueue : public StandardAction {
 public:
  uint32_t QueueId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionSetqueue"; }
};
class ActionGroup : public StandardAction {
 public:
  uint32_t GroupId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionGroup"; }
};
class ActionMeter : public StandardAction {
 public:
  uint32_t MeterId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionMeter"; }
};
// The generic 8-byte actions: dec-NW-TTL and, as decoded, copy-TTL-out,
// copy-TTL-in, dec-MPLS-TTL, pop-VLAN and pop-PBB; a decoded one keeps its
// type, so it re-encodes as the same action.
class ActionDecNwTtl : public StandardAction {
 public:
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionDecNwTtl"; }
};

class ActionSetField : public StandardAction {
 public:
  MatchField Field;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionSetField"; }
};

class ActionCopyField : public StandardAction {
 public:
  uint16_t NBits = 0;
  uint16_t SrcOffset = 0;
  uint16_t DstOffset = 0;
  uint16_t Pad = 0;
  OxmId OxmIdSrc;
  OxmId OxmIdDst;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "ActionCopyField"; }
};

std::shared_ptr<ActionOutput> NewActionOutput(uint32_t port);
std::shared_ptr<ActionSetqueue> NewActionSetQueue(uint32_t queue);
std::shared_ptr<ActionGroup> NewActionGroup(uint32_t group);
std::shared_ptr<ActionPush> NewActionPushVlan(uint16_t ethertype);
std::shared_ptr<ActionPush> NewActionPushMpls(uint16_t ethertype);
// Pop-VLAN: the generic 8-byte action with type 18.
std::shared_ptr<ActionDecNwTtl> NewActionPopVlan();
std::shared_ptr<ActionSetField> NewActionSetField(const MatchField& field);
std::shared_ptr<ActionCopyField> NewActionCopyField(uint16_t nbits, uint16_t src_offset, uint16_t dst_offset,
                                                    const OxmId& src, const OxmId& dst);

// Decodes the action that starts at the first byte of data (which may run
// on past it).
ActionPtr DecodeAction(ByteView data);

// Walks an action list from `start` while the offset is below `stop`, each
// action decoded from the bytes at its offset to the end of `input` and
// stepped over by its Len(). A failure is logged as `owner_log` with the
// bytes from the failing action on, and rethrown. Returns the offset reached.
size_t DecodeActionList(ByteView input, size_t start, size_t stop, std::string_view owner_log,
                        std::vector<ActionPtr>& out);

// Encodes the actions back to back.
Bytes MarshalActions(const std::vector<ActionPtr>& actions);

}  // namespace corvane::quarnel::openflow15
