/*
 * Encodes and decodes the fixed-layout experimenter bodies. The TLV table modification and reply
 * share two helpers that write, then walk, 8-byte mapping records after their own fixed part.
 */
#include "pkg/quarnel/openflow15/nxt_message.h"

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// `b` must already be sized for all the mappings: both callers allocate their fixed part plus 8
// bytes per mapping. PutBytes returns the number of bytes written, which moves `off` forward.
Bytes MarshalMaps(Bytes b, size_t off, const std::vector<TLVTableMapPtr>& maps) {
  for (const auto& m : maps) off += PutBytes(b, off, m->MarshalBinary());
  return b;
}

// Mappings are 8 bytes each up to the end of the body; a short last one is
// refused by the mapping's own decoder.
void DecodeMaps(ByteView body, size_t off, const char* log_message, std::vector<TLVTableMapPtr>& out) {
  // On a failure, the mappings decoded so far stay in `out`. A body cut inside its second mapping
  // leaves one mapping behind.
  while (off < body.size()) {
    auto m = std::make_shared<TLVTableMap>();
    try {
      m->UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData(log_message, e.Message(), body.subspan(off));
      throw;
    }
    out.push_back(m);
    // The step is a fixed 8 bytes, the size of every mapping.
    off += 8;
  }
}
}  // namespace

Bytes PacketInFormat::MarshalBinary() {
  Bytes b(4);
  Put32(b, 0, Spif);
  return b;
}
void PacketInFormat::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) FailShort("PacketInFormat");
  Spif = Get32(data, 0);
}

Bytes ControllerID::MarshalBinary() {
  Bytes b(8);
  // ID is written at offset 6; bytes 0 to 5 stay zero.
  Put16(b, 6, ID);
  return b;
}
void ControllerID::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("ControllerID");
  ID = Get16(data, 6);
}

Bytes TLVTableMap::MarshalBinary() {
  Bytes b(8);
  Put16(b, 0, OptClass);
  Put8(b, 2, OptType);
  Put8(b, 3, OptLength);
  Put16(b, 4, Index);
  return b;
}
void TLVTableMap::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("TLVTableMap");
  OptClass = Get16(data, 0);
  OptType = Get8(data, 2);
  OptLength = Get8(data, 3);
  Index = Get16(data, 4);
}

Bytes TLVTableMod::MarshalBinary() {
  // The 8-byte fixed part holds Command at offset 0 and six zero bytes after it.
  Bytes b(CheckLen16(8 + 8 * TlvMaps.size(), "TLV table modification"));
  Put16(b, 0, Command);
  return MarshalMaps(std::move(b), 8, TlvMaps);
}
void TLVTableMod::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("TLVTableMod");
  Command = Get16(data, 0);
  DecodeMaps(data, 8, "Failed to unmarshal TLVTableMod's TlvMaps", TlvMaps);
}

Bytes TLVTableReply::MarshalBinary() {
  // Only bytes 0 to 5 of the fixed part are written, so the 10 reserved bytes always go out as
  // zeros.
  Bytes b(CheckLen16(16 + 8 * TlvMaps.size(), "TLV table reply"));
  Put32(b, 0, MaxSpace);
  Put16(b, 4, MaxFields);
  return MarshalMaps(std::move(b), 16, TlvMaps);
}
void TLVTableReply::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("TLVTableReply");
  MaxSpace = Get32(data, 0);
  MaxFields = Get16(data, 4);
  // Received reserved bytes are kept but have no effect on encoding.
  reserved = GetBytes(data, 6, 10);
  DecodeMaps(data, 16, "Failed to unmarshal TLVTableReply's TlvMaps", TlvMaps);
}

}  // namespace corvane::quarnel::openflow15
