// Multipart requests (type 18) and replies (type 19): the framing shared by
// every dump of the switch's state, the choice of body kind by multipart
// type, and the switch description body.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::quarnel::openflow15 {

inline constexpr uint16_t kMultipartDesc = 0;
inline constexpr uint16_t kMultipartFlowDesc = 1;
inline constexpr uint16_t kMultipartAggregateStats = 2;
inline constexpr uint16_t kMultipartTableStats = 3;
inline constexpr uint16_t kMultipartPortStats = 4;
inline constexpr uint16_t kMultipartQueueStats = 5;
inline constexpr uint16_t kMultipartGroupStats = 6;
inline constexpr uint16_t kMultipartGroupDesc = 7;
inline constexpr uint16_t kMultipartGroupFeatures = 8;
inline constexpr uint16_t kMultipartMeterStats = 9;
inline constexpr uint16_t kMultipartMeterDesc = 10;
inline constexpr uint16_t kMultipartMeterFeatures = 11;
inline constexpr uint16_t kMultipartTableFeatures = 12;
inline constexpr uint16_t kMultipartPortDesc = 13;
inline constexpr uint16_t kMultipartTableDesc = 14;
inline constexpr uint16_t kMultipartQueueDesc = 15;
inline constexpr uint16_t kMultipartFlowMonitor = 16;
inline constexpr uint16_t kMultipartFlowStats = 17;
inline constexpr uint16_t kMultipartControllerStatus = 18;
inline constexpr uint16_t kMultipartBundleFeatures = 19;
inline constexpr uint16_t kMultipartExperimenter = 0xffff;

// Bit 0x0001 of Flags: more messages of this transaction follow.
inline constexpr uint16_t kMultipartMore = 0x0001;

// The fixed part of both messages: header, type, flags, four reserve bytes.
inline constexpr size_t kMultipartHeaderLen = 16;

// A fresh, empty body of the kind a request (or reply) of `type` carries,
// ready to decode `body` (the bytes from the body's first byte to the end of
// the message); nullptr when the type carries no body. Flow monitor updates
// are chosen by the event in their first bytes.
util::MessagePtr NewMultipartRequestBody(uint16_t type, ByteView body);
util::MessagePtr NewMultipartReplyBody(uint16_t type, ByteView body);

// The shape shared by requests and replies. Flags travel unchanged; Body
// holds the bodies in wire order.
class MultipartMessage : public util::Message {
 public:
  common::Header Header;
  uint16_t Type = 0;
  uint16_t Flags = 0;
  Bytes pad;  // never encoded or decoded; the four reserve bytes are zero
  std::vector<util::MessagePtr> Body;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;

 protected:
  // Decodes header, type and flags; returns the message's bytes.
  ByteView DecodeFixed(ByteView data, const char* name);
  // Walks the bodies of `msg` from offset 16 to the message's end, handing
  // each to `add`.
  template <typename Add>
  void WalkBodies(ByteView msg, bool request, Add&& add);
};

class MultipartRequest : public MultipartMessage {
 public:
  Bytes MarshalBinary() override;
  // Appends the decoded bodies to those already held.
  void UnmarshalBinary(ByteView data) override;
};

class MultipartReply : public MultipartMessage {
 public:
  // Replaces the bodies held, once every body decoded.
  void UnmarshalBinary(ByteView data) override;
};

// A request of the multipart `type` with a fresh xid, no flags, no body.
std::shared_ptr<MultipartRequest> NewMpRequest(uint16_t type);

// The switch description (ofp_desc): five fixed-width, zero-padded texts held
// as raw bytes, neither trimmed nor terminated.
class DescStats : public util::Message {
 public:
  Bytes MfrDesc;
  Bytes HWDesc;
  Bytes SWDesc;
  Bytes SerialNum;
  Bytes DPDesc;

  uint16_t Len() const override { return 1056; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<DescStats> NewDescStats();

}  // namespace corvane::quarnel::openflow15
