/*
 * Encodes and decodes the OpenFlow extensible match and its field TLVs. A Match is a 4-byte
 * type/length header followed by MatchField TLVs, padded to a multiple of 8 on the wire, while its
 * Length field excludes the padding. Each MatchField has a 4-byte header (class, 7-bit field, mask
 * bit, length byte), an extra 4-byte experimenter id for the experimenter class, then a value and
 * an optional mask of the same record type. DecodeMatchField picks the typed value record from the
 * class and field and decodes it. MatchField::UnmarshalBinary calls it for the value and again for
 * the mask, then checks the length byte against the decoded sizes so that Match can step from
 * field to field.
 */
#include "pkg/quarnel/openflow15/match.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// ---- MatchField ----

// An experimenter-class field always carries its 4-byte experimenter id,
// whatever its value, so that a decoded field encodes back to its own bytes.
static size_t FieldHeadLen(uint16_t cls, uint32_t experimenter_id) {
  // Example: an OpenFlow-basic field gives 4, while a class 0xffff field gives 8 even when its id
  // is 0.
  return cls == kOxmClassExperimenter || experimenter_id != 0 ? 8 : 4;
}

uint16_t MatchField::Len() const {
  size_t n = FieldHeadLen(Class, ExperimenterID);
  // Len counts only what is present when Value or Mask is missing; MarshalBinary refuses those
  // cases instead.
  if (Value) n += Value->Len();
  if (HasMask && Mask) n += Mask->Len();
  return static_cast<uint16_t>(n);
}

uint32_t MatchField::MarshalHeader() const {
  // Example: class 0x0001, field 33, no mask and length 4 give 0x00010000 | 0x4200 | 0x04 =
  // 0x00014204. Field is cut to 7 bits so it cannot spill into the class.
  return uint32_t(Class) << 16 | uint32_t(Field & 0x7f) << 9 | uint32_t(HasMask ? 1 : 0) << 8 | Length;
}

void MatchField::UnmarshalHeader(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal MatchField header");
  Class = Get16(data, 0);
  // Byte 2 packs the field in its upper 7 bits and the mask flag in bit 0, e.g. 0x0d is field 6
  // with a mask.
  HasMask = (data[2] & 1) != 0;
  Field = data[2] >> 1;
  Length = data[3];
}

Bytes MatchField::MarshalBinary() {
  if (!Value) Fail(fmt::format("MatchField class {} field {} has no value", Class, Field));
  if (HasMask && !Mask) Fail(fmt::format("MatchField class {} field {} has no mask", Class, Field));
  Bytes value = Value->MarshalBinary();
  Bytes mask = HasMask ? Mask->MarshalBinary() : Bytes();
  size_t head = FieldHeadLen(Class, ExperimenterID);
  Bytes b(head + value.size() + mask.size());
  Put16(b, 0, Class);
  Put8(b, 2, uint8_t((Field << 1) | (HasMask ? 1 : 0)));
  // Byte 3 is the stored Length, not recomputed from the value, so it must already agree with the
  // value and mask sizes for a later decode to accept it.
  Put8(b, 3, Length);
  // The experimenter id is written only when FieldHeadLen reserved 8 header bytes.
  if (head == 8) Put32(b, 4, ExperimenterID);
  PutBytes(b, head, value);
  PutBytes(b, head + value.size(), mask);
  return b;
}

void MatchField::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal a full MatchField message");
  UnmarshalHeader(data);
  // Clearing these first means no value, mask or id from an earlier call on this object survives
  // into the new decode.
  ExperimenterID = 0;
  Value.reset();
  Mask.reset();
  size_t head = 4;
  if (Class == kOxmClassExperimenter) {
    if (data.size() < 8) Fail("the []byte is too short to unmarshal a full experimenter MatchField message");
    ExperimenterID = Get32(data, 4);
    head = 8;
    // A foreign experimenter's value is opaque and is read as Length raw bytes. With a mask, the
    // mask takes another Length bytes, e.g. length 3 with a mask spans 8 + 3 + 3 = 14 bytes.
    if (ExperimenterID != kOnfExperimenterId) {
      // data.size() is at least 8 here, so the subtraction cannot wrap.
      size_t have = data.size() - 8;
      if (have < Length) Fail(fmt::format("insufficient data for experimenter value: need {} have {}", Length, have));
      auto value = std::make_shared<ExperimenterDataField>();
      value->UnmarshalBinary(data.subspan(8, Length));
      Value = value;
      if (HasMask) {
        // 8 + Length lies within data.size() after the value check above, so left cannot wrap.
        size_t left = data.size() - (8 + Length);
        if (left < Length) Fail(fmt::format("insufficient data for experimenter mask: need {} have {}", Length, left));
        auto mask = std::make_shared<ExperimenterDataField>();
        mask->UnmarshalBinary(data.subspan(8 + Length, Length));
        Mask = mask;
      }
      // This path returns before the consistency checks below, since value and mask are sized by
      // Length itself.
      return;
    }
  }
  // For other classes, and for the kOnfExperimenterId experimenter, the typed record decides how
  // many bytes the value takes.
  ByteView value_bytes = data.subspan(head);
  try {
    Value = DecodeMatchField(Class, Field, Length, HasMask, value_bytes);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to decode MatchField", e.Message(), value_bytes);
    throw;
  }
  // The mask starts right after the decoded value, whatever the length byte says.
  size_t value_len = Value->Len();
  if (HasMask) {
    ByteView mask_bytes = Tail(data, head + value_len);
    try {
      // The mask is decoded as a second record of the same type, chosen from the same class, field
      // and length arguments.
      Mask = DecodeMatchField(Class, Field, Length, HasMask, mask_bytes);
    } catch (const errors::Error& e) {
      LogErrorData("Failed to decode MatchField mask", e.Message(), mask_bytes);
      throw;
    }
  }
  // The walk over a match steps by the typed lengths: a length byte that
  // disagrees with them, or a value that the data does not hold in full,
  // would put the next field in the wrong place.
  size_t payload = value_len + (HasMask ? Mask->Len() : 0);
  // This is checked after decoding because a record can accept fewer bytes than it reports, as the
  // EthDst record does when it zero-fills a 3-byte input.
  if (head + payload > data.size()) {
    Fail(fmt::format("MatchField class {} field {} needs {} bytes, have {}", Class, Field, head + payload,
                     data.size()));
  }
  // Example: an in_port field with length byte 2 decodes a 4-byte value, so 2 != 4 fails here.
  if (payload != Length) {
    Fail(fmt::format("MatchField class {} field {} has length {} but its value takes {} bytes", Class, Field,
                     Length, payload));
  }
}

// ---- Match ----

Match NewMatch() { return Match(); }

void Match::AddField(const MatchField& field) {
  Fields.push_back(field);
  // Length grows by the field's unpadded TLV size, and Len() adds the padding on top.
  Length = static_cast<uint16_t>(Length + field.Len());
}

uint16_t Match::Len() const {
  size_t n = 4;
  for (const auto& f : Fields) n += f.Len();
  // Example: one 10-byte eth_dst TLV gives 4 + 10 = 14, padded to 16.
  return static_cast<uint16_t>(Pad8(n));
}

Bytes Match::MarshalBinary() {
  std::vector<Bytes> parts;
  size_t n = 4;
  for (auto& f : Fields) {
    parts.push_back(f.MarshalBinary());
    n += parts.back().size();
  }
  // The stored length is kept equal to the fields actually written, so the
  // wire is consistent even when the list was edited after AddField.
  Length = CheckLen16(n, "match");
  // Padding bytes past Length are left zero, and both lengths go through CheckLen16.
  Bytes b(CheckLen16(Pad8(n), "match"));
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  size_t off = 4;
  for (const auto& p : parts) off += PutBytes(b, off, p);
  return b;
}

void Match::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal a full Match message");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
  // A length below 4 could not cover its own header.
  if (Length < 4) Fail(fmt::format("match length {} is shorter than its header", Length));
  if (data.size() < Length) Fail(fmt::format("match length {} runs past the {} bytes given", Length, data.size()));
  // Only the first Length bytes are parsed, so padding and any following data are never read as
  // fields, and a field reaching past Length fails inside MatchField.
  ByteView body = data.first(Length);
  size_t off = 4;
  while (off < Length) {
    MatchField f;
    try {
      f.UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal MatchField", e.Message(), data.subspan(off));
      throw;
    }
    // Stepping by f.Len() tracks the bytes read because MatchField checked that its length byte
    // equals the decoded payload. Every TLV is at least 4 bytes, so the loop always advances.
    off += f.Len();
    Fields.push_back(std::move(f));
  }
}

// ---- OxmId ----

Bytes OxmId::MarshalBinary() {
  // An experimenter-class id must carry a nonzero id, since Len() reserves the extra 4 bytes only
  // when the id is nonzero.
  if (Class == kOxmClassExperimenter && ExperimenterID == 0) {
    Fail(fmt::format("OxmId of class {} field {} needs an experimenter id", Class, Field));
  }
  Bytes b(Len());
  Put16(b, 0, Class);
  Put8(b, 2, uint8_t((Field << 1) | (HasMask ? 1 : 0)));
  Put8(b, 3, Length);
  // Any class with a nonzero id also gets the 4 id bytes, matching Len().
  if (ExperimenterID != 0) Put32(b, 4, ExperimenterID);
  return b;
}

void OxmId::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal a full OxmId message");
  Class = Get16(data, 0);
  HasMask = (data[2] & 1) != 0;
  Field = data[2] >> 1;
  Length = data[3];
  // Reset first, so that a refused id leaves ExperimenterID at 0 rather than a stale value.
  ExperimenterID = 0;
  if (Class == kOxmClassExperimenter) {
    if (data.size() < 8) Fail("the []byte is too short to unmarshal a full OxmId message");
    uint32_t id = Get32(data, 4);
    // Only kOnfExperimenterId is accepted for the experimenter class; any other id fails.
    if (id != kOnfExperimenterId) Fail(fmt::format("Unsupported experimenter id: {} in class: {} ", id, Class));
    ExperimenterID = id;
  }
}

// ---- DecodeMatchField ----

namespace {
// Builds an empty value record of type T for the caller to decode into.
template <typename T>
MessagePtr Rec() {
  return std::make_shared<T>();
}
// A raw value record whose size comes from the field header rather than from its type.
MessagePtr ByteArray(uint8_t n) {
  auto b = std::make_shared<ByteArrayField>();
  b->Length = n;
  return b;
}

// Logs the data before failing, so unknown fields show up in the log as well as in the error.
[[noreturn]] void InvalidField(const std::string& text, ByteView data, const char* log_message) {
  LogErrorData(log_message, text, data);
  Fail(text);
}

// Maps nxm_0 field numbers to value records, and several numbers share one record type, e.g. 9 to
// 12 all decode as PortField.
MessagePtr PickNxm0(uint8_t field, ByteView data) {
  switch (field) {
    case 0: return Rec<Uint16Message>();
    case 1: return Rec<EthDstField>();
    case 2: return Rec<EthSrcField>();
    case 3: return Rec<EthTypeField>();
    case 4: return Rec<VlanTciField>();
    case 5: return Rec<IpTosField>();
    case 6: return Rec<IpProtoField>();
    case 7: return Rec<Ipv4SrcField>();
    case 8: return Rec<Ipv4DstField>();
    case 9: case 10: case 11: case 12: return Rec<PortField>();
    case 13: return Rec<IcmpTypeField>();
    case 14: return Rec<IcmpCodeField>();
    case 15: return Rec<ArpOperField>();
    case 16: case 17: return Rec<ArpXPaField>();
    default: InvalidField(fmt::format("unknown field for nxm_0: {}", field), data, "Received invalid field");
  }
}

MessagePtr PickNxm1(uint8_t field, uint8_t value_len, ByteView data) {
  // Fields 0–15 and 33 decode as plain 32-bit values.
  if (field <= 15 || field == 33) return Rec<Uint32Message>();
  // These ranges have no fixed size, so the byte array takes value_len from the header.
  if ((field >= 40 && field <= 47) || (field >= 111 && field <= 114)) return ByteArray(value_len);
  switch (field) {
    case 16: return Rec<TunnelIdField>();
    case 17: case 18: return Rec<ArpXHaField>();
    case 19: case 109: case 122: return Rec<Ipv6SrcField>();
    case 20: case 23: case 110: case 123: return Rec<Ipv6DstField>();
    case 21: return Rec<IcmpTypeField>();
    case 22: return Rec<IcmpCodeField>();
    case 24: return Rec<EthDstField>();
    case 25: return Rec<EthSrcField>();
    case 26: return Rec<IpFragField>();
    case 27: return Rec<Ipv6FLabelField>();
    case 28: return Rec<IpEcnField>();
    case 29: case 30: return Rec<TtlField>();
    case 31: return Rec<TunnelIpv4SrcField>();
    case 32: return Rec<TunnelIpv4DstField>();
    case 34: return Rec<TcpFlagsField>();
    case 35: return Rec<DpHashField>();
    case 36: return Rec<RecircIDField>();
    case 37: return Rec<ConjIDField>();
    case 38: case 104: return Rec<Uint16Message>();
    case 39: return Rec<Uint8Message>();
    case 105: return Rec<CtStateField>();
    case 106: return Rec<CtZoneField>();
    case 107: return Rec<CtMarkField>();
    case 108: return Rec<CTLabel>();
    case 119: return Rec<IpProtoField>();
    case 120: return Rec<Ipv4SrcField>();
    case 121: return Rec<Ipv4DstField>();
    case 124: case 125: return Rec<PortField>();
    case 126: return Rec<VniField>();
    default: InvalidField(fmt::format("unknown field for nxm_1: {}", field), data, "Received invalid field");
  }
}

// cls is used only for the error text.
MessagePtr PickBasic(uint16_t cls, uint8_t field, ByteView data) {
  switch (field) {
    case 0: return Rec<InPortField>();
    case 1: return Rec<InPhyPortField>();
    case 2: return Rec<MetadataField>();
    case 3: case 33: return Rec<EthDstField>();
    case 4: case 32: return Rec<EthSrcField>();
    case 5: return Rec<EthTypeField>();
    case 6: return Rec<VlanIdField>();
    case 7: return Rec<VlanPcpField>();
    case 8: return Rec<IpDscpField>();
    case 9: return Rec<IpEcnField>();
    case 10: return Rec<IpProtoField>();
    case 11: return Rec<Ipv4SrcField>();
    case 12: return Rec<Ipv4DstField>();
    case 13: case 14: case 15: case 16: case 17: case 18: return Rec<PortField>();
    case 19: case 29: return Rec<IcmpTypeField>();
    case 20: case 30: return Rec<IcmpCodeField>();
    case 21: return Rec<ArpOperField>();
    case 22: case 23: return Rec<ArpXPaField>();
    case 24: case 25: return Rec<ArpXHaField>();
    case 26: return Rec<Ipv6SrcField>();
    case 27: case 31: return Rec<Ipv6DstField>();
    case 28: return Rec<Ipv6FLabelField>();
    case 34: return Rec<MplsLabelField>();
    case 35: return Rec<MplsTcField>();
    case 36: return Rec<MplsBosField>();
    case 37: return Rec<PbbIsidField>();
    case 38: return Rec<TunnelIdField>();
    case 39: return Rec<Ipv6ExtHdrField>();
    case 41: return Rec<PbbUcaField>();
    case 42: return Rec<TcpFlagsField>();
    case 43: return Rec<ActsetOutputField>();
    case 44: return Rec<PacketTypeField>();
    default:
      InvalidField(fmt::format("unhandled Field: {} in Class: {}", field, cls), data, "Received bad pkt class");
  }
}
}  // namespace

MessagePtr DecodeMatchField(uint16_t cls, uint8_t field, uint8_t length, bool has_mask, ByteView data) {
  // With a mask, the length byte covers value plus mask, so each takes half; e.g. length 32 masked
  // gives a 16-byte value. Only byte-array records use this size.
  uint8_t value_len = has_mask ? uint8_t(length >> 1) : length;
  MessagePtr value;
  const char* unmarshal_message = "Failed to unmarshal Oxm Field";
  switch (cls) {
    case kOxmClassNxm0:
      value = PickNxm0(field, data);
      unmarshal_message = "Failed to unmarshal NXM_0 field";
      break;
    case kOxmClassNxm1:
      value = PickNxm1(field, value_len, data);
      unmarshal_message = "Failed to unmarshal Nxm Field";
      break;
    case kOxmClassOpenflowBasic:
      value = PickBasic(cls, field, data);
      break;
    case kOxmClassPacketRegs:
      if (field > 7) {
        InvalidField(fmt::format("unknown field for packet_regs: {}", field), data, "Received invalid field");
      }
      // Packet registers 0 to 7 are raw byte arrays sized from the header.
      value = ByteArray(value_len);
      break;
    case kOxmClassExperimenter:
      // Only fields 42 and 43 decode here; MatchField sends only the kOnfExperimenterId
      // experimenter through this path.
      if (field == 42) {
        value = Rec<TcpFlagsField>();
      } else if (field == 43) {
        value = Rec<ActsetOutputField>();
      } else {
        InvalidField(fmt::format("unknown field for experimenter: {}", field), data, "Received invalid field");
      }
      break;
    default:
      // An unknown class fails without logging, unlike the unknown-field cases above.
      Fail(fmt::format("Unsupported match field: {} in class: {}", field, cls));
  }
  try {
    // data may be longer than the value, and the caller checks how many bytes the record actually
    // took.
    value->UnmarshalBinary(data);
  } catch (const errors::Error& e) {
    LogErrorData(unmarshal_message, e.Message(), data);
    throw;
  }
  return value;
}

}  // namespace corvane::quarnel::openflow15
