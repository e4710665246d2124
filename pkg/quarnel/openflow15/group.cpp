/*
 * Encodes and decodes group-mod messages, which hold a common header and fixed fields in the first
 * 24 bytes, an array of buckets sized by BucketArrayLen, and then group properties to the end of
 * the message. Each bucket holds a length, an action-array length and an id, followed by its
 * actions, its properties and zero padding to a multiple of 8. Marshalling recomputes every length
 * from the bytes it produces, so it overwrites the running totals kept by AddAction and AddBucket.
 * Decoding bounds each level by its declared length, hands the buckets to DecodeBuckets and hands
 * the remainder to DecodeGroupProperties.
 */
#include "pkg/quarnel/openflow15/group.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

Bytes GroupBucketPropWeight::MarshalBinary() {
  // The length is forced to 8 whatever the header held before.
  Header.Length = 8;
  Bytes b(8);
  PutBytes(b, 0, Header.MarshalBinary());
  Put16(b, 4, Weight);
  return b;
}
void GroupBucketPropWeight::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // Any length other than 8, longer or shorter, is reported as too short.
  if (data.size() < 8 || Header.Length != 8) FailShort("GroupBucketPropWeight");
  Weight = Get16(data, 4);
}
std::shared_ptr<GroupBucketPropWeight> NewGroupBucketPropWeight(uint16_t weight) {
  auto p = std::make_shared<GroupBucketPropWeight>();
  // Type 0 marks the weight property; Bucket::UnmarshalBinary chooses this class for type 0.
  p->Header.Type = 0;
  p->Weight = weight;
  return p;
}

Bytes GroupBucketPropWatch::MarshalBinary() {
  Header.Length = 8;
  Bytes b(8);
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 4, Watch);
  return b;
}
void GroupBucketPropWatch::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (data.size() < 8 || Header.Length != 8) FailShort("GroupBucketPropWatch");
  Watch = Get32(data, 4);
}
std::shared_ptr<GroupBucketPropWatch> NewGroupBucketPropWatchPort(uint32_t port) {
  auto p = std::make_shared<GroupBucketPropWatch>();
  // Only watch-port type 1 is built here, though decoding also reads type 2 into this class.
  p->Header.Type = 1;
  p->Watch = port;
  return p;
}

Bucket NewBucket(uint32_t id) {
  Bucket b;
  b.BucketId = id;
  return b;
}

void Bucket::AddAction(ActionPtr action) {
  // A running total only; MarshalBinary replaces it with the size of the actions it writes.
  ActionArrayLen = static_cast<uint16_t>(ActionArrayLen + action->Len());
  Actions.push_back(std::move(action));
}

uint16_t Bucket::Len() const {
  size_t n = 8;
  for (const auto& a : Actions) n += a->Len();
  for (const auto& p : Properties) n += p->Len();
  // 8 head bytes, plus actions and properties, padded: one 16-byte action and one 8-byte weight
  // property give 32.
  return static_cast<uint16_t>(Pad8(n));
}

Bytes Bucket::MarshalBinary() {
  Bytes actions = MarshalActions(Actions);
  Bytes props;
  for (const auto& p : Properties) {
    Bytes b = p->MarshalBinary();
    props.insert(props.end(), b.begin(), b.end());
  }
  // The lengths written are those of what is written; the bucket is padded
  // to a multiple of 8 inside its length, as the standard has it.
  ActionArrayLen = CheckLen16(actions.size(), "bucket actions");
  Length = CheckLen16(Pad8(8 + actions.size() + props.size()), "bucket");
  Bytes b(Length);
  Put16(b, 0, Length);
  Put16(b, 2, ActionArrayLen);
  Put32(b, 4, BucketId);
  PutBytes(b, 8, actions);
  PutBytes(b, 8 + actions.size(), props);
  return b;
}

void Bucket::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("Bucket");
  Length = Get16(data, 0);
  ActionArrayLen = Get16(data, 2);
  BucketId = Get32(data, 4);
  // Also requires the action array to end within the bucket, so the action decode below never
  // passes Length.
  if (Length < 8 || data.size() < Length || 8 + size_t(ActionArrayLen) > Length) {
    Fail(fmt::format("Bucket of length {} with {} bytes of actions does not fit the {} bytes given", Length,
                     ActionArrayLen, data.size()));
  }
  ByteView body = data.first(Length);
  // Actions are decoded only from bytes 8 to 8 + ActionArrayLen; properties follow from the offset
  // returned, up to Length.
  size_t off = DecodeActionList(body.first(8 + ActionArrayLen), 8, 8 + ActionArrayLen, "Failed to decode Bucket action",
                                Actions);
  while (off < Length) {
    uint16_t type = Get16(body, off);
    MessagePtr p;
    // Types 1 and 2 share the watch class; any type outside 0, 1, 2 and 0xffff fails the bucket.
    if (type == 0) {
      p = std::make_shared<GroupBucketPropWeight>();
    } else if (type == 1 || type == 2) {
      p = std::make_shared<GroupBucketPropWatch>();
    } else if (type == 0xffff) {
      p = std::make_shared<PropExperimenter>();
    } else {
      Fail("An unknown property type was received");
    }
    try {
      p->UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to decode Bucket property", e.Message(), body.subspan(off));
      throw;
    }
    // A zero length would leave the offset unchanged, and the loop would never end.
    if (p->Len() == 0) Fail("bucket property of length 0");
    Properties.push_back(p);
    off += p->Len();
  }
  // Length must equal the padded size of what was decoded: contents of 26 bytes accept a Length of
  // 32 but not 40.
  if (Len() != Length) Fail(fmt::format("Bucket has length {} but its contents take {}", Length, Len()));
}

uint16_t NTRSelectionMethod::Len() const {
  size_t n = 40;
  for (const auto& f : Fields) n += f.Len();
  return static_cast<uint16_t>(Pad8(n));
}

Bytes NTRSelectionMethod::MarshalBinary() {
  Bytes fields;
  for (auto& f : Fields) {
    Bytes b = f.MarshalBinary();
    fields.insert(fields.end(), b.begin(), b.end());
  }
  // Length counts the fixed 40 bytes and the fields but not the padding, which the buffer and Len
  // both include.
  Length = CheckLen16(40 + fields.size(), "selection method property");
  Bytes b(Pad8(Length));
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  Put32(b, 4, ExperimenterID);
  Put32(b, 8, ExperimenterType);
  PutBytes(b, 16, SelectionMethod);
  Put64(b, 32, SelectionParam);
  PutBytes(b, 40, fields);
  return b;
}

void NTRSelectionMethod::UnmarshalBinary(ByteView data) {
  // The 40 fixed bytes are read before Length is checked against data.
  if (data.size() < 40) Fail("the []byte the wrong size to unmarshal a NTRSelectionMethod message");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
  ExperimenterID = Get32(data, 4);
  ExperimenterType = Get32(data, 8);
  Bytes name = GetBytes(data, 16, 16);
  std::copy(name.begin(), name.end(), SelectionMethod.begin());
  SelectionParam = Get64(data, 32);
  if (data.size() < Length) FailShort("NTRSelectionMethod");
  ByteView body = data.first(Length);
  size_t off = 40;
  while (off < Length) {
    // Match fields are read back to back from byte 40 up to Length, each advancing the offset by
    // its own Len.
    MatchField f;
    f.UnmarshalBinary(body.subspan(off));
    off += f.Len();
    Fields.push_back(std::move(f));
  }
}

std::shared_ptr<NTRSelectionMethod> NewNTRSelectionMethod(const std::string& method, uint64_t param,
                                                          const std::vector<MatchField>& fields) {
  auto p = std::make_shared<NTRSelectionMethod>();
  // A name longer than 16 bytes is cut to 16; a shorter one leaves the rest zero.
  std::copy_n(method.begin(), std::min<size_t>(method.size(), 16), p->SelectionMethod.begin());
  p->SelectionParam = param;
  p->Fields = fields;
  return p;
}

void GroupMod::AddBucket(const Bucket& bucket) {
  Buckets.push_back(bucket);
  // A running total of padded bucket sizes; MarshalBinary replaces it with the size actually
  // written.
  BucketArrayLen = static_cast<uint16_t>(BucketArrayLen + bucket.Len());
}

uint16_t GroupMod::Len() const {
  size_t n = 24;
  for (const auto& b : Buckets) n += b.Len();
  for (const auto& p : Properties) n += p->Len();
  return static_cast<uint16_t>(n);
}

Bytes GroupMod::MarshalBinary() {
  // Commands 0 to 2 go out with an all-ones command bucket id, whatever was set.
  if (Command <= 2) CommandBucketId = 0xffffffff;
  Bytes buckets;
  for (const auto& bucket : Buckets) {
    // Bucket::MarshalBinary rewrites its own length fields, so each stored bucket is encoded
    // through a copy and left unchanged.
    Bucket copy = bucket;
    Bytes b = copy.MarshalBinary();
    buckets.insert(buckets.end(), b.begin(), b.end());
  }
  Bytes props;
  for (const auto& p : Properties) {
    Bytes b = p->MarshalBinary();
    props.insert(props.end(), b.begin(), b.end());
  }
  // The bucket array length is that of the buckets written.
  BucketArrayLen = CheckLen16(buckets.size(), "group buckets");
  // Unlike a bucket, the group-mod itself is not padded: it is 24 fixed bytes plus buckets plus
  // properties.
  size_t n = 24 + buckets.size() + props.size();
  Header.Length = CheckLen16(n, "group-mod");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put16(b, 8, Command);
  Put8(b, 10, Type);
  Put32(b, 12, GroupId);
  Put16(b, 16, BucketArrayLen);
  Put32(b, 20, CommandBucketId);
  PutBytes(b, 24, buckets);
  PutBytes(b, 24 + buckets.size(), props);
  if (LogEnabled(7)) {
    LogInfo(7, "GroupMod MarshalBinary succeeded", {{"dataLength", std::to_string(b.size())}, {"data", Hex(b)}});
  }
  return b;
}

void GroupMod::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (Header.Length < 24 || data.size() < Header.Length) {
    Fail(fmt::format("GroupMod of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView msg = data.first(Header.Length);
  Command = Get16(msg, 8);
  Type = Get8(msg, 10);
  pad = Get8(msg, 11);
  GroupId = Get32(msg, 12);
  BucketArrayLen = Get16(msg, 16);
  CommandBucketId = Get32(msg, 20);
  // Buckets are confined to bytes 24 to 24 + BucketArrayLen; properties are read from where the
  // buckets end to the message end.
  size_t end = 24 + size_t(BucketArrayLen);
  if (end > msg.size()) Fail(fmt::format("GroupMod buckets of {} bytes run past the message", BucketArrayLen));
  size_t off = DecodeBuckets(msg.first(end), 24, Buckets, "Failed to unmarshal GroupMod's Bucket");
  DecodeGroupProperties(msg, off, Properties, "Failed to unmarshal GroupMod's Properties");
}

size_t DecodeBuckets(ByteView area, size_t off, std::vector<Bucket>& out, const char* record) {
  while (off < area.size()) {
    Bucket b;
    try {
      b.UnmarshalBinary(area.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData(record, e.Message(), area.subspan(off));
      throw;
    }
    // After a successful decode, Len equals the bucket's Length, as the check at the end of its
    // decode requires.
    off += b.Len();
    out.push_back(std::move(b));
  }
  return off;
}

void DecodeGroupProperties(ByteView area, size_t off, std::vector<MessagePtr>& out, const char* record) {
  while (off < area.size()) {
    if (Get16(area, off) != 0xffff) Fail("An unknown property type was received");
    // The selection method keeps its own kind: as a generic property its
    // padding, outside its length, would be lost on the way back out.
    MessagePtr p;
    size_t step = 0;
    // A selection method is recognized by experimenter id 0x0000154d and experimenter type 1 at
    // offsets 4 and 8, the defaults NTRSelectionMethod writes; 12 bytes must remain for the test.
    bool selection = area.size() - off >= 12 && Get32(area, off + 4) == 0x0000154d && Get32(area, off + 8) == 1;
    try {
      if (selection) {
        auto sel = std::make_shared<NTRSelectionMethod>();
        sel->UnmarshalBinary(area.subspan(off));
        step = sel->Len();
        p = sel;
      } else {
        auto exp = std::make_shared<PropExperimenter>();
        exp->UnmarshalBinary(area.subspan(off));
        step = exp->Len();
        p = exp;
      }
    } catch (const errors::Error& e) {
      LogErrorData(record, e.Message(), area.subspan(off));
      throw;
    }
    // A property whose size reaches past the list fails instead of moving the offset past the end.
    if (off + step > area.size()) Fail("group property runs past its list");
    out.push_back(p);
    off += step;
  }
}

std::shared_ptr<GroupMod> NewGroupMod() {
  auto g = std::make_shared<GroupMod>();
  g->Header = NewHeaderOfType(kTypeGroupMod);
  return g;
}

}  // namespace corvane::quarnel::openflow15
