// Nicira match support: the field-name table and the lookups by name, the
// connection-tracking state builder, ready-made Nicira match fields, and the
// bit ranges with which Nicira actions address part of a field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/match.h"

namespace corvane::quarnel::openflow15 {

// A header template: class, field and value length, no mask, no value.
MatchField newMatchFieldHeader(uint16_t cls, uint8_t field, uint8_t length);

// Upper-cases the name and looks it up in the field-name table. The result
// is a new field with the has-mask flag given and the length doubled when it
// is set. Fails with "failed to find header by name <name as passed>".
MatchField FindFieldHeaderByName(std::string_view name, bool has_mask);
OxmId FindOxmIdByName(std::string_view name, bool has_mask);
// The number of names in the table.
size_t FieldNameCount();

// The package's header generator (version 6), drawn on by every message
// constructor.
common::Header NextHeader();

class CTStates {
 public:
  uint32_t Data = 0;
  uint32_t Mask = 0;

  CTStates& SetNew() { return Set(0x01); }
  CTStates& UnsetNew() { return Unset(0x01); }
  CTStates& SetEst() { return Set(0x02); }
  CTStates& UnsetEst() { return Unset(0x02); }
  CTStates& SetRel() { return Set(0x04); }
  CTStates& UnsetRel() { return Unset(0x04); }
  CTStates& SetRpl() { return Set(0x08); }
  CTStates& UnsetRpl() { return Unset(0x08); }
  CTStates& SetInv() { return Set(0x10); }
  CTStates& UnsetInv() { return Unset(0x10); }
  CTStates& SetTrk() { return Set(0x20); }
  CTStates& UnsetTrk() { return Unset(0x20); }
  CTStates& SetSNAT() { return Set(0x40); }
  CTStates& UnsetSNAT() { return Unset(0x40); }
  CTStates& SetDNAT() { return Set(0x80); }
  CTStates& UnsetDNAT() { return Unset(0x80); }

 private:
  CTStates& Set(uint32_t bit) {
    Data |= bit;
    Mask |= bit;
    return *this;
  }
  CTStates& Unset(uint32_t bit) {
    Data &= ~bit;
    Mask |= bit;
    return *this;
  }
};
CTStates NewCTStates();

// First and last bit of part of a field, both included, counted from the
// least significant bit.
class NXRange {
 public:
  NXRange(int64_t start, int64_t end) : start_(start), end_(end) {}
  uint16_t GetOfs() const { return static_cast<uint16_t>(start_); }
  uint16_t GetNbits() const { return static_cast<uint16_t>(end_ - start_ + 1); }
  // The Nicira ofs_nbits word: start << 6 | (end - start).
  uint16_t ToOfsBits() const;
  uint32_t ToUint32Mask() const;

 private:
  int64_t start_;
  int64_t end_;
};
NXRange NewNXRange(int start, int end);
NXRange NewNXRangeByOfsNBits(int ofs, int nbits);
uint16_t encodeOfsNbitsStartEnd(uint16_t start, uint16_t end);

std::shared_ptr<Uint32Message> newUint32Message(uint32_t v);
std::shared_ptr<CTLabel> newCTLabel(const std::array<uint8_t, 16>& label);

// A register index above 15 or a metadata index above 7 names no field:
// these constructors then fail (the lookup's error), as does tunnel metadata
// longer than the one-byte length can tell.
MatchField NewRegMatchFieldWithMask(int idx, uint32_t value, uint32_t mask);
MatchField NewTunMetadataField(int idx, const Bytes& value, const Bytes& mask);
MatchField NewCTStateMatchField(const CTStates& states);
MatchField NewCTMarkMatchField(uint32_t mark, const uint32_t* mask = nullptr);
MatchField NewCTLabelMatchField(const std::array<uint8_t, 16>& label, const std::array<uint8_t, 16>* mask = nullptr);
MatchField NewConjIDMatchField(uint32_t id);
MatchField newNXRegHeader(int idx, bool has_mask);
MatchField newNXTunMetadataHeader(int idx, bool has_mask);

}  // namespace corvane::quarnel::openflow15
