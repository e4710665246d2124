// The OpenFlow 1.5 statistics block (ofp_stats) with its OXS fields.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::openflow15 {

using util::ByteView;
using util::Bytes;

// The 4-byte header of an OXS statistics field; Len is fixed at 4 whatever Length holds.
struct OXSStatHeader {
  uint16_t Class = 0;
  // Only the seven-bit field number, without the low bit of its wire byte.
  uint8_t Field = 0;
  // Bytes of the value after this header, set by the field's MarshalBinary.
  uint8_t Length = 0;
  uint16_t Len() const { return 4; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

class TimeStatField : public util::Message {
 public:
  OXSStatHeader Header;
  uint32_t Sec = 0;
  uint32_t NSec = 0;
  // Fixed at 4 header bytes plus 8 value bytes.
  uint16_t Len() const override { return 12; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class FlowCountStatField : public util::Message {
 public:
  OXSStatHeader Header;
  uint32_t Count = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PBCountStatField : public util::Message {
 public:
  OXSStatHeader Header;
  uint64_t Count = 0;
  uint16_t Len() const override { return 12; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// When decoded, Fields holds TimeStatField, FlowCountStatField or PBCountStatField objects;
// AddField accepts any Message.
class Stats : public util::Message {
 public:
  uint16_t Reserved = 0;  // never written or read
  uint16_t Length = 0;    // 4 + the fields; the padding to a multiple of 8 is not counted
  std::vector<util::MessagePtr> Fields;

  void AddField(util::MessagePtr field) { Fields.push_back(std::move(field)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
Stats NewStats();

}  // namespace corvane::quarnel::openflow15
