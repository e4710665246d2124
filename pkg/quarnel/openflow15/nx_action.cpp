/*
 * Encodes and decodes vendor actions, each starting with a 10-byte header: a 4-byte action header,
 * a 32-bit vendor id at offset 4 and a 16-bit subtype at offset 8. DecodeNxAction reads only the
 * subtype and returns an empty object of the matching class, which the caller then fills through
 * its UnmarshalBinary. Each MarshalBinary sets ActHeader.Length before writing the header, so the
 * written length matches the bytes produced. Decoders check the input against the declared length
 * through BeginDecode. Nested actions, learn specs and controller properties are laid out back to
 * back and stepped over by each element's Len(), so Len() must equal the bytes that element
 * writes.
 */
#include "pkg/quarnel/openflow15/nx_action.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// ---- header and decoder ----

Bytes NXActionHeader::MarshalBinary() const {
  // Marshals the action header into bytes 0 to 3, then writes the vendor id and subtype after it.
  Bytes b(10);
  PutBytes(b, 0, ActHeader.MarshalBinary());
  Put32(b, 4, Vendor);
  Put16(b, 8, Subtype);
  return b;
}

void NXActionHeader::UnmarshalBinary(ByteView data) {
  // The 10-byte check covers the vendor and subtype reads; ActHeader is handed the whole view and
  // reads only its own prefix.
  if (data.size() < 10) FailShort("NXActionHeader");
  ActHeader.UnmarshalBinary(data);
  Vendor = Get32(data, 4);
  Subtype = Get16(data, 8);
}

// A length of 10 covers only this header. Most constructors replace it with the full action size,
// but NewNXActionNote and NewNXActionLearn keep 10 until MarshalBinary recomputes it.
NXActionHeader NewNxActionHeader(uint16_t subtype) {
  NXActionHeader h;
  h.ActHeader.Type = kActionTypeExperimenter;
  h.ActHeader.Length = 10;
  h.Vendor = kNiciraExperimenterId;
  h.Subtype = subtype;
  return h;
}

// The header is written as it stands, so callers must set ActHeader.Length before calling; the
// action's own fields are then written into the returned buffer.
Bytes NXAction::BeginEncode(size_t size) const {
  Bytes b(size);
  PutBytes(b, 0, NxHeader.MarshalBinary());
  return b;
}

// NxHeader is replaced before the size check, so a failed decode still leaves the new header in
// place. `need` is the fixed part the caller reads next. For example, a 14-byte input fails for a
// conjunction, which needs 16 bytes.
void NXAction::BeginDecode(ByteView data, size_t need) {
  NXActionHeader h;
  h.UnmarshalBinary(data);
  NxHeader = h;
  if (data.size() < NxHeader.ActHeader.Length || data.size() < need) FailShort(TypeName());
}

ActionPtr DecodeNxAction(ByteView data) {
  // Offset 8 is where NXActionHeader::MarshalBinary puts the subtype, so this check and read match
  // that layout.
  if (data.size() < 10) Fail("data too short to decode NxAction");
  uint16_t subtype = Get16(data, 8);
  switch (subtype) {
    case kNxastResubmit: return std::make_shared<NXActionResubmit>();
    case kNxastRegMove: return std::make_shared<NXActionRegMove>();
    case kNxastRegLoad: return std::make_shared<NXActionRegLoad>();
    case kNxastNote: return std::make_shared<NXActionNote>();
    // The factory sets with_ct_ to false; the CT subtype at the end of this switch gets the same
    // class with with_ct_ set to true.
    case kNxastResubmitTable: return newNXActionResubmitTable();
    case kNxastOutputReg:
    // Both output-register subtypes decode into the same class.
    case kNxastOutputReg2: return std::make_shared<NXActionOutputReg>();
    case kNxastLearn: return std::make_shared<NXActionLearn>();
    case kNxastDecTtl: return std::make_shared<NXActionDecTTL>();
    case kNxastController: return std::make_shared<NXActionController>();
    case kNxastDecTtlCntIds: return std::make_shared<NXActionDecTTLCntIDs>();
    case kNxastRegLoad2: return std::make_shared<NXActionRegLoad2>();
    case kNxastConjunction: return std::make_shared<NXActionConjunction>();
    case kNxastCt: return std::make_shared<NXActionConnTrack>();
    case kNxastNat: return std::make_shared<NXActionCTNAT>();
    case kNxastController2: return std::make_shared<NXActionController2>();
    case kNxastResubmitTableCt: return newNXActionResubmitTableCT();
    case kNxastSetUUID: return std::make_shared<NXActionSetUUID>();
    case kNxastLogTimestamp: return std::make_shared<NXActionLogTimestamp>();
    case kNxastRouting: return std::make_shared<NXActionRouting>();
    default: break;
  }
  // Subtypes listed here return null instead of failing. For example, subtype 4 gives nullptr,
  // while subtype 50 is logged along with the raw bytes and raises an error.
  bool known = (subtype >= 2 && subtype <= 5) || (subtype >= 9 && subtype <= 13) || subtype == 17 || subtype == 19 ||
               (subtype >= 23 && subtype <= 31) || subtype == 38 || subtype == 39 || subtype == 43 ||
               (subtype >= 46 && subtype <= 48);
  if (known) return nullptr;
  std::string text = fmt::format("unknown NXActionHeader subtype: {}", subtype);
  LogErrorData("Received invalid NXActionHeader", text, data);
  Fail(text);
}

// ---- vendor actions ----

namespace {
// Copies a UUID field: 16 bytes, or as many as the input holds there.
void ReadUUID(UUIDBytes& out, ByteView data, size_t off, const char* type_name) {
  // The start offset must lie inside the input, but a UUID cut short by the end of the input is
  // copied in part and the rest stays zero. For example, 20 bytes of data with offset 16 copy 4
  // bytes and leave 12 zeros.
  if (off >= data.size()) FailShort(type_name);
  out.fill(0);
  size_t n = std::min<size_t>(16, data.size() - off);
  std::copy_n(data.begin() + off, n, out.begin());
}
}  // namespace

Bytes NXActionSetUUID::MarshalBinary() {
  // The length must be set before BeginEncode because the header is written from it: 16 bytes of
  // header and padding, then the 16-byte UUID.
  NxHeader.ActHeader.Length = 32;
  Bytes b = BeginEncode(32);
  PutBytes(b, 16, UUID);
  return b;
}
void NXActionSetUUID::UnmarshalBinary(ByteView data) {
  // Only the header is required here; ReadUUID fails unless at least one UUID byte is present at
  // offset 16.
  BeginDecode(data, 10);
  ReadUUID(UUID, data, 16, TypeName());
}
std::shared_ptr<NXActionSetUUID> NewNXActionSetUUID(const UUIDBytes& uuid) {
  auto a = std::make_shared<NXActionSetUUID>();
  a->NxHeader = NewNxActionHeader(kNxastSetUUID);
  a->NxHeader.ActHeader.Length = 32;
  a->UUID = uuid;
  return a;
}

Bytes NXActionLogTimestamp::MarshalBinary() {
  // 48 bytes: 16 bytes of header and padding, the first UUID at 16 and the bridge UUID at 32.
  NxHeader.ActHeader.Length = 48;
  Bytes b = BeginEncode(48);
  PutBytes(b, 16, UUID);
  PutBytes(b, 32, BridgeUUID);
  return b;
}
void NXActionLogTimestamp::UnmarshalBinary(ByteView data) {
  // The second ReadUUID fails unless the input reaches past offset 32, so any input of 33 bytes or
  // less is refused.
  BeginDecode(data, 10);
  ReadUUID(UUID, data, 16, TypeName());
  ReadUUID(BridgeUUID, data, 32, TypeName());
}
std::shared_ptr<NXActionLogTimestamp> NewNXActionLogTimestamp(const UUIDBytes& uuid, const UUIDBytes& bridge_uuid) {
  auto a = std::make_shared<NXActionLogTimestamp>();
  a->NxHeader = NewNxActionHeader(kNxastLogTimestamp);
  a->NxHeader.ActHeader.Length = 48;
  a->UUID = uuid;
  a->BridgeUUID = bridge_uuid;
  return a;
}

namespace {
// Encodes nested actions behind a fixed part of `fixed` bytes and sets the
// length to what is written, so the wire stays consistent whatever was
// added or edited.
Bytes EncodeNested(NXAction& a, size_t fixed, std::vector<ActionPtr>& actions, const char* error_text) {
  // Each nested action is marshalled in order and the results are joined. A marshal error is
  // replaced by a new failure carrying error_text, so the inner error's message is lost.
  Bytes nested;
  for (auto& n : actions) {
    Bytes b;
    try {
      b = n->MarshalBinary();
    } catch (const errors::Error&) {
      Fail(error_text);
    }
    nested.insert(nested.end(), b.begin(), b.end());
  }
  // For example, routing with one 24-byte ct action gives 24 + 24 = 48. CheckLen16 guards the
  // 16-bit length field.
  a.NxHeader.ActHeader.Length = CheckLen16(fixed + nested.size(), a.TypeName());
  Bytes out(a.NxHeader.ActHeader.Length);
  PutBytes(out, 0, a.NxHeader.MarshalBinary());
  // Bytes 10 up to `fixed` are left for the caller to fill with the action's own fields.
  PutBytes(out, fixed, nested);
  return out;
}
}  // namespace

NXActionRouting& NXActionRouting::SetDatalink(uint32_t datalink) {
  Datalink = datalink;
  return *this;
}
NXActionRouting& NXActionRouting::SetVrf(uint32_t vrf) {
  Vrf = vrf;
  return *this;
}
// Only connection-tracking actions are kept. Anything else, including null, is logged and skipped.
// Each accepted action sets bit 0x0001 of Flags and adds its Len() to the header length.
NXActionRouting& NXActionRouting::AddAction(std::initializer_list<ActionPtr> actions) {
  for (const auto& a : actions) {
    if (!std::dynamic_pointer_cast<NXActionConnTrack>(a)) {
      LogWarning(fmt::format("Unsupported NXActionRouting subAction: {}", a ? a->TypeName() : "nil"));
      continue;
    }
    Flags |= 0x0001;
    Actions.push_back(a);
    // This running total wraps at 16 bits without a check; MarshalBinary recomputes the length and
    // checks it through EncodeNested.
    NxHeader.ActHeader.Length = static_cast<uint16_t>(NxHeader.ActHeader.Length + a->Len());
  }
  return *this;
}
Bytes NXActionRouting::MarshalBinary() {
  // The fixed part is 24 bytes. Unlike the other fields in this file, Datalink and Vrf use the
  // little-endian writers and readers.
  Bytes b = EncodeNested(*this, 24, Actions, "failed to Marshal routing subActions");
  Put16(b, 10, Flags);
  Put32LE(b, 12, Datalink);
  Put32LE(b, 16, Vrf);
  return b;
}
void NXActionRouting::UnmarshalBinary(ByteView data) {
  // Requiring 20 bytes covers the fields read up to the end of Vrf at offset 20.
  BeginDecode(data, 20);
  Flags = Get16(data, 10);
  Datalink = Get32LE(data, 12);
  Vrf = Get32LE(data, 16);
  // Nested actions live inside this action's own length (the decode's
  // start checked it against the input), never in the bytes after it.
  size_t end = DecodeActionList(data.first(NxHeader.ActHeader.Length), 24, NxHeader.ActHeader.Length,
                                "Failed to decode NXActionRouting Actions",
                                Actions);
  // The declared length is replaced by the end offset the list decode reports, with 24 as the
  // minimum, and the input is then checked again against that value.
  NxHeader.ActHeader.Length = CheckLen16(std::max<size_t>(end, 24), TypeName());
  if (data.size() < NxHeader.ActHeader.Length) FailShort(TypeName());
}
std::shared_ptr<NXActionRouting> NewNXActionRouting() {
  auto a = std::make_shared<NXActionRouting>();
  a->NxHeader = NewNxActionHeader(kNxastRouting);
  a->NxHeader.ActHeader.Length = 24;
  return a;
}

// ---- connection tracking ----

NXActionConnTrack& NXActionConnTrack::Commit() {
  // Commit sets flag bit 0x0001 and Force sets bit 0x0002; the two chain and can be combined.
  Flags |= 0x0001;
  return *this;
}
NXActionConnTrack& NXActionConnTrack::Force() {
  Flags |= 0x0002;
  return *this;
}
NXActionConnTrack& NXActionConnTrack::Table(uint8_t table) {
  RecircTable = table;
  return *this;
}
// ZoneOfsNbits holds either this zone value, with ZoneSrc set to zero, or the packed offset and
// bit count from ZoneRange, with ZoneSrc set to the field header.
NXActionConnTrack& NXActionConnTrack::ZoneImm(uint16_t zone) {
  ZoneSrc = 0;
  ZoneOfsNbits = zone;
  return *this;
}
NXActionConnTrack& NXActionConnTrack::ZoneRange(const MatchField& field, const NXRange& range) {
  ZoneSrc = field.MarshalHeader();
  ZoneOfsNbits = range.ToOfsBits();
  return *this;
}
NXActionConnTrack& NXActionConnTrack::AddAction(std::initializer_list<ActionPtr> actions) {
  for (const auto& a : actions) {
    // Null entries are dropped without a log entry, unlike in NXActionRouting::AddAction.
    if (!a) continue;
    Actions.push_back(a);
    NxHeader.ActHeader.Length = static_cast<uint16_t>(NxHeader.ActHeader.Length + a->Len());
  }
  return *this;
}
Bytes NXActionConnTrack::MarshalBinary() {
  // Layout: flags at 10, zone source at 12, zone offset and bits at 16, recirculation table at 18
  // and alg at 22. Bytes 19 to 21 are not written.
  Bytes b = EncodeNested(*this, 24, Actions, "failed to Marshal ct subActions");
  Put16(b, 10, Flags);
  Put32(b, 12, ZoneSrc);
  Put16(b, 16, ZoneOfsNbits);
  Put8(b, 18, RecircTable);
  Put16(b, 22, Alg);
  return b;
}
void NXActionConnTrack::UnmarshalBinary(ByteView data) {
  // All of the fixed fields lie within 24 bytes. Unlike routing, the rewritten length below is not
  // checked against the input again.
  BeginDecode(data, 24);
  Flags = Get16(data, 10);
  ZoneSrc = Get32(data, 12);
  ZoneOfsNbits = Get16(data, 16);
  RecircTable = Get8(data, 18);
  Alg = Get16(data, 22);
  // Nested actions live inside this action's own length (the decode's
  // start checked it against the input), never in the bytes after it.
  size_t end = DecodeActionList(data.first(NxHeader.ActHeader.Length), 24, NxHeader.ActHeader.Length,
                                "Failed to decode NXActionConnTrack Actions",
                                Actions);
  NxHeader.ActHeader.Length = CheckLen16(std::max<size_t>(end, 24), TypeName());
}
std::shared_ptr<NXActionConnTrack> NewNXActionConnTrack() {
  auto a = std::make_shared<NXActionConnTrack>();
  a->NxHeader = NewNxActionHeader(kNxastCt);
  a->NxHeader.ActHeader.Length = 24;
  // RecircTable starts at 0xff rather than 0 and stays there until Table() is called.
  a->RecircTable = 0xff;
  return a;
}

namespace {
// Bits of Flags. Source and destination exclude each other, and so do hash and random; the setters
// below enforce this.
constexpr uint16_t kNatSrc = 0x0001, kNatDst = 0x0002, kNatPersistent = 0x0004, kNatProtoHash = 0x0008,
                   kNatProtoRandom = 0x0010;
// Bits of RangePresent. Each one announces a range field, written in the order listed with widths
// 4, 4, 16, 16, 2 and 2 bytes.
constexpr uint16_t kRangeIPv4Min = 0x0001, kRangeIPv4Max = 0x0002, kRangeIPv6Min = 0x0004,
                   kRangeIPv6Max = 0x0008, kRangeProtoMin = 0x0010, kRangeProtoMax = 0x0020;
}  // namespace

void NXActionCTNAT::SetSNAT() {
  // The check runs before the bit is set, so a refused call leaves Flags unchanged. Setting the
  // same bit twice is allowed.
  if (Flags & kNatDst) Fail("the SNAT and DNAT actions should be mutually exclusive");
  Flags |= kNatSrc;
}
void NXActionCTNAT::SetDNAT() {
  if (Flags & kNatSrc) Fail("the DNAT and SNAT actions should be mutually exclusive");
  Flags |= kNatDst;
}
void NXActionCTNAT::SetProtoHash() {
  if (Flags & kNatProtoRandom) Fail("protocol hash and random should be mutually exclusive");
  Flags |= kNatProtoHash;
}
void NXActionCTNAT::SetRandom() {
  if (Flags & kNatProtoHash) Fail("random and protocol hash should be mutually exclusive");
  Flags |= kNatProtoRandom;
}
void NXActionCTNAT::SetPersistent() { Flags |= kNatPersistent; }

namespace {
// Marks the field as present and adds its width to the header length. Calling a setter twice adds
// the width twice, and MarshalBinary recounts the size from the bits.
void AddRange(NXActionCTNAT& a, uint16_t bit, size_t width) {
  a.RangePresent |= bit;
  a.NxHeader.ActHeader.Length = static_cast<uint16_t>(a.NxHeader.ActHeader.Length + width);
}
}  // namespace
void NXActionCTNAT::SetRangeIPv4Min(const IPAddr& ip) {
  RangeIPv4Min = ip;
  AddRange(*this, kRangeIPv4Min, 4);
}
void NXActionCTNAT::SetRangeIPv4Max(const IPAddr& ip) {
  RangeIPv4Max = ip;
  AddRange(*this, kRangeIPv4Max, 4);
}
void NXActionCTNAT::SetRangeIPv6Min(const IPAddr& ip) {
  RangeIPv6Min = ip;
  AddRange(*this, kRangeIPv6Min, 16);
}
void NXActionCTNAT::SetRangeIPv6Max(const IPAddr& ip) {
  RangeIPv6Max = ip;
  AddRange(*this, kRangeIPv6Max, 16);
}
void NXActionCTNAT::SetRangeProtoMin(uint16_t port) {
  RangeProtoMin = port;
  AddRange(*this, kRangeProtoMin, 2);
}
void NXActionCTNAT::SetRangeProtoMax(uint16_t port) {
  RangeProtoMax = port;
  AddRange(*this, kRangeProtoMax, 2);
}

// Rounds the current header length up to a multiple of 8. For example, 16 + 4 + 2 = 22 gives 24.
uint16_t NXActionCTNAT::Len() const { return static_cast<uint16_t>(Pad8(NxHeader.ActHeader.Length)); }

Bytes NXActionCTNAT::MarshalBinary() {
  // The range fields written decide the length, so a field set twice or
  // a bit set by hand cannot make the length disagree with the bytes.
  size_t size = 16;
  if (RangePresent & kRangeIPv4Min) size += 4;
  if (RangePresent & kRangeIPv4Max) size += 4;
  if (RangePresent & kRangeIPv6Min) size += 16;
  if (RangePresent & kRangeIPv6Max) size += 16;
  if (RangePresent & kRangeProtoMin) size += 2;
  if (RangePresent & kRangeProtoMax) size += 2;
  // For example, IPv4 min and max plus a minimum port give 16 + 4 + 4 + 2 = 26, padded to 32;
  // bytes after the last field are not written here.
  NxHeader.ActHeader.Length = static_cast<uint16_t>(Pad8(size));
  Bytes b = BeginEncode(NxHeader.ActHeader.Length);
  // Offsets 10 and 11 are skipped; flags sit at 12 and the presence bits at 14, ending the 16-byte
  // fixed part.
  Put16(b, 12, Flags);
  Put16(b, 14, RangePresent);
  size_t off = 16;
  // If the address does not convert to 4 bytes, its slot is left unwritten, but the offset still
  // advances so later fields stay in place.
  auto put4 = [&](const IPAddr& ip) {
    if (auto v4 = To4(ip)) PutBytes(b, off, *v4);
    off += 4;
  };
  auto put16 = [&](const IPAddr& ip) {
    if (auto v6 = To16(ip)) PutBytes(b, off, *v6);
    off += 16;
  };
  if (RangePresent & kRangeIPv4Min) put4(RangeIPv4Min);
  if (RangePresent & kRangeIPv4Max) put4(RangeIPv4Max);
  if (RangePresent & kRangeIPv6Min) put16(RangeIPv6Min);
  if (RangePresent & kRangeIPv6Max) put16(RangeIPv6Max);
  if (RangePresent & kRangeProtoMin) {
    // A port that was never set is written as 0.
    Put16(b, off, RangeProtoMin.value_or(0));
    off += 2;
  }
  if (RangePresent & kRangeProtoMax) Put16(b, off, RangeProtoMax.value_or(0));
  return b;
}

void NXActionCTNAT::UnmarshalBinary(ByteView data) {
  NXActionHeader h;
  h.UnmarshalBinary(data);
  NxHeader = h;
  // The received length is rounded up to 8 before any check, so the input must hold the padded
  // size. For example, a declared 22 requires 24 bytes.
  NxHeader.ActHeader.Length = static_cast<uint16_t>(Pad8(NxHeader.ActHeader.Length));
  if (data.size() < NxHeader.ActHeader.Length || NxHeader.ActHeader.Length < 16) FailShort(TypeName());
  // The range fields must lie inside the action.
  ByteView body = data.first(NxHeader.ActHeader.Length);
  Flags = Get16(body, 12);
  RangePresent = Get16(body, 14);
  size_t off = 16;
  // Each present field must fit inside the padded body. The fields are read in the same order and
  // widths that MarshalBinary writes them.
  auto need = [&](size_t n) {
    if (off + n > body.size()) FailShort(TypeName());
  };
  if (RangePresent & kRangeIPv4Min) { need(4); RangeIPv4Min = GetBytes(body, off, 4); off += 4; }
  if (RangePresent & kRangeIPv4Max) { need(4); RangeIPv4Max = GetBytes(body, off, 4); off += 4; }
  if (RangePresent & kRangeIPv6Min) { need(16); RangeIPv6Min = GetBytes(body, off, 16); off += 16; }
  if (RangePresent & kRangeIPv6Max) { need(16); RangeIPv6Max = GetBytes(body, off, 16); off += 16; }
  if (RangePresent & kRangeProtoMin) { need(2); RangeProtoMin = Get16(body, off); off += 2; }
  if (RangePresent & kRangeProtoMax) { need(2); RangeProtoMax = Get16(body, off); off += 2; }
}

std::shared_ptr<NXActionCTNAT> NewNXActionCTNAT() {
  auto a = std::make_shared<NXActionCTNAT>();
  a->NxHeader = NewNxActionHeader(kNxastNat);
  // 16 is the fixed part with no range fields; each range setter adds to it.
  a->NxHeader.ActHeader.Length = 16;
  return a;
}

// ---- register, resubmit, conjunction and other fixed kinds ----

namespace {
// Fixed kinds go out with their own size as length.
Bytes BeginFixed(NXAction& a, uint16_t size) {
  // The length is set to the fixed size whatever was received, so a longer decoded action is
  // re-encoded at its fixed size.
  a.NxHeader.ActHeader.Length = size;
  Bytes b(size);
  PutBytes(b, 0, a.NxHeader.MarshalBinary());
  return b;
}

// Decode errors are logged together with the bytes and then rethrown unchanged.
MatchField ReadFieldHeader(ByteView data, const char* log_message) {
  MatchField f;
  try {
    f.UnmarshalHeader(data);
  } catch (const errors::Error& e) {
    LogErrorData(log_message, e.Message(), data);
    throw;
  }
  return f;
}
}  // namespace

Bytes NXActionConjunction::MarshalBinary() {
  // 16 bytes: clause at 10, number of clauses at 11 and the 32-bit id at 12.
  Bytes b = BeginFixed(*this, 16);
  Put8(b, 10, Clause);
  Put8(b, 11, NClause);
  Put32(b, 12, ID);
  return b;
}
void NXActionConjunction::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 16);
  Clause = data[10];
  NClause = data[11];
  ID = Get32(data, 12);
}
std::shared_ptr<NXActionConjunction> NewNXActionConjunction(uint8_t clause, uint8_t n_clause, uint32_t id) {
  auto a = std::make_shared<NXActionConjunction>();
  a->NxHeader = NewNxActionHeader(kNxastConjunction);
  a->NxHeader.ActHeader.Length = 16;
  a->Clause = clause;
  a->NClause = n_clause;
  a->ID = id;
  return a;
}

Bytes NXActionRegLoad::MarshalBinary() {
  // 24 bytes: offset and bits at 10, the destination field header at 12 and the 64-bit value at
  // 16.
  Bytes b = BeginFixed(*this, 24);
  Put16(b, 10, OfsNbits);
  Put32(b, 12, DstReg.MarshalHeader());
  Put64(b, 16, Value);
  return b;
}
void NXActionRegLoad::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 24);
  OfsNbits = Get16(data, 10);
  // Only the 4 header bytes are passed; requiring 24 bytes up front keeps them in range.
  DstReg = ReadFieldHeader(data.subspan(12, 4), "Failed to unmarshal NXActionRegLoad's DstReg");
  Value = Get64(data, 16);
}

Bytes NXActionRegMove::MarshalBinary() {
  // 24 bytes: bit count at 10, source offset at 12, destination offset at 14, then the source and
  // destination field headers at 16 and 20.
  Bytes b = BeginFixed(*this, 24);
  Put16(b, 10, Nbits);
  Put16(b, 12, SrcOfs);
  Put16(b, 14, DstOfs);
  Put32(b, 16, SrcField.MarshalHeader());
  Put32(b, 20, DstField.MarshalHeader());
  return b;
}
void NXActionRegMove::UnmarshalBinary(ByteView data) {
  // The 16-byte requirement covers only the three 16-bit fields. The field headers are passed as
  // tails from 16 and 20, and their size is checked by MatchField::UnmarshalHeader.
  BeginDecode(data, 16);
  Nbits = Get16(data, 10);
  SrcOfs = Get16(data, 12);
  DstOfs = Get16(data, 14);
  SrcField = ReadFieldHeader(Tail(data, 16), "Failed to unmarshal NXActionRegMove's SrcField");
  DstField = ReadFieldHeader(Tail(data, 20), "Failed to unmarshal NXActionRegMove's DstField");
}

// For example, a destination field of 8 bytes gives 10 + 8 = 18, padded to 24.
uint16_t NXActionRegLoad2::Len() const { return static_cast<uint16_t>(Pad8(10 + size_t(DstField.Len()))); }
Bytes NXActionRegLoad2::MarshalBinary() {
  Bytes field = DstField.MarshalBinary();
  // The length comes from the bytes actually marshalled, and decoding checks it against Len(), so
  // the field's Len() and its marshalled size must agree.
  NxHeader.ActHeader.Length = CheckLen16(Pad8(10 + field.size()), TypeName());
  Bytes b = BeginEncode(NxHeader.ActHeader.Length);
  PutBytes(b, 10, field);
  return b;
}
void NXActionRegLoad2::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 10);
  // The field must lie inside the action, and the action is stepped over by
  // the field's padded size, which must be the length received.
  ByteView body = data.first(std::max<size_t>(NxHeader.ActHeader.Length, 10));
  // The field is reset first, so a failed decode does not keep a field left over from earlier use.
  DstField = MatchField();
  try {
    DstField.UnmarshalBinary(body.subspan(10));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal NXActionRegLoad2's DstField", e.Message(), body.subspan(10));
    throw;
  }
  // For example, an 8-byte field gives Len() 24, so a received length of 32 is refused even though
  // the input holds it.
  if (Len() != NxHeader.ActHeader.Length) {
    Fail(fmt::format("NXActionRegLoad2 has length {} but its field takes {}", NxHeader.ActHeader.Length, Len()));
  }
}

Bytes NXActionResubmit::MarshalBinary() {
  // 16 bytes with the in-port at 10; decoding needs only 12.
  Bytes b = BeginFixed(*this, 16);
  Put16(b, 10, InPort);
  return b;
}
void NXActionResubmit::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 12);
  InPort = Get16(data, 10);
}

Bytes NXActionResubmitTable::MarshalBinary() {
  // The table id follows the in-port at 12, so decoding needs 13 bytes.
  Bytes b = BeginFixed(*this, 16);
  Put16(b, 10, InPort);
  Put8(b, 12, TableID);
  return b;
}
void NXActionResubmitTable::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 13);
  InPort = Get16(data, 10);
  TableID = data[12];
}
// Both factories make the same class and differ only in subtype and with_ct_. The public builders
// below fill in the port and table.
std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTable() {
  auto a = std::make_shared<NXActionResubmitTable>();
  a->NxHeader = NewNxActionHeader(kNxastResubmitTable);
  a->NxHeader.ActHeader.Length = 16;
  a->with_ct_ = false;
  return a;
}
std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTableCT() {
  auto a = std::make_shared<NXActionResubmitTable>();
  a->NxHeader = NewNxActionHeader(kNxastResubmitTableCt);
  a->NxHeader.ActHeader.Length = 16;
  a->with_ct_ = true;
  return a;
}
std::shared_ptr<NXActionResubmitTable> NewNXActionResubmitTableAction(uint16_t in_port, uint8_t table) {
  auto a = newNXActionResubmitTable();
  a->InPort = in_port;
  a->TableID = table;
  return a;
}
std::shared_ptr<NXActionResubmitTable> NewNXActionResubmitTableCT(uint16_t in_port, uint8_t table) {
  auto a = newNXActionResubmitTableCT();
  a->InPort = in_port;
  a->TableID = table;
  return a;
}

Bytes NXActionOutputReg::MarshalBinary() {
  // 24 bytes: offset and bits at 10, the source field header at 12 and the maximum length at 16.
  // Decoding needs 18.
  Bytes b = BeginFixed(*this, 24);
  Put16(b, 10, OfsNbits);
  Put32(b, 12, SrcField.MarshalHeader());
  Put16(b, 16, MaxLen);
  return b;
}
void NXActionOutputReg::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 18);
  OfsNbits = Get16(data, 10);
  SrcField = ReadFieldHeader(data.subspan(12, 4), "Failed to unmarshal NXActionOutputReg's SrcField");
  MaxLen = Get16(data, 16);
}

Bytes NXActionDecTTL::MarshalBinary() {
  Bytes b = BeginFixed(*this, 16);
  // A single 16-bit count at 10 in a 16-byte action.
  Put16(b, 10, controllers);
  return b;
}
void NXActionDecTTL::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 12);
  controllers = Get16(data, 10);
}

Bytes NXActionDecTTLCntIDs::MarshalBinary() {
  // Identifiers that do not fit the received length make the action longer
  // rather than being cut.
  size_t need = Pad8(16 + 2 * cntIDs.size());
  // Received lengths larger than needed are kept. For example, 3 ids need 16 + 6 = 22, padded to
  // 24; a stored 32 stays 32. The count written at 10 is controllers as stored, not cntIDs.size().
  if (NxHeader.ActHeader.Length < need) NxHeader.ActHeader.Length = CheckLen16(need, TypeName());
  Bytes b = BeginEncode(NxHeader.ActHeader.Length);
  Put16(b, 10, controllers);
  for (size_t i = 0; i < cntIDs.size(); ++i) Put16(b, 16 + 2 * i, cntIDs[i]);
  return b;
}
void NXActionDecTTLCntIDs::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 16);
  controllers = Get16(data, 10);
  // Each id takes 2 bytes from offset 16. For example, a length of 24 holds at most 4 ids, so a
  // count of 5 is refused.
  if (16 + 2 * size_t(controllers) > NxHeader.ActHeader.Length) {
    Fail(fmt::format("NXActionDecTTLCntIDs of length {} cannot hold {} controller ids", NxHeader.ActHeader.Length,
                     controllers));
  }
  for (size_t i = 0; i < controllers; ++i) cntIDs.push_back(Get16(data, 16 + 2 * i));
}

// For example, a 5-byte note gives 15, padded to 16.
uint16_t NXActionNote::Len() const { return static_cast<uint16_t>(Pad8(10 + Note.size())); }
Bytes NXActionNote::MarshalBinary() {
  NxHeader.ActHeader.Length = CheckLen16(Pad8(10 + Note.size()), TypeName());
  Bytes b = BeginEncode(NxHeader.ActHeader.Length);
  PutBytes(b, 10, Note);
  return b;
}
void NXActionNote::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 10);
  uint16_t length = NxHeader.ActHeader.Length;
  if (length < 10) FailShort(TypeName());
  // Stepped over by its padded size, so the length must be padded already.
  if (length % 8 != 0) Fail(fmt::format("NXActionNote length {} is not a multiple of 8", length));
  // Everything from 10 up to the length becomes the note, padding included. A 5-byte note sent in
  // 16 bytes decodes as 6 bytes, which re-encodes to 16 again.
  Note = GetBytes(data, 10, length - 10);
}
std::shared_ptr<NXActionNote> NewNXActionNote() {
  auto a = std::make_shared<NXActionNote>();
  a->NxHeader = NewNxActionHeader(kNxastNote);
  return a;
}

// ---- learn ----

Bytes NXLearnSpecHeader::MarshalBinary() const {
  // Bits: the low 11 bits are NBits, 0x0800 is destination, 0x1000 output and 0x2000 source. NBits
  // is not masked, so only values up to 0x7ff leave the other bits as set here. For example, NBits
  // 16 from a value into a field gives 0x2810.
  uint16_t word = NBits;
  word = Src ? (word | 0x2000) : (word & ~0x2000);
  word = Dst ? (word | 0x0800) : (word & ~0x0800);
  // Output clears the source bit, so an output always comes from a field, which is the only form
  // the decoder accepts.
  if (Output) {
    word &= ~0x2000;
    word |= 0x1000;
  }
  Bytes b(2);
  Put16(b, 0, word);
  return b;
}
void NXLearnSpecHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 2) FailShort("NXLearnSpecHeader");
  uint16_t word = Get16(data, 0);
  // Words that cannot be written back as received are refused: the two top
  // bits have no meaning, and an output taken from an immediate value would
  // be re-encoded as output from a field, with a different length.
  if (word & 0xc000) Fail(fmt::format("NXLearnSpecHeader word {:#06x} has reserved bits set", word));
  if ((word & 0x3000) == 0x3000) {
    Fail(fmt::format("NXLearnSpecHeader word {:#06x} outputs from an immediate value", word));
  }
  NBits = word & 0x7ff;
  Dst = (word & 0x0800) != 0;
  Output = (word & 0x1000) != 0;
  Src = (word & 0x2000) != 0;
  Length = 2;
}

namespace {
std::shared_ptr<NXLearnSpecHeader> LearnHeader(uint16_t nbits, bool src, bool dst, bool output) {
  auto h = std::make_shared<NXLearnSpecHeader>();
  h->NBits = nbits;
  h->Src = src;
  h->Dst = dst;
  h->Output = output;
  h->Length = 2;
  return h;
}
// Rounds the bit count up to whole 16-bit words of 2 bytes. For example, 1 and 16 bits give 2
// bytes, and 17 gives 4.
size_t ImmediateSize(uint16_t nbits) { return ((size_t(nbits) + 15) >> 4) * 2; }
}  // namespace
// Five source and destination shapes are offered; output from a value has none, matching the
// decoder's refusal.
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderMatchFromValue(uint16_t n) { return LearnHeader(n, true, false, false); }
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderMatchFromField(uint16_t n) { return LearnHeader(n, false, false, false); }
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderLoadFromValue(uint16_t n) { return LearnHeader(n, true, true, false); }
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderLoadFromField(uint16_t n) { return LearnHeader(n, false, true, false); }
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderOutputFromField(uint16_t n) { return LearnHeader(n, false, false, true); }

Bytes NXLearnSpecField::MarshalBinary() const {
  // 6 bytes: the 4-byte field header at 0 and the bit offset at 4.
  if (!Field) Fail("NXLearnSpecField has no field");
  Bytes b(6);
  Put32(b, 0, Field->MarshalHeader());
  Put16(b, 4, Ofs);
  return b;
}
void NXLearnSpecField::UnmarshalBinary(ByteView data) {
  // Field is replaced only after its header decodes, so a failed decode keeps the previous field.
  if (data.size() < 6) FailShort("NXLearnSpecField");
  auto f = std::make_shared<MatchField>();
  try {
    f->UnmarshalHeader(data);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal NXLearnSpecField's Field", e.Message(), data);
    throw;
  }
  Field = f;
  Ofs = Get16(data, 4);
}

uint16_t NXLearnSpec::Len() const {
  if (!Header) return 0;
  // 2 header bytes, the source (immediate bytes or a 6-byte field), then 6 more for a destination
  // field unless this is an output. For example, loading a 32-bit value into a field gives 2 + 4 +
  // 6 = 12, and output from a field gives 8.
  size_t n = 2 + (Header->Src ? ImmediateSize(Header->NBits) : 6);
  if (!Header->Output) n += 6;
  return static_cast<uint16_t>(n);
}

Bytes NXLearnSpec::MarshalBinary() const {
  if (!Header) Fail("NXLearnSpec has no header");
  Bytes b(Len());
  PutBytes(b, 0, Header->MarshalBinary());
  // s tracks the size of the source part, so the destination field lands at 2 + s.
  size_t s = 6;
  if (Header->Src) {
    s = ImmediateSize(Header->NBits);
    // A short value is refused rather than padded: the wire would carry a
    // value the caller never gave.
    if (SrcValue.size() < s) {
      Fail(fmt::format("NXLearnSpec immediate value of {} bytes is shorter than {}", SrcValue.size(), s));
    }
    // Only the first s bytes are written; any extra value bytes are dropped.
    PutBytes(b, 2, ByteView(SrcValue).first(s));
  } else {
    if (!SrcField) Fail("NXLearnSpec has no source field");
    PutBytes(b, 2, SrcField->MarshalBinary());
  }
  if (!Header->Output) {
    if (!DstField) Fail("NXLearnSpec has no destination field");
    PutBytes(b, 2 + s, DstField->MarshalBinary());
  }
  return b;
}

void NXLearnSpec::UnmarshalBinary(ByteView data) {
  auto h = std::make_shared<NXLearnSpecHeader>();
  h->UnmarshalBinary(data);
  Header = h;
  size_t s = 6;
  if (h->Src) {
    s = ImmediateSize(h->NBits);
    // A field source is checked for 6 bytes by NXLearnSpecField::UnmarshalBinary instead.
    if (data.size() < 2 + s) FailShort("NXLearnSpec");
    SrcValue = GetBytes(data, 2, s);
  } else {
    auto f = std::make_shared<NXLearnSpecField>();
    try {
      f->UnmarshalBinary(Tail(data, 2));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal NXLearnSpec's SrcField", e.Message(), Tail(data, 2));
      throw;
    }
    SrcField = f;
  }
  // An output spec returns here and has no destination field on the wire.
  if (h->Output) return;
  auto f = std::make_shared<NXLearnSpecField>();
  try {
    f->UnmarshalBinary(Tail(data, 2 + s));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal NXLearnSpec's DstField", e.Message(), Tail(data, 2 + s));
    throw;
  }
  DstField = f;
}

uint16_t NXActionLearn::Len() const {
  size_t n = 32;
  for (const auto& s : LearnSpecs) n += s->Len();
  // 32 fixed bytes plus each spec's size, padded to 8.
  return static_cast<uint16_t>(Pad8(n));
}

Bytes NXActionLearn::MarshalBinary() {
  size_t n = 32;
  for (const auto& s : LearnSpecs) n += s->Len();
  // For example, specs of 12 and 8 bytes give 52, padded to 56; the last 4 bytes are not written
  // by the loop below.
  NxHeader.ActHeader.Length = CheckLen16(Pad8(n), TypeName());
  Bytes b = BeginEncode(NxHeader.ActHeader.Length);
  Put16(b, 10, IdleTimeout);
  Put16(b, 12, HardTimeout);
  Put16(b, 14, Priority);
  Put64(b, 16, Cookie);
  Put16(b, 24, Flags);
  Put8(b, 26, TableID);
  Put16(b, 28, FinIdleTimeout);
  Put16(b, 30, FinHardTimeout);
  size_t off = 32;
  // Specs are written back to back, with off advanced by the count PutBytes returns.
  for (const auto& s : LearnSpecs) off += PutBytes(b, off, s->MarshalBinary());
  return b;
}

void NXActionLearn::UnmarshalBinary(ByteView data) {
  // Fixed fields: idle timeout at 10, hard timeout at 12, priority at 14, cookie at 16, flags at
  // 24, table at 26 and the fin timeouts at 28 and 30.
  BeginDecode(data, 32);
  IdleTimeout = Get16(data, 10);
  HardTimeout = Get16(data, 12);
  Priority = Get16(data, 14);
  Cookie = Get64(data, 16);
  Flags = Get16(data, 24);
  TableID = data[26];
  FinIdleTimeout = Get16(data, 28);
  FinHardTimeout = Get16(data, 30);
  // The specs lie inside the action.
  uint16_t length = NxHeader.ActHeader.Length;
  ByteView body = data.first(length);
  size_t off = 32;
  // Fewer than 8 remaining bytes are treated as padding. A decoded spec takes at least 8 bytes, so
  // off always advances and the loop ends.
  while (off < length && length - off >= 8) {
    auto spec = std::make_shared<NXLearnSpec>();
    try {
      spec->UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal NXActionLearn's LearnSpecs", e.Message(), data.subspan(off));
      throw;
    }
    off += spec->Len();
    LearnSpecs.push_back(std::move(spec));
  }
  // The recomputed padded length must equal the received one. With specs ending at 52, a length of
  // 56 passes and 64 fails.
  if (Len() != length) {
    Fail(fmt::format("NXActionLearn has length {} but its specs take {}", length, Len()));
  }
}

std::shared_ptr<NXActionLearn> NewNXActionLearn() {
  auto a = std::make_shared<NXActionLearn>();
  a->NxHeader = NewNxActionHeader(kNxastLearn);
  return a;
}

// ---- controller ----

Bytes NXActionController::MarshalBinary() {
  // 16 bytes: maximum length at 10, controller id at 12 and the reason at 14. Decoding needs 15.
  Bytes b = BeginFixed(*this, 16);
  Put16(b, 10, MaxLen);
  Put16(b, 12, ControllerID);
  Put8(b, 14, Reason);
  return b;
}
void NXActionController::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 15);
  MaxLen = Get16(data, 10);
  ControllerID = Get16(data, 12);
  Reason = data[14];
}
std::shared_ptr<NXActionController> NewNXActionController(uint16_t controller_id) {
  auto a = std::make_shared<NXActionController>();
  a->NxHeader = NewNxActionHeader(kNxastController);
  a->NxHeader.ActHeader.Length = 16;
  a->ControllerID = controller_id;
  return a;
}

namespace {
// The length field holds the unpadded content size, while the buffer takes the property's Len().
// For user data, Len() pads 4 + size up to 8.
Bytes BeginProp(NXActionController2Prop& p, uint16_t length_field) {
  p.PropHdr.Length = length_field;
  Bytes b(p.Len());
  PutBytes(b, 0, p.PropHdr.MarshalBinary());
  return b;
}
// Decodes the property header and checks the data holds the property's
// length field and `need` bytes.
void BeginPropDecode(NXActionController2Prop& p, ByteView data, size_t need, const char* name) {
  p.PropHdr.UnmarshalBinary(data);
  if (data.size() < p.PropHdr.Length || data.size() < need) FailShort(name);
}
}  // namespace

Bytes NXActionController2PropMaxLen::MarshalBinary() {
  Bytes b = BeginProp(*this, 6);
  Put16(b, 4, MaxLen);
  return b;
}
void NXActionController2PropMaxLen::UnmarshalBinary(ByteView data) {
  // Each fixed-size property requires 8 input bytes, even when its length field says 5 or 6.
  BeginPropDecode(*this, data, 8, "NXActionController2PropMaxLen");
  MaxLen = Get16(data, 4);
}
Bytes NXActionController2PropControllerID::MarshalBinary() {
  Bytes b = BeginProp(*this, 6);
  Put16(b, 4, ControllerID);
  return b;
}
void NXActionController2PropControllerID::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "NXActionController2PropControllerID");
  ControllerID = Get16(data, 4);
}
Bytes NXActionController2PropReason::MarshalBinary() {
  Bytes b = BeginProp(*this, 5);
  Put8(b, 4, Reason);
  return b;
}
void NXActionController2PropReason::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "NXActionController2PropReason");
  Reason = data[4];
}
// For example, 5 bytes of user data give a length field of 9 and a Len() of 16.
uint16_t NXActionController2PropUserdata::Len() const { return static_cast<uint16_t>(Pad8(4 + Userdata.size())); }
Bytes NXActionController2PropUserdata::MarshalBinary() {
  // Only the padded size is range-checked; the length field below is the unpadded 4 + size.
  CheckLen16(Pad8(4 + Userdata.size()), "NXActionController2PropUserdata");
  Bytes b = BeginProp(*this, static_cast<uint16_t>(4 + Userdata.size()));
  PutBytes(b, 4, Userdata);
  return b;
}
void NXActionController2PropUserdata::UnmarshalBinary(ByteView data) {
  PropHdr.UnmarshalBinary(data);
  // Lengths below 4 are refused before the subtraction below. The padded size must then be
  // present, so a length field of 9 needs 16 input bytes.
  if (PropHdr.Length < 4) Fail(fmt::format("NXActionController2PropUserdata length {} is below 4", PropHdr.Length));
  Userdata = GetBytes(data, 4, PropHdr.Length - 4);
  if (data.size() < Len()) FailShort("NXActionController2PropUserdata");
}
// The property is just the 4-byte header.
Bytes NXActionController2PropPause::MarshalBinary() { return BeginProp(*this, 4); }
void NXActionController2PropPause::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "NXActionController2PropPause");
}
Bytes NXActionController2PropMeterId::MarshalBinary() {
  Bytes b = BeginProp(*this, 8);
  Put32(b, 4, MeterId);
  return b;
}
void NXActionController2PropMeterId::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "NXActionController2PropMeterId");
  MeterId = Get32(data, 4);
}

namespace {
template <typename T>
std::shared_ptr<T> NewProp(uint16_t type, uint16_t length) {
  auto p = std::make_shared<T>();
  p->PropHdr.Type = type;
  p->PropHdr.Length = length;
  return p;
}
}  // namespace
std::shared_ptr<NXActionController2PropMaxLen> NewMaxLen(uint16_t max_len) {
  auto p = NewProp<NXActionController2PropMaxLen>(0, 6);
  p->MaxLen = max_len;
  return p;
}
std::shared_ptr<NXActionController2PropControllerID> NewControllerID(uint16_t id) {
  auto p = NewProp<NXActionController2PropControllerID>(1, 6);
  p->ControllerID = id;
  return p;
}
std::shared_ptr<NXActionController2PropReason> NewReason(uint8_t reason) {
  auto p = NewProp<NXActionController2PropReason>(2, 5);
  p->Reason = reason;
  return p;
}
std::shared_ptr<NXActionController2PropUserdata> NewUserdata(const Bytes& data) {
  // The cast wraps at 16 bits; MarshalBinary checks the padded size before encoding.
  auto p = NewProp<NXActionController2PropUserdata>(3, static_cast<uint16_t>(4 + data.size()));
  p->Userdata = data;
  return p;
}
std::shared_ptr<NXActionController2PropPause> NewPause() { return NewProp<NXActionController2PropPause>(4, 4); }
std::shared_ptr<NXActionController2PropMeterId> NewMeterId(uint32_t meter) {
  auto p = NewProp<NXActionController2PropMeterId>(5, 8);
  p->MeterId = meter;
  return p;
}

PropertyPtr DecodeController2Prop(ByteView data) {
  if (data.size() < 4) FailShort("PropHeader");
  PropertyPtr p;
  // The 16-bit type at offset 0 picks the class; unknown types fail before any property is built.
  switch (Get16(data, 0)) {
    case 0: p = std::make_shared<NXActionController2PropMaxLen>(); break;
    case 1: p = std::make_shared<NXActionController2PropControllerID>(); break;
    case 2: p = std::make_shared<NXActionController2PropReason>(); break;
    case 3: p = std::make_shared<NXActionController2PropUserdata>(); break;
    case 4: p = std::make_shared<NXActionController2PropPause>(); break;
    case 5: p = std::make_shared<NXActionController2PropMeterId>(); break;
    default: Fail("An unknown property type was received");
  }
  try {
    p->UnmarshalBinary(data);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal NXActionController2Prop", e.Message(), data);
    throw;
  }
  return p;
}

// The header length is recomputed after each addition, so it always reflects the current list.
void NXActionController2::Add(PropertyPtr prop) {
  props_.push_back(std::move(prop));
  NxHeader.ActHeader.Length = Len();
}
void NXActionController2::AddMaxLen(uint16_t v) { Add(NewMaxLen(v)); }
void NXActionController2::AddControllerID(uint16_t v) { Add(NewControllerID(v)); }
void NXActionController2::AddReason(uint8_t v) { Add(NewReason(v)); }
void NXActionController2::AddUserdata(const Bytes& v) { Add(NewUserdata(v)); }
// AddPause(false) and AddMeterID(0) add nothing.
void NXActionController2::AddPause(bool pause) {
  if (pause) Add(NewPause());
}
void NXActionController2::AddMeterID(uint32_t meter) {
  if (meter != 0) Add(NewMeterId(meter));
}

// 16 fixed bytes plus each property's Len(), with no further padding.
uint16_t NXActionController2::Len() const {
  size_t n = 16;
  for (const auto& p : props_) n += p->Len();
  return static_cast<uint16_t>(n);
}

Bytes NXActionController2::MarshalBinary() {
  std::vector<Bytes> parts;
  size_t n = 16;
  for (const auto& p : props_) {
    parts.push_back(p->MarshalBinary());
    n += p->Len();
  }
  NxHeader.ActHeader.Length = CheckLen16(n, TypeName());
  Bytes b = BeginEncode(n);
  size_t off = 16;
  for (size_t i = 0; i < parts.size(); ++i) {
    PutBytes(b, off, parts[i]);
    // Properties are placed at Len() steps, matching the buffer size BeginProp allocates for each.
    off += props_[i]->Len();
  }
  return b;
}

void NXActionController2::UnmarshalBinary(ByteView data) {
  BeginDecode(data, 16);
  uint16_t length = NxHeader.ActHeader.Length;
  // Properties are decoded only within the declared length, each one from a view bounded by it.
  ByteView body = data.first(length);
  size_t off = 16;
  while (off < length) {
    PropertyPtr p;
    try {
      p = DecodeController2Prop(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to decode Controller2Prop", e.Message(), data.subspan(off));
      throw;
    }
    off += p->Len();
    props_.push_back(std::move(p));
  }
  // Stepping by each property's Len() must land exactly on the length. For example, a length of 24
  // with one MaxLen property of Len() 8 ends at 24; a property that runs past the end is refused
  // here.
  if (off != length) Fail(fmt::format("NXActionController2 has length {} but its properties take {}", length, off));
}

}  // namespace corvane::quarnel::openflow15
