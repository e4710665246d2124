// The IPv6 layer of the packet records: the fixed header, hop-by-hop,
// routing and fragment extension headers, ICMPv6 echo and Multicast Listener
// Discovery. No checksum is computed or checked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/protocol/ethernet.h"

namespace corvane::quarnel::protocol {

// Next Header values. The first three are decoded as extension headers and written in chain order;
// 58 makes the payload an ICMPv6 record chosen by its first byte.
inline constexpr uint8_t kNextHopByHop = 0;
inline constexpr uint8_t kNextRouting = 43;
inline constexpr uint8_t kNextFragment = 44;
inline constexpr uint8_t kNextICMPv6 = 58;

// One hop-by-hop option: a type byte, then a length byte that counts only Data, then Data.
class Option : public util::Message {
 public:
  uint8_t Type = 0;
  uint8_t Length = 0;
  Bytes Data;
  uint16_t Len() const override { return static_cast<uint16_t>(2 + Length); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class HopByHopHeader : public util::Message {
 public:
  uint8_t NextHeader = 0;
  // Counts 8-byte units after the first 8, so HEL 1 gives a 16-byte header that all options must
  // fit into.
  uint8_t HEL = 0;
  std::vector<std::shared_ptr<Option>> Options;
  uint16_t Len() const override { return static_cast<uint16_t>((HEL + 1) * 8); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class RoutingHeader : public util::Message {
 public:
  uint8_t NextHeader = 0;
  uint8_t HEL = 0;
  uint8_t RoutingType = 0;
  uint8_t SegmentsLeft = 0;
  // The raw bytes after the header's four fixed bytes.
  std::shared_ptr<util::Buffer> Data;
  uint16_t Len() const override { return static_cast<uint16_t>((HEL + 1) * 8); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class FragmentHeader : public util::Message {
 public:
  uint8_t NextHeader = 0;
  uint8_t Reserved = 0;
  // Only the low 13 bits reach the wire.
  uint16_t FragmentOffset = 0;
  bool MoreFragments = false;
  uint32_t Identification = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

std::shared_ptr<HopByHopHeader> NewHopByHopHeader();
std::shared_ptr<RoutingHeader> NewRoutingHeader();
std::shared_ptr<FragmentHeader> NewFragmentHeader();

class IPv6 : public util::Message {
 public:
  uint8_t Version = 0;
  uint8_t TrafficClass = 0;
  uint32_t FlowLabel = 0;
  uint16_t Length = 0;
  // Both starts the extension chain and names the payload when no extension header follows.
  uint8_t NextHeader = 0;
  uint8_t HopLimit = 0;
  Bytes NWSrc;
  Bytes NWDst;
  // Holds at most one header of each kind. Their order on the wire comes from the NextHeader
  // fields, not from the order of these members.
  std::shared_ptr<protocol::HopByHopHeader> HbhHeader;
  std::shared_ptr<protocol::RoutingHeader> RoutingHeader;
  std::shared_ptr<protocol::FragmentHeader> FragmentHeader;
  MessagePtr Data;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The type, code and checksum that begin every ICMPv6 record here; it is a plain member, not a
// Message.
struct ICMPv6Header {
  uint8_t Type = 0;
  uint8_t Code = 0;
  uint16_t Checksum = 0;
  void Put(Bytes& b) const;
  void UnmarshalBinary(ByteView data);
};

class ICMPv6EchoReqRpl : public util::Message {
 public:
  ICMPv6Header Header;
  uint16_t Identifier = 0;
  uint16_t SeqNum = 0;
  MessagePtr Data;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MLD : public util::Message {
 public:
  ICMPv6Header Header;
  uint16_t MaxResponse = 0;
  uint16_t Reserved = 0;
  Bytes MulticastAddress;
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MLDQuery : public util::Message {
 public:
  ICMPv6Header Header;
  uint16_t MaxResponse = 0;
  uint16_t Reserved = 0;
  Bytes MulticastAddress;
  // When false, bytes 24 to 27 are written as zero and no sources follow. Decoding sets it for
  // every query it accepts.
  bool Version2 = false;
  uint8_t Reserved2 = 0;
  bool SuppressRouterProcessing = false;
  uint8_t RobustnessValue = 0;
  uint8_t IntervalTime = 0;
  // Counts the 16-byte source slots written; SourceAddresses may hold fewer, but not more.
  uint16_t NumberOfSources = 0;
  std::vector<Bytes> SourceAddresses;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MLDv2Record : public util::Message {
 public:
  uint8_t Type = 0;
  // Counts 4-byte auxiliary words, not bytes.
  uint8_t AuxDataLen = 0;
  uint16_t NumberOfSources = 0;
  Bytes MulticastAddress;
  std::vector<Bytes> SourceAddresses;
  std::vector<uint32_t> AuxData;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MLDv2Report : public util::Message {
 public:
  ICMPv6Header Header;
  uint16_t Reserved2 = 0;
  // Decoding reads this many records. Encoding writes the stored value and also writes every held
  // record.
  uint16_t NumberOfRecords = 0;
  std::vector<MLDv2Record> GroupRecords;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// A new, empty message for an ICMPv6 type: echo, MLD query, report and done,
// version 2 report; a Buffer holding the whole message for any other type.
MessagePtr NewICMPv6ByHeaderType(uint8_t type);

}  // namespace corvane::quarnel::protocol
