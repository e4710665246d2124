// Register values (the 32-, 64- and 128-bit views of the packet's scratch
// registers) and tunnel metadata matches: their text forms and their
// conversion to and from codec match fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/match.h"
#include "pkg/quarnel/openflow15/nx_match.h"

namespace corvane::adapter::ovs::vswitchd {

namespace of = quarnel::openflow15;
using quarnel::util::Bytes;
using quarnel::util::ByteView;

// reg0..reg15. A Mask of 0 means every bit.
struct NxRegisterValue {
  uint8_t ID = 0;
  uint32_t Data = 0;
  uint32_t Mask = 0;

  std::string String() const;
  of::MatchField MarshalField() const;
  void UnmarshalField(const of::MatchField& field);
};

// xreg0..xreg7: xreg N is reg 2N (high half) and reg 2N+1 (low half).
struct XRegisterValue {
  uint8_t ID = 0;
  uint64_t Data = 0;
  uint64_t Mask = 0;

  std::string String() const;
  of::MatchField MarshalField() const;
  void UnmarshalField(const of::MatchField& field);
};
XRegisterValue NewXRegister(uint8_t id, uint64_t data, uint64_t mask);

// xxreg0..xxreg3, big-endian bytes, always exact.
struct XXRegisterValue {
  uint8_t ID = 0;
  Bytes Data;

  std::string String() const;
  of::MatchField MarshalField() const;
  void UnmarshalField(const of::MatchField& field);
};

// The data of a tunnel metadata match: none, a 32- or 64-bit number, a text
// or bytes.
using TunMetadataData = std::variant<std::monostate, uint32_t, uint64_t, std::string, Bytes>;

struct NXTunMetadata {
  uint8_t ID = 0;
  TunMetadataData Data;
  std::optional<of::NXRange> Range;

  std::string String() const;
  friend bool operator==(const NXTunMetadata& a, const NXTunMetadata& b) {
    auto range_eq = a.Range.has_value() == b.Range.has_value() &&
                    (!a.Range || (a.Range->GetOfs() == b.Range->GetOfs() && a.Range->GetNbits() == b.Range->GetNbits()));
    return a.ID == b.ID && a.Data == b.Data && range_eq;
  }
};

uint16_t getRangeEnd(const of::NXRange& range);
Bytes getDataBytes(const TunMetadataData& value, const std::optional<of::NXRange>& range);
Bytes getMaskBytes(int start, int count);

}  // namespace corvane::adapter::ovs::vswitchd
