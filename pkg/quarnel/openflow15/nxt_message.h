// Nicira experimenter message bodies: set packet-in format (subtype 16), set
// controller id (20), TLV table modification (24) and TLV table reply (26).
// Each body is what follows the 16-byte experimenter header; a sender puts it
// into a VendorHeader with experimenter 0x00002320 and the subtype.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::openflow15 {

using util::ByteView;
using util::Bytes;

inline constexpr uint32_t kNxtSetPacketInFormat = 16;
inline constexpr uint32_t kNxtSetControllerId = 20;
inline constexpr uint32_t kNxtTlvTableMod = 24;
inline constexpr uint32_t kNxtTlvTableReply = 26;
inline constexpr uint32_t kNxtPacketIn2 = 30;

class PacketInFormat : public util::Message {
 public:
  uint32_t Spif = 0;
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class ControllerID : public util::Message {
 public:
  uint16_t ID = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// One tunnel option (class, type, length) mapped onto a tunnel-metadata field.
class TLVTableMap : public util::Message {
 public:
  uint16_t OptClass = 0;
  uint8_t OptType = 0;
  uint8_t OptLength = 0;
  uint16_t Index = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
using TLVTableMapPtr = std::shared_ptr<TLVTableMap>;

class TLVTableMod : public util::Message {
 public:
  uint16_t Command = 0;
  std::vector<TLVTableMapPtr> TlvMaps;
  uint16_t Len() const override { return static_cast<uint16_t>(8 + 8 * TlvMaps.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class TLVTableReply : public util::Message {
 public:
  uint32_t MaxSpace = 0;
  uint16_t MaxFields = 0;
  Bytes reserved = Bytes(10);  // kept as received, written as zeros
  std::vector<TLVTableMapPtr> TlvMaps;
  uint16_t Len() const override { return static_cast<uint16_t>(16 + 8 * TlvMaps.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

}  // namespace corvane::quarnel::openflow15
