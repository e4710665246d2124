/*
 * Encodes and decodes meter-mod messages and their bands. Every band is a fixed 16 bytes: a
 * 12-byte MeterBandHeader written by Put, then a band-specific tail at byte 12.
 * MeterMod::MarshalBinary appends each band's bytes after its 16-byte head and stamps the total
 * into the message length. UnmarshalBinary reads the head, then walks the bands, peeking each band
 * header's type to pick the concrete class that decodes it. Command 2 drops the bands in both Len
 * and MarshalBinary.
 */
#include "pkg/quarnel/openflow15/meter.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// Writes offsets 0 to 11 of a buffer the caller has already sized; the bands size it to 16.
void MeterBandHeader::Put(Bytes& b) const {
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  Put32(b, 4, Rate);
  Put32(b, 8, BurstSize);
}

void MeterBandHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 12) FailShort("MeterBandHeader");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
  Rate = Get32(data, 4);
  BurstSize = Get32(data, 8);
}

Bytes MeterBandDrop::MarshalBinary() {
  // The length is stamped on each marshal so the header matches the fixed 16 bytes.
  Header.Length = 16;
  Bytes b(16);
  Header.Put(b);
  return b;
}
void MeterBandDrop::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("MeterBandDrop");
  Header.UnmarshalBinary(data);
}

Bytes MeterBandDSCP::MarshalBinary() {
  Header.Length = 16;
  Bytes b(16);
  Header.Put(b);
  Put8(b, 12, PrecLevel);
  return b;
}
void MeterBandDSCP::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("MeterBandDSCP");
  Header.UnmarshalBinary(data);
  // Byte 12 holds the precedence level; bytes 13 to 15 are not read.
  PrecLevel = data[12];
}

// Unlike the drop and DSCP bands, the length is written as held, so a default band marshals to 16
// zero bytes.
Bytes MeterBandExperimenter::MarshalBinary() {
  Bytes b(16);
  Header.Put(b);
  Put32(b, 12, Experimenter);
  return b;
}
void MeterBandExperimenter::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("MeterBandExperimenter");
  Header.UnmarshalBinary(data);
  Experimenter = Get32(data, 12);
}

std::shared_ptr<MeterBandDrop> NewMeterBandDrop() {
  auto b = std::make_shared<MeterBandDrop>();
  b->Header.Type = 1;
  b->Header.Length = 16;
  return b;
}
std::shared_ptr<MeterBandDSCP> NewMeterBandDSCP() {
  auto b = std::make_shared<MeterBandDSCP>();
  b->Header.Type = 2;
  b->Header.Length = 16;
  return b;
}

uint16_t MeterMod::Len() const {
  size_t n = 16;
  if (Command != 2) {
    for (const auto& b : MeterBands) n += b->Len();
  }
  return static_cast<uint16_t>(n);
}

Bytes MeterMod::MarshalBinary() {
  Bytes bands;
  if (Command != 2) {
    for (const auto& band : MeterBands) {
      Bytes b = band->MarshalBinary();
      bands.insert(bands.end(), b.begin(), b.end());
    }
  }
  size_t n = 16 + bands.size();
  Header.Length = CheckLen16(n, "meter-mod");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put16(b, 8, Command);
  Put16(b, 10, Flags);
  Put32(b, 12, MeterId);
  PutBytes(b, 16, bands);
  // Hex-encoding the whole message is skipped unless level-7 logging is on.
  if (LogEnabled(7)) {
    LogInfo(7, "Metermod MarshalBinary succeeded", {{"dataLength", std::to_string(b.size())}, {"data", Hex(b)}});
  }
  return b;
}

void MeterMod::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // The length must cover the 16-byte head and lie within data; bytes past it are ignored.
  if (Header.Length < 16 || data.size() < Header.Length) {
    Fail(fmt::format("MeterMod of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView msg = data.first(Header.Length);
  Command = Get16(msg, 8);
  Flags = Get16(msg, 10);
  MeterId = Get32(msg, 12);
  size_t off = 16;
  while (off < msg.size()) {
    MeterBandHeader h;
    try {
      // The header is decoded here only to read its type; the chosen band then decodes the same
      // bytes again.
      h.UnmarshalBinary(msg.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal MeterMod's MeterBandHeader", e.Message(), msg.subspan(off));
      throw;
    }
    std::shared_ptr<MeterBand> band;
    switch (h.Type) {
      case 1: band = std::make_shared<MeterBandDrop>(); break;
      case 2: band = std::make_shared<MeterBandDSCP>(); break;
      case 0xffff: band = std::make_shared<MeterBandExperimenter>(); break;
      default: Fail(fmt::format("unknown MeterBandHeader type : {}", h.Type));
    }
    band->UnmarshalBinary(msg.subspan(off));
    MeterBands.push_back(band);
    // Each band moves the walk a fixed 16 bytes, whatever its length field says; bands at 16 and
    // 32 fill a 48-byte message.
    off += 16;
  }
}

std::shared_ptr<MeterMod> NewMeterMod() {
  auto m = std::make_shared<MeterMod>();
  m->Header = NewHeaderOfType(kTypeMeterMod);
  return m;
}

}  // namespace corvane::quarnel::openflow15
