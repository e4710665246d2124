/*
 * Encodes and decodes a statistics block and the OXS fields it holds. Every field begins with a
 * 4-byte OXSStatHeader whose length byte counts only the value, followed by a fixed-size value: 8
 * bytes for TimeStatField and PBCountStatField, and 4 for FlowCountStatField. Stats writes a
 * 4-byte head with its length at bytes 2 and 3, then the fields back to back, then zero padding to
 * a multiple of 8. Decoding reads that length and then chooses each field's class from the field
 * number in its header.
 */
#include "pkg/quarnel/openflow15/flowstats.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

Bytes OXSStatHeader::MarshalBinary() const {
  Bytes b(4);
  Put16(b, 0, Class);
  // The field number takes the upper seven bits of byte 2; the lowest bit is always written as
  // zero.
  Put8(b, 2, static_cast<uint8_t>(Field << 1));
  Put8(b, 3, Length);
  return b;
}

void OXSStatHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) FailShort("OXSStatHeader");
  Class = Get16(data, 0);
  Field = data[2] >> 1;
  Length = data[3];
}

namespace {
// value_len counts the value only: TimeStatField passes 8 for a 12-byte buffer, and the 4-byte
// header makes up the rest.
Bytes Begin(OXSStatHeader& h, uint8_t value_len, size_t size) {
  h.Length = value_len;
  Bytes b(size);
  PutBytes(b, 0, h.MarshalBinary());
  return b;
}
// The full field size is checked before the header is read, so the value offsets read afterwards
// lie within data.
void BeginDecode(OXSStatHeader& h, ByteView data, size_t size, const char* name) {
  if (data.size() < size) FailShort(name);
  h.UnmarshalBinary(data);
}
}  // namespace

Bytes TimeStatField::MarshalBinary() {
  Bytes b = Begin(Header, 8, 12);
  Put32(b, 4, Sec);
  Put32(b, 8, NSec);
  return b;
}
void TimeStatField::UnmarshalBinary(ByteView data) {
  BeginDecode(Header, data, 12, "TimeStatField");
  if (LogEnabled(7)) LogInfo(7, fmt::format("Header Len: {}", Header.Len()));
  Sec = Get32(data, 4);
  NSec = Get32(data, 8);
}

Bytes FlowCountStatField::MarshalBinary() {
  Bytes b = Begin(Header, 4, 8);
  Put32(b, 4, Count);
  return b;
}
void FlowCountStatField::UnmarshalBinary(ByteView data) {
  BeginDecode(Header, data, 8, "FlowCountStatField");
  Count = Get32(data, 4);
}

Bytes PBCountStatField::MarshalBinary() {
  Bytes b = Begin(Header, 8, 12);
  Put64(b, 4, Count);
  return b;
}
void PBCountStatField::UnmarshalBinary(ByteView data) {
  BeginDecode(Header, data, 12, "PBCountStatField");
  Count = Get64(data, 4);
}

Stats NewStats() { return Stats(); }

// ofp_stats is padded to a multiple of 8, the padding outside Length, as
// peers read it: a block of one 12-byte field is 16 bytes, not 20.
uint16_t Stats::Len() const {
  // 4 for the head, then each field: a TimeStatField and a FlowCountStatField give 4 + 12 + 8 =
  // 24, already a multiple of 8.
  size_t n = 4;
  for (const auto& f : Fields) n += f->Len();
  return static_cast<uint16_t>(Pad8(n));
}

Bytes Stats::MarshalBinary() {
  Bytes fields;
  for (const auto& f : Fields) {
    Bytes b = f->MarshalBinary();
    fields.insert(fields.end(), b.begin(), b.end());
  }
  Length = CheckLen16(4 + fields.size(), "statistics block");
  // Length excludes the padding while the buffer includes it; bytes 0 and 1 and the padding stay
  // zero.
  Bytes b(CheckLen16(Pad8(4 + fields.size()), "statistics block"));
  Put16(b, 2, Length);
  PutBytes(b, 4, fields);
  return b;
}

void Stats::UnmarshalBinary(ByteView data) {
  if (LogEnabled(7)) LogInfo(7, "Stats Data", {{"data", Hex(data)}});
  if (data.size() < 8) FailShort("Stats");
  Length = Get16(data, 2);
  // A flow dump decodes these blocks by the thousand: the records are built
  // only when someone reads them.
  const bool trace = LogEnabled(7);
  if (trace) LogInfo(7, "Stats Length", {{"len", std::to_string(Length)}});
  // The fields lie inside the block, and its padding must be there.
  if (Length < 4 || data.size() < Pad8(Length)) {
    Fail(fmt::format("statistics block of length {} does not fit the {} bytes given", Length, data.size()));
  }
  // Fields are read only within Length, so the padding is never taken for a field.
  ByteView body = data.first(Length);
  size_t off = 4;
  while (off < Length) {
    // The field number sits in the upper seven bits of byte 2 of each field header; any number
    // other than 0, 1, 3, 4 or 5 fails the whole block.
    uint8_t field = Get8(body, off + 2) >> 1;
    if (trace) LogInfo(7, "Stats Field", {{"value", std::to_string(field)}});
    MessagePtr f;
    switch (field) {
      case 0:
      case 1:
        if (trace) LogInfo(7, "Received TimeStatField", {{"offset", std::to_string(off)}});
        f = std::make_shared<TimeStatField>();
        break;
      case 3:
        if (trace) LogInfo(7, "Received FlowCountStatField", {{"offset", std::to_string(off)}});
        f = std::make_shared<FlowCountStatField>();
        break;
      case 4:
      case 5:
        if (trace) LogInfo(7, "Received PBCountStatField", {{"offset", std::to_string(off)}});
        f = std::make_shared<PBCountStatField>();
        break;
      default: Fail(fmt::format("Received unknown Stats field: {}", field));
    }
    try {
      f->UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal Stats's Field", e.Message(), data.subspan(off));
      throw;
    }
    Fields.push_back(f);
    // Advances by the class's fixed size, not by the length byte in the field header.
    off += f->Len();
  }
}

}  // namespace corvane::quarnel::openflow15
