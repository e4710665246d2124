// Packet records of the frames carried in packet-in messages: Ethernet with
// one optional 802.1Q tag, ARP, IPv4, ICMP and UDP. Lengths and checksums
// are written as stored and never computed; decoded records own copies of
// every address and payload.
#pragma once

#include <cstdint>
#include <memory>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::protocol {

using util::ByteView;
using util::Bytes;
using util::MessagePtr;

inline constexpr uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr uint16_t kEtherTypeARP = 0x0806;
inline constexpr uint16_t kEtherTypeVLAN = 0x8100;
inline constexpr uint16_t kEtherTypeIPv6 = 0x86dd;

inline constexpr uint8_t kProtoICMP = 1;
inline constexpr uint8_t kProtoUDP = 17;

class VLAN : public util::Message {
 public:
  uint16_t TPID = 0;
  uint8_t PCP = 0;  // 0-7
  uint8_t DEI = 0;  // 0-1
  uint16_t VID = 0;  // 0-4095
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class Ethernet : public util::Message {
 public:
  uint8_t Delimiter = 0;  // not on the wire
  Bytes HWDst;            // 6 bytes
  Bytes HWSrc;            // 6 bytes
  VLAN VLANID;            // on the wire exactly when VID is not 0
  uint16_t Ethertype = 0;
  MessagePtr Data;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class ARP : public util::Message {
 public:
  uint16_t HWType = 0;
  uint16_t ProtoType = 0;
  uint8_t HWLength = 0;
  uint8_t ProtoLength = 0;
  uint16_t Operation = 0;
  Bytes HWSrc;
  Bytes IPSrc;
  Bytes HWDst;
  Bytes IPDst;

  uint16_t Len() const override { return static_cast<uint16_t>(8 + 2 * HWLength + 2 * ProtoLength); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class IPv4 : public util::Message {
 public:
  uint8_t Version = 0;
  uint8_t IHL = 0;  // header length in 4-byte words; encoding raises it to 5
  uint8_t DSCP = 0;
  uint8_t ECN = 0;
  uint16_t Length = 0;
  uint16_t Id = 0;
  uint16_t Flags = 0;
  uint16_t FragmentOffset = 0;
  uint8_t TTL = 0;
  uint8_t Protocol = 0;
  uint16_t Checksum = 0;
  Bytes NWSrc;
  Bytes NWDst;
  util::Buffer Options;
  MessagePtr Data;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class ICMP : public util::Message {
 public:
  uint8_t Type = 0;
  uint8_t Code = 0;
  uint16_t Checksum = 0;
  Bytes Data;
  uint16_t Len() const override { return static_cast<uint16_t>(4 + Data.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<ICMP> NewICMP();

class UDP : public util::Message {
 public:
  uint16_t PortSrc = 0;
  uint16_t PortDst = 0;
  uint16_t Length = 0;
  uint16_t Checksum = 0;
  Bytes Data;
  uint16_t Len() const override { return static_cast<uint16_t>(8 + Data.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<UDP> NewUDP();

// The 4-byte IPv4 form of an address (a 4-byte value, or an IPv4-mapped
// 16-byte one); false when it has none.
bool IPv4Form(const Bytes& ip, uint8_t out[4]);
// The 16-byte form: as is, or IPv4-mapped; false for any other length.
bool IPv6Form(const Bytes& ip, uint8_t out[16]);

}  // namespace corvane::quarnel::protocol
