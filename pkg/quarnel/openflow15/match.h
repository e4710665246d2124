// The OpenFlow 1.5 extensible match: the match record, one field TLV, the
// OXM identifier, and the decoder that picks a field's value record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::openflow15 {

using util::ByteView;
using util::Bytes;
using util::Message;
using util::MessagePtr;

inline constexpr uint16_t kOxmClassNxm0 = 0x0000;
inline constexpr uint16_t kOxmClassNxm1 = 0x0001;
inline constexpr uint16_t kOxmClassOpenflowBasic = 0x8000;
inline constexpr uint16_t kOxmClassPacketRegs = 0x8001;
inline constexpr uint16_t kOxmClassExperimenter = 0xffff;
inline constexpr uint32_t kOnfExperimenterId = 0x4f4e4600;

// One field TLV. Value and Mask are typed value records; they are shared
// when a field is copied, as the codec never changes a value in place.
class MatchField : public Message {
 public:
  uint16_t Class = 0;
  uint8_t Field = 0;  // 7 significant bits
  bool HasMask = false;
  uint8_t Length = 0;  // the TLV's length byte, written as stored
  uint32_t ExperimenterID = 0;
  MessagePtr Value;
  MessagePtr Mask;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  // class << 16 | field << 9 | mask << 8 | length
  uint32_t MarshalHeader() const;
  // Reads the 4 header bytes; leaves ExperimenterID, Value and Mask alone.
  void UnmarshalHeader(ByteView data);
};

class Match : public Message {
 public:
  uint16_t Type = 1;
  uint16_t Length = 4;  // 4 + the fields, padding excluded
  std::vector<MatchField> Fields;

  void AddField(const MatchField& field);
  // The padded length on the wire.
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
Match NewMatch();

class OxmId : public Message {
 public:
  uint16_t Class = 0;
  uint8_t Field = 0;
  bool HasMask = false;
  uint8_t Length = 0;
  uint32_t ExperimenterID = 0;

  uint16_t Len() const override { return ExperimenterID != 0 ? 8 : 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Picks the value record for a field header and decodes the value from the
// front of data.
MessagePtr DecodeMatchField(uint16_t cls, uint8_t field, uint8_t length, bool has_mask, ByteView data);

}  // namespace corvane::quarnel::openflow15
