/*
 * Encodes and decodes the packet-in2 body as a run of typed properties, each with a 4-byte header
 * whose length field counts the unpadded size, followed by zero padding to a multiple of 8. Every
 * property type writes its header through BeginProp and reads it through BeginPropDecode, which
 * checks the declared length against the type's minimum and against the bytes actually present.
 * DecodePacketIn2Prop picks the concrete type from the 16-bit type at offset 0 and rethrows any
 * decode failure after logging it. PacketIn2::UnmarshalBinary calls it repeatedly, stepping by
 * each property's padded wire length. A packet property whose frame does not decode keeps the
 * frame as raw bytes, so it re-encodes unchanged.
 */
#include "pkg/quarnel/openflow15/nx_packet_in.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// Sets the length field, then writes the header into a zeroed buffer of the
// padded size.
Bytes BeginProp(PacketIn2Prop& p, size_t length_field, const char* name) {
  // The length field holds the unpadded size and the buffer the padded one: for 3 bytes of user
  // data, 4 + 3 = 7 goes in the field and the buffer is 8. CheckLen16 fails for sizes that do not
  // fit 16 bits.
  p.PropHdr.Length = CheckLen16(length_field, name);
  Bytes b(CheckLen16(Pad8(length_field), name));
  // This runs after the length is set, so the encoded header carries the new length.
  PutBytes(b, 0, p.PropHdr.MarshalBinary());
  return b;
}

// Decodes the header and returns the property's value area (4 up to its
// length field). The length field must cover `need` bytes and the data must
// hold the property with its padding: a property cut off by the end of the
// body is refused, not read short.
ByteView BeginPropDecode(PacketIn2Prop& p, ByteView data, size_t need, const char* name) {
  // Four bytes are needed before the header can be read at all.
  if (data.size() < 4) FailShort(name);
  p.PropHdr.UnmarshalBinary(data);
  size_t length = p.PropHdr.Length;
  // With `need` 16 for a cookie, a cookie whose field says 12 is refused. A user-data property
  // whose field says 7 needs 8 bytes present, because its padding must be there too.
  if (length < need || data.size() < Pad8(length)) FailShort(name);
  // Every caller passes a `need` of at least 4, so `length - 4` cannot wrap. The view leaves the
  // padding out.
  return data.subspan(4, length - 4);
}

// An unknown type gives nullptr, which DecodePacketIn2Prop turns into an error.
PropertyPtr MakeProp(uint16_t type) {
  switch (type) {
    case kPacketIn2PropPacket: return std::make_shared<PacketIn2PropPacket>();
    case kPacketIn2PropFullLen: return std::make_shared<PacketIn2PropFullLen>();
    case kPacketIn2PropBufferID: return std::make_shared<PacketIn2PropBufferID>();
    case kPacketIn2PropTableID: return std::make_shared<PacketIn2PropTableID>();
    case kPacketIn2PropCookie: return std::make_shared<PacketIn2PropCookie>();
    case kPacketIn2PropReason: return std::make_shared<PacketIn2PropReason>();
    case kPacketIn2PropMetadata: return std::make_shared<PacketIn2PropMetadata>();
    case kPacketIn2PropUserdata: return std::make_shared<PacketIn2PropUserdata>();
    case kPacketIn2PropContinuation: return std::make_shared<PacketIn2PropContinuation>();
    default: return nullptr;
  }
}
}  // namespace

uint16_t PacketIn2PropPacket::Len() const {
  // Raw takes precedence over Packet. For a 14-byte Ethernet header plus 2 data bytes the result
  // is 4 + 16 = 20, padded to 24.
  return static_cast<uint16_t>(Pad8(4 + (Raw ? Raw->size() : size_t(Packet.Len()))));
}
Bytes PacketIn2PropPacket::MarshalBinary() {
  // Raw bytes go out exactly as they were received, so an undecodable frame round-trips.
  Bytes frame = Raw ? *Raw : Packet.MarshalBinary();
  Bytes b = BeginProp(*this, 4 + frame.size(), "packet-in2 packet property");
  PutBytes(b, 4, frame);
  return b;
}
void PacketIn2PropPacket::UnmarshalBinary(ByteView data) {
  ByteView value = BeginPropDecode(*this, data, 4, "PacketIn2PropPacket");
  // Raw is cleared first so that a reused object which decodes cleanly does not keep old raw
  // bytes.
  Raw.reset();
  try {
    Packet.UnmarshalBinary(value);
  } catch (const errors::Error& e) {
    // This is logged only at verbosity 1 and not as an error record. Packet is reset so that no
    // half-decoded fields remain beside Raw.
    if (LogEnabled(1)) LogInfo(1, "PacketIn2PropPacket's Packet kept as raw bytes", {{"error", e.Message()}});
    Packet = protocol::Ethernet();
    Raw = Bytes(value.begin(), value.end());
  }
}

Bytes PacketIn2PropFullLen::MarshalBinary() {
  Bytes b = BeginProp(*this, 8, "packet-in2 full length property");
  Put32(b, 4, FullLen);
  return b;
}
void PacketIn2PropFullLen::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "PacketIn2PropFullLen");
  // The value is read from `data` at offset 4. BeginPropDecode has already made sure at least 8
  // bytes are there.
  FullLen = Get32(data, 4);
}

Bytes PacketIn2PropBufferID::MarshalBinary() {
  Bytes b = BeginProp(*this, 8, "packet-in2 buffer id property");
  Put32(b, 4, BufferID);
  return b;
}
void PacketIn2PropBufferID::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 8, "PacketIn2PropBufferID");
  BufferID = Get32(data, 4);
}

Bytes PacketIn2PropTableID::MarshalBinary() {
  // The length is 5 but the property occupies 8 bytes: "00030005 07000000".
  Bytes b = BeginProp(*this, 5, "packet-in2 table id property");
  Put8(b, 4, TableID);
  return b;
}
void PacketIn2PropTableID::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 5, "PacketIn2PropTableID");
  TableID = Get8(data, 4);
}

Bytes PacketIn2PropCookie::MarshalBinary() {
  Bytes b = BeginProp(*this, 16, "packet-in2 cookie property");
  // The cookie sits at offset 8, after 4 bytes of padding, which is why the minimum length is 16.
  Put64(b, 8, Cookie);
  return b;
}
void PacketIn2PropCookie::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 16, "PacketIn2PropCookie");
  Cookie = Get64(data, 8);
}

Bytes PacketIn2PropReason::MarshalBinary() {
  Bytes b = BeginProp(*this, 5, "packet-in2 reason property");
  Put8(b, 4, Reason);
  return b;
}
void PacketIn2PropReason::UnmarshalBinary(ByteView data) {
  BeginPropDecode(*this, data, 5, "PacketIn2PropReason");
  Reason = Get8(data, 4);
}

uint16_t PacketIn2PropMetadata::Len() const {
  // One register field of a 4-byte header and a 4-byte value gives 4 + 8 = 12, padded to 16.
  size_t n = 4;
  for (const auto& f : Fields) n += f.Len();
  return static_cast<uint16_t>(Pad8(n));
}
Bytes PacketIn2PropMetadata::MarshalBinary() {
  Bytes fields;
  // Fields are concatenated with no padding between them; only the property as a whole is padded.
  for (auto& f : Fields) {
    Bytes one = f.MarshalBinary();
    fields.insert(fields.end(), one.begin(), one.end());
  }
  Bytes b = BeginProp(*this, 4 + fields.size(), "packet-in2 metadata property");
  PutBytes(b, 4, fields);
  return b;
}
void PacketIn2PropMetadata::UnmarshalBinary(ByteView data) {
  ByteView value = BeginPropDecode(*this, data, 4, "PacketIn2PropMetadata");
  // The fields end with the property: one that crosses its length is refused.
  size_t off = 0;
  while (off < value.size()) {
    MatchField field;
    try {
      field.UnmarshalBinary(value.subspan(off));
      // A zero-length field would never advance `off`, so it is refused along with any field that
      // crosses the end. With a length field of 10 the value area is 6 bytes, and an 8-byte
      // register field crosses it.
      if (field.Len() == 0 || off + field.Len() > value.size()) {
        Fail(fmt::format("match field of {} bytes runs past the metadata property", field.Len()));
      }
    } catch (const errors::Error& e) {
      // The logged bytes start at the failing field: the 4 skips the property header.
      LogErrorData("Failed to unmarshal PacketIn2PropMetadata's Fields", e.Message(), data.subspan(4 + off));
      throw;
    }
    off += field.Len();
    Fields.push_back(std::move(field));
  }
}

Bytes PacketIn2PropUserdata::MarshalBinary() {
  // The length field is the unpadded 4 + size, for example 7 for "aabbcc".
  Bytes b = BeginProp(*this, 4 + Userdata.size(), "packet-in2 userdata property");
  PutBytes(b, 4, Userdata);
  return b;
}
void PacketIn2PropUserdata::UnmarshalBinary(ByteView data) {
  ByteView value = BeginPropDecode(*this, data, 4, "PacketIn2PropUserdata");
  Userdata.assign(value.begin(), value.end());
}

Bytes PacketIn2PropContinuation::MarshalBinary() {
  // A continuation is opaque and may have any length. Its padding comes from the zeroed buffer.
  Bytes b = BeginProp(*this, 4 + Continuation.size(), "packet-in2 continuation property");
  PutBytes(b, 4, Continuation);
  return b;
}
void PacketIn2PropContinuation::UnmarshalBinary(ByteView data) {
  ByteView value = BeginPropDecode(*this, data, 4, "PacketIn2PropContinuation");
  Continuation.assign(value.begin(), value.end());
}

PropertyPtr DecodePacketIn2Prop(ByteView data) {
  // Four bytes are required so the type at offset 0 can be read before a concrete type is chosen.
  if (data.size() < 4) Fail(fmt::format("a packet-in2 property needs 4 bytes, have {}", data.size()));
  PropertyPtr prop = MakeProp(Get16(data, 0));
  if (!prop) Fail("An unknown property type was received");
  try {
    prop->UnmarshalBinary(data);
  } catch (const errors::Error& e) {
    // The whole remaining body is logged, then the same error is rethrown to the caller.
    LogErrorData("Failed to unmarshal PacketIn2Prop", e.Message(), data);
    throw;
  }
  return prop;
}

uint16_t PacketIn2::Len() const {
  uint16_t n = 0;
  // Each property's Len is already padded, so the rounding below does not change the sum. The sum
  // is kept in 16 bits and wraps past 65535.
  for (const auto& p : Props) n = static_cast<uint16_t>(n + p->Len());
  return static_cast<uint16_t>((n + 7) & ~7);
}

Bytes PacketIn2::MarshalBinary() {
  Bytes out;
  for (const auto& p : Props) {
    Bytes one = p->MarshalBinary();
    out.insert(out.end(), one.begin(), one.end());
  }
  // The concatenated properties are already multiples of 8, so this resize normally adds nothing.
  out.resize(Pad8(out.size()));
  // Fails when the body would not fit the 16-bit message length.
  CheckLen16(out.size(), "packet-in2");
  return out;
}

void PacketIn2::UnmarshalBinary(ByteView data) {
  size_t off = 0;
  while (off < data.size()) {
    // Each call sees everything from `off` to the end of the body. An empty body yields no
    // properties.
    PropertyPtr prop = DecodePacketIn2Prop(data.subspan(off));
    Props.push_back(prop);
    // Step by what the wire says the property occupies: a frame whose record
    // re-encodes to another size must not shift the properties behind it.
    off += Pad8(prop->Header().Length);
  }
}

}  // namespace corvane::quarnel::openflow15
