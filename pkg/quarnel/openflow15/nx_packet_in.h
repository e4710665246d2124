// The Nicira packet-in2 message body (experimenter subtype 30): a list of
// properties, each padded to a multiple of 8, carrying the packet and its
// context (full length, buffer id, table, cookie, reason, metadata fields,
// user data and the opaque continuation).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/quarnel/openflow15/match.h"
#include "pkg/quarnel/openflow15/property.h"
#include "pkg/quarnel/protocol/ethernet.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

enum PacketIn2PropType : uint16_t {
  kPacketIn2PropPacket = 0,
  kPacketIn2PropFullLen = 1,
  kPacketIn2PropBufferID = 2,
  kPacketIn2PropTableID = 3,
  kPacketIn2PropCookie = 4,
  kPacketIn2PropReason = 5,
  kPacketIn2PropMetadata = 6,
  kPacketIn2PropUserdata = 7,
  kPacketIn2PropContinuation = 8,
};

class PacketIn2Prop : public Property {
 public:
  PropHeader PropHdr;
  PropHeader& Header() override { return PropHdr; }
};

// A frame that the packet decoders cannot read (cut short by the
// controller action's max_len, or of a kind they do not know) is kept as its
// raw bytes: the rest of the packet-in is still worth having.
class PacketIn2PropPacket : public PacketIn2Prop {
 public:
  protocol::Ethernet Packet;
  // Set instead of Packet when the frame did not decode; encoded as is.
  std::optional<Bytes> Raw;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropFullLen : public PacketIn2Prop {
 public:
  uint32_t FullLen = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropBufferID : public PacketIn2Prop {
 public:
  uint32_t BufferID = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropTableID : public PacketIn2Prop {
 public:
  uint8_t TableID = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropCookie : public PacketIn2Prop {
 public:
  uint64_t Cookie = 0;
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropReason : public PacketIn2Prop {
 public:
  uint8_t Reason = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropMetadata : public PacketIn2Prop {
 public:
  std::vector<MatchField> Fields;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropUserdata : public PacketIn2Prop {
 public:
  Bytes Userdata;
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(4 + Userdata.size())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PacketIn2PropContinuation : public PacketIn2Prop {
 public:
  Bytes Continuation;
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(4 + Continuation.size())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Decodes the property at the start of data (which runs to the end of the
// body). Throws for an unknown type and for a property that does not decode.
PropertyPtr DecodePacketIn2Prop(ByteView data);

class PacketIn2 : public util::Message {
 public:
  std::vector<PropertyPtr> Props;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // Throws when a property does not decode: a packet-in2 is taken whole or
  // not at all, never with its later properties silently dropped.
  void UnmarshalBinary(ByteView data) override;
};

}  // namespace corvane::quarnel::openflow15
