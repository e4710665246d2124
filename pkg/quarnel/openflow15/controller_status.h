// Controller status (message type 35, and the entries of a controller-status
// multipart reply) and request forwarding (message type 32).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

inline constexpr uint16_t kControllerStatusPropUri = 0;

// The controller's URI, neither terminated nor padded.
class ControllerStatusPropUri : public util::Message {
 public:
  PropHeader Header;
  Bytes Uri;
  Bytes Pad;
  uint16_t Len() const override { return static_cast<uint16_t>(4 + Uri.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class ControllerStatus : public util::Message {
 public:
  uint16_t Length = 0;
  uint16_t ShortId = 0;
  uint32_t Role = 0;
  uint8_t Reason = 0;
  uint8_t ChannelStatus = 0;
  Bytes Pad = Bytes(6);
  std::vector<util::MessagePtr> Properties;  // ControllerStatusPropUri or PropExperimenter
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // The entry ends at its Length: properties are read inside it only.
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<ControllerStatus> NewControllerStatus();

class ControllerStatusHeader : public util::Message {
 public:
  common::Header Header;
  ControllerStatus Status;
  uint16_t Len() const override { return static_cast<uint16_t>(8 + Status.Len()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<ControllerStatusHeader> NewControllerStatusHeader();

// The forwarded request: its header, and the rest of its bytes (up to its
// own length) kept as received so that the message re-encodes whole.
class RequestForward : public util::Message {
 public:
  common::Header Header;
  common::Header Request;
  Bytes RequestBody;
  uint16_t Len() const override { return static_cast<uint16_t>(16 + RequestBody.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<RequestForward> NewRequestForward();

}  // namespace corvane::quarnel::openflow15
