// Ports: the port description with its properties, port status (type 12)
// and port modification (type 16), and the port and queue multipart bodies
// (selections, statistics, queue descriptions).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

// ---- selections (8 bytes each) ----

// Port statistics selection (multipart type 4).
class PortMultipartRequst : public util::Message {
 public:
  uint32_t PortNo = 0;
  Bytes pad;  // never encoded or decoded
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Port description selection (multipart type 13).
class PortMultipartRequest : public util::Message {
 public:
  uint32_t PortNo = 0;
  Bytes Pad;  // never encoded or decoded
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<PortMultipartRequest> NewPortMultipartRequest(uint32_t port_no);

// Queue selection (multipart types 5 and 15).
class QueueMultipartRequest : public util::Message {
 public:
  uint32_t PortNo = 0;
  uint32_t QueueId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// ---- port statistics ----

class PortStatsPropEthernet : public util::Message {
 public:
  PropHeader Header;
  Bytes Pad;  // never encoded or decoded
  uint64_t RxFrameErr = 0;
  uint64_t RxOverErr = 0;
  uint64_t RxCrcErr = 0;
  uint64_t Collisions = 0;
  uint16_t Len() const override { return 40; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PortStatsPropOptical : public util::Message {
 public:
  PropHeader Header;
  Bytes Pad;  // never encoded or decoded
  uint32_t Flags = 0;
  uint32_t TxFreqLmda = 0;
  uint32_t TxOffset = 0;
  uint32_t TxGridSpan = 0;
  uint32_t RxFreqLmda = 0;
  uint32_t RxOffset = 0;
  uint32_t RxGridSpan = 0;
  uint16_t TxPwr = 0;
  uint16_t RxPwr = 0;
  uint16_t BiasCurrent = 0;
  uint16_t Temperature = 0;
  uint16_t Len() const override { return 44; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PortStats : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  Bytes pad;            // never encoded or decoded
  uint32_t PortNo = 0;
  uint32_t DurationSec = 0;
  uint32_t DurationNSec = 0;
  uint64_t RxPackets = 0;
  uint64_t TxPackets = 0;
  uint64_t RxBytes = 0;
  uint64_t TxBytes = 0;
  uint64_t RxDropped = 0;
  uint64_t TxDropped = 0;
  uint64_t RxErrors = 0;
  uint64_t TxErrors = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// ---- queues ----

class QueueStats : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  Bytes Pad;            // never encoded or decoded
  uint32_t PortNo = 0;
  uint32_t QueueId = 0;
  uint64_t TxBytes = 0;
  uint64_t TxPackets = 0;
  uint64_t TxErrors = 0;
  uint32_t DurationSec = 0;
  uint32_t DurationNSec = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Minimum (type 1) or maximum (type 2) rate, in tenths of a percent.
class QueueDescPropRate : public util::Message {
 public:
  PropHeader Header;
  uint16_t Rate = 0;
  uint16_t Pad = 0;  // never encoded or decoded
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class QueueDesc : public util::Message {
 public:
  uint32_t PortNo = 0;
  uint32_t QueueId = 0;
  uint16_t Length = 0;  // refreshed when encoding
  Bytes Pad;            // never encoded or decoded
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// ---- port description ----

class PortDescPropEthernet : public util::Message {
 public:
  PropHeader Header;
  uint32_t Curr = 0;
  uint32_t Advertised = 0;
  uint32_t Supported = 0;
  uint32_t Peer = 0;
  uint32_t CurrSpeed = 0;  // kbps
  uint32_t MaxSpeed = 0;   // kbps
  uint16_t Len() const override { return 32; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PortDescPropOptical : public util::Message {
 public:
  PropHeader Header;
  uint32_t Supported = 0;
  uint32_t TxMinFreqLmda = 0;
  uint32_t TxMaxFreqLmda = 0;
  uint32_t TxGridFreqLmda = 0;
  uint32_t RxMinFreqLmda = 0;
  uint32_t RxMaxFreqLmda = 0;
  uint32_t RxGridFreqLmda = 0;
  uint16_t TxPwrMin = 0;
  uint16_t TxPwrMax = 0;
  uint16_t Len() const override { return 40; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// A list of 32-bit words after the header, padded to a multiple of 8. The
// length written counts the header and the words, not the padding, so the
// words read back are the words written.
class PortDescPropWords : public util::Message {
 public:
  PropHeader Header;
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(4 + 4 * Words().size())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;

 protected:
  virtual std::vector<uint32_t>& Words() = 0;
  virtual const std::vector<uint32_t>& Words() const = 0;
};

// Pipeline input (type 2) and output (type 3) fields.
class PortDescPropOxm : public PortDescPropWords {
 public:
  std::vector<uint32_t> OxmIds;

 protected:
  std::vector<uint32_t>& Words() override { return OxmIds; }
  const std::vector<uint32_t>& Words() const override { return OxmIds; }
};

// Recirculation ports (type 4).
class PortDescPropRecirculate : public PortDescPropWords {
 public:
  std::vector<uint32_t> PortNos;

 protected:
  std::vector<uint32_t>& Words() override { return PortNos; }
  const std::vector<uint32_t>& Words() const override { return PortNos; }
};

class Port : public util::Message {
 public:
  uint32_t PortNo = 0;
  uint16_t Length = 0;  // refreshed when encoding
  Bytes HWAddr = Bytes(6);
  Bytes Name = Bytes(16);  // raw, neither trimmed nor terminated
  uint32_t Config = 0;
  uint32_t State = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
Port NewPort(uint32_t port_no);

class PortStatus : public util::Message {
 public:
  common::Header Header;
  uint8_t Reason = 0;
  Bytes pad = Bytes(7);
  Port Desc;
  uint16_t Len() const override { return static_cast<uint16_t>(16 + size_t(Desc.Len())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<PortStatus> NewPortStatus();

// ---- port modification ----

class PortModPropEthernet : public util::Message {
 public:
  PropHeader Header;
  uint32_t Advertise = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PortModPropOptical : public util::Message {
 public:
  PropHeader Header;
  uint32_t Configure = 0;
  uint32_t FreqLmda = 0;
  uint32_t FlOffset = 0;
  uint32_t GridSpan = 0;
  uint32_t TxPwr = 0;
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PortMod : public util::Message {
 public:
  common::Header Header;
  uint32_t PortNo = 0;
  Bytes pad = Bytes(4);
  Bytes HWAddr = Bytes(6);
  Bytes pad2 = Bytes(2);
  uint32_t Config = 0;
  uint32_t Mask = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<PortMod> NewPortMod(uint64_t port_no);

}  // namespace corvane::quarnel::openflow15
