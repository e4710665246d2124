// Meter modification (type 29) and meter bands.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::quarnel::openflow15 {

// Twelve bytes shared by every band: type, length, rate and burst size, in that order.
struct MeterBandHeader {
  uint16_t Type = 0;
  uint16_t Length = 0;
  uint32_t Rate = 0;
  uint32_t BurstSize = 0;
  uint16_t Len() const { return 12; }
  void Put(Bytes& b) const;
  void UnmarshalBinary(ByteView data);
};

// Every band is a fixed 16 bytes, which MeterMod::Len adds up per band.
class MeterBand : public util::Message {
 public:
  MeterBandHeader Header;
  uint16_t Len() const override { return 16; }
};

class MeterBandDrop : public MeterBand {
 public:
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class MeterBandDSCP : public MeterBand {
 public:
  // Written to and read from byte 12 of the band.
  uint8_t PrecLevel = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class MeterBandExperimenter : public MeterBand {
 public:
  // Written to and read from bytes 12 to 15.
  uint32_t Experimenter = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<MeterBandDrop> NewMeterBandDrop();
std::shared_ptr<MeterBandDSCP> NewMeterBandDSCP();

class MeterMod : public util::Message {
 public:
  common::Header Header;
  uint16_t Command = 0;
  uint16_t Flags = 0;
  uint32_t MeterId = 0;
  // UnmarshalBinary appends to this list without clearing it, filling it with drop, DSCP or
  // experimenter bands.
  std::vector<util::MessagePtr> MeterBands;

  void AddMeterBand(util::MessagePtr band) { MeterBands.push_back(std::move(band)); }
  // A delete carries no bands.
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<MeterMod> NewMeterMod();

}  // namespace corvane::quarnel::openflow15
