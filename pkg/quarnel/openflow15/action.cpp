/*
 * Encodes and decodes OpenFlow 1.5 action records. For each action kind, MarshalBinary writes a
 * 4-byte type and length header, then the arguments at fixed offsets, into a zero-filled buffer of
 * the record's length. UnmarshalBinary reads the record back and rejects it unless its length
 * field equals the length the class computes. The New functions build ready-to-encode actions with
 * type and length filled in. DecodeAction picks a class from the leading type word and hands
 * Nicira experimenter actions to DecodeNxAction; DecodeActionList walks a list by each action's
 * length, and MarshalActions joins encodings. Failures raised by Fail are logged with the input in
 * hex and then rethrown.
 */
#include "pkg/quarnel/openflow15/action.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// Type goes at offset 0 and Length at 2, both 16-bit; the length is written as stored, so the
// encoders set it first.
Bytes ActionHeader::MarshalBinary() const {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}

// Only the first 4 bytes are read; any longer input is left for the caller to interpret.
void ActionHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("The []byte the wrong size to unmarshal an ActionHeader message.");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

namespace {
// Starts an encoding: a zero-filled buffer of the record's length with the
// header in front; the stored length follows the record's length.
Bytes Begin(StandardAction& a) {
  // Refreshing the stored length here keeps an encoded record consistent even when a field changed
  // its size after construction, as copy-field's OXM ids can.
  a.ActHeader.Length = a.Len();
  Bytes b(a.Len());
  PutBytes(b, 0, a.ActHeader.MarshalBinary());
  return b;
}

// Reads the header and checks the input holds the record, and that the
// length field tells the record's own length: an action list is walked by
// the records' lengths, so a disagreeing field would desynchronise it.
void BeginDecode(StandardAction& a, ByteView data, size_t need, const char* short_text) {
  a.ActHeader.UnmarshalBinary(data);
  if (data.size() < need) Fail(short_text);
}
void CheckLength(StandardAction& a) {
  if (a.ActHeader.Length != a.Len()) {
    Fail(fmt::format("{} of type {} has length {}, expected {}", a.TypeName(), a.ActHeader.Type, a.ActHeader.Length,
                     a.Len()));
  }
}
}  // namespace

// Layout: header, 32-bit port at 4, 16-bit max length at 8, and the remaining bytes up to the
// record's length left zero.
Bytes ActionOutput::MarshalBinary() {
  Bytes b = Begin(*this);
  Put32(b, 4, Port);
  Put16(b, 8, MaxLen);
  return b;
}
void ActionOutput::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 16, "The []byte the wrong size to unmarshal an ActionOutput message.");
  Port = Get32(data, 4);
  MaxLen = Get16(data, 8);
  CheckLength(*this);
}

Bytes ActionMplsTtl::MarshalBinary() {
  Bytes b = Begin(*this);
  Put8(b, 4, MplsTtl);
  return b;
}
void ActionMplsTtl::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionMplsTtl message.");
  MplsTtl = data[4];
  CheckLength(*this);
}

Bytes ActionNwTtl::MarshalBinary() {
  Bytes b = Begin(*this);
  Put8(b, 4, NwTtl);
  return b;
}
void ActionNwTtl::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionNwTtl message.");
  NwTtl = data[4];
  CheckLength(*this);
}

Bytes ActionPush::MarshalBinary() {
  Bytes b = Begin(*this);
  Put16(b, 4, EtherType);
  return b;
}
void ActionPush::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionPush message.");
  EtherType = Get16(data, 4);
  CheckLength(*this);
}

Bytes ActionPopMpls::MarshalBinary() {
  Bytes b = Begin(*this);
  Put16(b, 4, EtherType);
  return b;
}
void ActionPopMpls::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionPopMpls message.");
  EtherType = Get16(data, 4);
  CheckLength(*this);
}

Bytes ActionSetqueue::MarshalBinary() {
  Bytes b = Begin(*this);
  Put32(b, 4, QueueId);
  return b;
}
void ActionSetqueue::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionEnqueue message.");
  QueueId = Get32(data, 4);
  CheckLength(*this);
}

Bytes ActionGroup::MarshalBinary() {
  Bytes b = Begin(*this);
  Put32(b, 4, GroupId);
  return b;
}
void ActionGroup::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionGroup message.");
  GroupId = Get32(data, 4);
  CheckLength(*this);
}

Bytes ActionMeter::MarshalBinary() {
  Bytes b = Begin(*this);
  Put32(b, 4, MeterId);
  return b;
}
void ActionMeter::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionMeter message.");
  MeterId = Get32(data, 4);
  CheckLength(*this);
}

// Only the header is written. DecodeAction uses this class for every action type that carries no
// argument.
Bytes ActionDecNwTtl::MarshalBinary() { return Begin(*this); }
void ActionDecNwTtl::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionDecNwTtl message.");
  CheckLength(*this);
}

// This is the field plus the 4-byte header, rounded up to 8: for example, a 10-byte field gives
// 14, padded to 16.
uint16_t ActionSetField::Len() const { return static_cast<uint16_t>(Pad8(4 + size_t(Field.Len()))); }
Bytes ActionSetField::MarshalBinary() {
  Bytes field = Field.MarshalBinary();
  // The field is encoded first because the record length depends on its encoded size; CheckLen16
  // guards the 16-bit length field.
  ActHeader.Length = CheckLen16(Pad8(4 + field.size()), "set-field action");
  Bytes b(ActHeader.Length);
  PutBytes(b, 0, ActHeader.MarshalBinary());
  PutBytes(b, 4, field);
  return b;
}
void ActionSetField::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 8, "The []byte the wrong size to unmarshal an ActionSetField message.");
  // The length field is checked against the input before slicing, so the subspan below stays
  // inside data.
  if (data.size() < ActHeader.Length) FailShort("ActionSetField");
  // The field must lie inside the action.
  Field = MatchField();
  // The max keeps a length under 4 from underflowing. The field sees the padding bytes too, and
  // CheckLength then rejects any length that Pad8 of the decoded field does not reproduce.
  Field.UnmarshalBinary(data.subspan(4, std::max<size_t>(ActHeader.Length, 4) - 4));
  CheckLength(*this);
}

// This is 12 bytes for the header, bit count, two offsets and padding, plus both ids, rounded to
// 8: two 4-byte ids give 20, padded to 24.
uint16_t ActionCopyField::Len() const {
  return static_cast<uint16_t>(Pad8(12 + size_t(OxmIdSrc.Len()) + OxmIdDst.Len()));
}
Bytes ActionCopyField::MarshalBinary() {
  Bytes src = OxmIdSrc.MarshalBinary();
  Bytes dst = OxmIdDst.MarshalBinary();
  Bytes b = Begin(*this);
  // Bytes 10 and 11, and any padding after the destination id, stay zero from Begin.
  Put16(b, 4, NBits);
  Put16(b, 6, SrcOffset);
  Put16(b, 8, DstOffset);
  PutBytes(b, 12, src);
  PutBytes(b, 12 + src.size(), dst);
  return b;
}
void ActionCopyField::UnmarshalBinary(ByteView data) {
  BeginDecode(*this, data, 16, "The []byte the wrong size to unmarshal an ActionCopyField message.");
  NBits = Get16(data, 4);
  SrcOffset = Get16(data, 6);
  DstOffset = Get16(data, 8);
  // The destination id starts right after the source by the source's own length, so the source
  // must be decoded first.
  OxmIdSrc.UnmarshalBinary(data.subspan(12));
  OxmIdDst.UnmarshalBinary(Tail(data, 12 + OxmIdSrc.Len()));
  // This is checked only after both ids are read, since the record length depends on their sizes.
  if (data.size() < Len()) FailShort("ActionCopyField");
  CheckLength(*this);
}

namespace {
// The length is taken from Len() right after construction, so this suits only types whose length
// does not depend on fields set afterwards. Set-field and copy-field compute it after filling
// their fields instead.
template <typename T>
std::shared_ptr<T> Make(uint16_t type) {
  auto a = std::make_shared<T>();
  a->ActHeader.Type = type;
  a->ActHeader.Length = a->Len();
  return a;
}
}  // namespace

std::shared_ptr<ActionOutput> NewActionOutput(uint32_t port) {
  auto a = Make<ActionOutput>(kActionTypeOutput);
  a->Port = port;
  // The controller gets the whole packet, unbuffered.
  a->MaxLen = port == kPortController ? 0xffff : 0;
  return a;
}
std::shared_ptr<ActionSetqueue> NewActionSetQueue(uint32_t queue) {
  auto a = Make<ActionSetqueue>(kActionTypeSetQueue);
  a->QueueId = queue;
  return a;
}
std::shared_ptr<ActionGroup> NewActionGroup(uint32_t group) {
  auto a = Make<ActionGroup>(kActionTypeGroup);
  a->GroupId = group;
  return a;
}
std::shared_ptr<ActionPush> NewActionPushVlan(uint16_t ethertype) {
  auto a = Make<ActionPush>(kActionTypePushVlan);
  a->EtherType = ethertype;
  return a;
}
// Pop-VLAN carries no argument, so it reuses the header-only class with its own type.
std::shared_ptr<ActionDecNwTtl> NewActionPopVlan() { return Make<ActionDecNwTtl>(kActionTypePopVlan); }
std::shared_ptr<ActionPush> NewActionPushMpls(uint16_t ethertype) {
  auto a = Make<ActionPush>(kActionTypePushMpls);
  a->EtherType = ethertype;
  return a;
}
std::shared_ptr<ActionSetField> NewActionSetField(const MatchField& field) {
  auto a = std::make_shared<ActionSetField>();
  a->ActHeader.Type = kActionTypeSetField;
  a->Field = field;
  a->ActHeader.Length = a->Len();
  return a;
}
std::shared_ptr<ActionCopyField> NewActionCopyField(uint16_t nbits, uint16_t src_offset, uint16_t dst_offset,
                                                    const OxmId& src, const OxmId& dst) {
  auto a = std::make_shared<ActionCopyField>();
  a->ActHeader.Type = kActionTypeCopyField;
  a->NBits = nbits;
  a->SrcOffset = src_offset;
  a->DstOffset = dst_offset;
  a->OxmIdSrc = src;
  a->OxmIdDst = dst;
  a->ActHeader.Length = a->Len();
  return a;
}

// Only the 2-byte type is needed to choose a class. Each class's UnmarshalBinary then does its own
// size checks against data, which may run past this action to the end of a list.
ActionPtr DecodeAction(ByteView data) {
  if (data.size() < 2) Fail("data too short to decode Action");
  uint16_t type = Get16(data, 0);
  ActionPtr a;
  switch (type) {
    case kActionTypeOutput: a = std::make_shared<ActionOutput>(); break;
    case kActionTypeCopyTtlOut:
    case kActionTypeCopyTtlIn:
    case kActionTypeDecMplsTtl:
    case kActionTypePopVlan:
    case kActionTypeDecNwTtl:
    case kActionTypePopPbb: a = std::make_shared<ActionDecNwTtl>(); break;
    case kActionTypeSetMplsTtl: a = std::make_shared<ActionMplsTtl>(); break;
    case kActionTypePushVlan:
    case kActionTypePushMpls:
    case kActionTypePushPbb: a = std::make_shared<ActionPush>(); break;
    case kActionTypePopMpls: a = std::make_shared<ActionPopMpls>(); break;
    case kActionTypeSetQueue: a = std::make_shared<ActionSetqueue>(); break;
    case kActionTypeGroup: a = std::make_shared<ActionGroup>(); break;
    case kActionTypeSetNwTtl: a = std::make_shared<ActionNwTtl>(); break;
    case kActionTypeSetField: a = std::make_shared<ActionSetField>(); break;
    case kActionTypeCopyField: a = std::make_shared<ActionCopyField>(); break;
    case kActionTypeMeter: a = std::make_shared<ActionMeter>(); break;
    case kActionTypeExperimenter: {
      // 10 bytes cover the type, the length, the 32-bit experimenter id at 4 and the 16-bit
      // subtype at 8 that is reported below.
      if (data.size() < 10) Fail("the []byte is too short to decode OpenFlow experimenter message");
      uint32_t experimenter = Get32(data, 4);
      if (experimenter != kNiciraExperimenterId) {
        Fail(fmt::format("unsupported experimenter action: experimenter {:#010x}", experimenter));
      }
      try {
        a = DecodeNxAction(data);
      } catch (const errors::Error& e) {
        LogErrorData("Failed to decode NxAction", e.Message(), data);
        throw;
      }
      // A null result from DecodeNxAction marks a subtype it has no class for.
      if (!a) Fail(fmt::format("NXActionHeader subtype {} is not supported", Get16(data, 8)));
      break;
    }
    default: Fail(fmt::format("DecodeAction unknown type: {}", type));
  }
  // Unmarshal errors are logged with the class name and the input in hex, then rethrown unchanged.
  try {
    a->UnmarshalBinary(data);
  } catch (const errors::Error& e) {
    LogError("Failed to unmarshal", e.Message(), {{"structure", a->TypeName()}, {"data", Hex(data)}});
    throw;
  }
  return a;
}

// Decodes actions from offset start while the offset is below stop, appending each to out, and
// returns the offset just past the last one; a start at or beyond stop decodes nothing and returns
// start. Example: from offset 0 with stop 24, an output action of 16 bytes then a header-only one
// of 8 returns 24.
size_t DecodeActionList(ByteView input, size_t start, size_t stop, std::string_view owner_log,
                        std::vector<ActionPtr>& out) {
  size_t off = start;
  while (off < stop) {
    // rest runs to the end of input, not to stop, so each action is bounded by the input length.
    ByteView rest = Tail(input, off);
    try {
      ActionPtr a = DecodeAction(rest);
      size_t len = a->Len();
      // Actions are at least 8 bytes; a shorter or overlong length would
      // stall the walk or leave the input.
      if (len < 8 || len > rest.size()) {
        Fail(fmt::format("{} of length {} does not fit the {} bytes left in its list", a->TypeName(), len,
                         rest.size()));
      }
      // Actions already appended stay in out if a later one throws.
      out.push_back(std::move(a));
      off += len;
    } catch (const errors::Error& e) {
      LogErrorData(owner_log, e.Message(), rest);
      throw;
    }
  }
  return off;
}

// Encodings are joined back to back in list order with nothing between them; an empty list gives
// empty bytes.
Bytes MarshalActions(const std::vector<ActionPtr>& actions) {
  Bytes out;
  for (const auto& a : actions) {
    Bytes b = a->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace corvane::quarnel::openflow15
