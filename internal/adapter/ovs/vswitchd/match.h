// The engine's description of the match part of one OpenFlow flow, with its
// text form, its OpenFlow 1.5 encoding, normalisation and the conversion to
// and from the firewall API's match message.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/ovs/vswitchd/register.h"
#include "pkg/errors/error.h"
#include "pkg/net/ip.h"
#include "pkg/quarnel/openflow15/match.h"
#include "pkg/quarnel/openflow15/nx_match.h"

namespace openflow {
class Match;
}

namespace corvane::adapter::ovs::vswitchd {

// Match-field value carriers of the connection-tracking transport ports and
// IP protocol.
class PortField : public quarnel::util::Message {
 public:
  uint16_t Port = 0;
  PortField() = default;
  explicit PortField(uint16_t port) : Port(port) {}
  uint16_t Len() const override { return 2; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class ProtocolField : public quarnel::util::Message {
 public:
  uint8_t Protocol = 0;
  ProtocolField() = default;
  explicit ProtocolField(uint8_t protocol) : Protocol(protocol) {}
  uint16_t Len() const override { return 1; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// One cleared field and why.
struct Change {
  std::string Field;
  std::string Reason;
};
using Changes = std::vector<Change>;

// Reports that normalisation cleared fields; the match has been changed.
class NormalizeError : public errors::Error {
 public:
  NormalizeError(std::string before, std::string after, Changes changes);
  CORVANE_ERROR_CLONEABLE(NormalizeError)

  std::string Before;
  std::string After;
  Changes changes;
};

class FlowMatch;

// A reference to one field of a match found by its text key.
class FieldRef {
 public:
  FieldRef(FlowMatch* match, size_t index) : match_(match), index_(index) {}
  // Absent, zero or false.
  bool IsUnset() const;
  void Clear() const;

 private:
  FlowMatch* match_;
  size_t index_;
};

// Plain fields are absent when zero; optional fields may hold zero.
class FlowMatch {
 public:
  uint16_t Priority = 0x8000;
  uint32_t InputPort = 0;
  std::optional<net::HardwareAddr> MacDa;
  std::optional<net::HardwareAddr> MacDaMask;
  std::optional<net::HardwareAddr> MacSa;
  std::optional<net::HardwareAddr> MacSaMask;
  uint16_t Ethertype = 0;
  bool NonVlan = false;
  std::optional<uint16_t> VlanId;  // without the tag-present bit
  std::optional<uint16_t> VlanMask;
  std::optional<uint16_t> VlanTci;
  std::optional<uint16_t> VlanTciMask;
  uint16_t ArpOper = 0;
  std::optional<net::HardwareAddr> ArpSha;
  std::optional<net::HardwareAddr> ArpTha;
  std::optional<net::IP> ArpSpa;
  std::optional<net::IP> ArpTpa;
  std::optional<net::IP> IpSa;
  std::optional<net::IP> IpSaMask;
  std::optional<net::IP> IpDa;
  std::optional<net::IP> IpDaMask;
  std::optional<net::IP> Ipv6Sa;
  std::optional<net::IP> Ipv6SaMask;
  std::optional<net::IP> Ipv6Da;
  std::optional<net::IP> Ipv6DaMask;
  std::optional<net::IP> CtIpSa;
  std::optional<net::IP> CtIpSaMask;
  std::optional<net::IP> CtIpDa;
  std::optional<net::IP> CtIpDaMask;
  std::optional<net::IP> CtIpv6Sa;
  std::optional<net::IP> CtIpv6SaMask;
  std::optional<net::IP> CtIpv6Da;
  std::optional<net::IP> CtIpv6DaMask;
  uint8_t IpProto = 0;
  uint8_t CtIpProto = 0;
  uint8_t IpDscp = 0;
  uint16_t SrcPort = 0;
  std::optional<uint16_t> SrcPortMask;
  uint16_t DstPort = 0;
  std::optional<uint16_t> DstPortMask;
  uint16_t CtTpSrcPort = 0;
  uint16_t CtTpDstPort = 0;
  std::optional<uint8_t> Icmp4Code;
  std::optional<uint8_t> Icmp4Type;
  std::optional<uint8_t> Icmp6Code;
  std::optional<uint8_t> Icmp6Type;
  std::optional<net::IP> NdTarget;
  std::optional<net::IP> NdTargetMask;
  std::optional<net::HardwareAddr> NdSll;
  std::optional<net::HardwareAddr> NdTll;
  std::optional<uint8_t> IpTtl;
  std::optional<uint64_t> Metadata;
  std::optional<uint64_t> MetadataMask;
  std::optional<uint32_t> Vni;
  std::optional<uint32_t> VniMask;
  std::optional<uint64_t> TunnelId;
  std::optional<net::IP> TunnelDst;
  std::optional<uint16_t> TcpFlags;
  std::optional<uint16_t> TcpFlagsMask;
  std::optional<uint32_t> ConjunctionID;
  std::optional<of::CTStates> CtStates;

 private:
  // reg0..reg15; a mask of 0 means the register is not matched. The xreg
  // and xxreg views share this store.
  std::array<uint32_t, 16> regValue_{};
  std::array<uint32_t, 16> regMask_{};

 public:
  uint32_t CtMark = 0;
  std::optional<uint32_t> CtMarkMask;
  uint64_t CtLabelLo = 0;
  uint64_t CtLabelLoMask = 0;
  uint64_t CtLabelHi = 0;
  uint64_t CtLabelHiMask = 0;
  uint32_t ActsetOutput = 0;
  std::map<uint8_t, NXTunMetadata> TunMetadatas;
  uint32_t PktMark = 0;
  std::optional<uint32_t> PktMarkMask;

  // Non-VLAN frames only: clears the four VLAN fields.
  void setNonVlan();
  void SetVlanTci(uint16_t value) { VlanTci = value; }
  void SetVlanTciMask(uint16_t value) { VlanTciMask = value; }

  // The field whose descriptor under `descriptor_key` ("ovs-field" or
  // "ovs-field-mask") names `text_key`, in declaration order.
  std::optional<FieldRef> field(std::string_view descriptor_key, std::string_view text_key);

  // Register accessors; failures are thrown and leave the match unchanged.
  void AddNXRegister(const NxRegisterValue* value);
  void setNXRegister(const NxRegisterValue* value);
  std::optional<NxRegisterValue> NxRegister(uint8_t id) const;
  void AddXRegister(const XRegisterValue* value);
  std::optional<XRegisterValue> XRegister(uint8_t id) const;
  void AddXXRegister(const XXRegisterValue* value);
  std::optional<XXRegisterValue> XXRegister(uint8_t id) const;

  // The OpenFlow 1.5 match in the fixed field order; never fails.
  of::Match MarshalMessage() const;
  // Adds the conditions of a decoded match; throws at the first field it
  // cannot take, keeping the fields before it.
  void UnmarshalMessage(const of::Match& match);
  // Same priority and same encoded bytes. A null other is never equal.
  bool Equals(const FlowMatch* other) const;
  // An independent copy holding what the encoding carries.
  FlowMatch DeepCopy() const;

  // The text form ("tcp,nw_src=10.0.0.0/255.255.255.0,...").
  std::string String() const;
  // Reads a text form into this match; throws on the first bad item.
  void Parse(std::string_view text);

  // Clears fields whose prerequisites are missing. Returns the report when
  // it had to clear a set field (the match is changed in any case); callers
  // that refuse such a match throw it.
  std::optional<NormalizeError> Normalize();

  // The firewall API's match message.
  openflow::Match Proto() const;
  void FromProto(const openflow::Match* message);

  friend class FieldRef;
};

FlowMatch NewFlowMatch();

// Null-aware forms for callers that hold references.
bool Equals(const FlowMatch* a, const FlowMatch* b);
std::string String(const FlowMatch* match);

// Value readers of the text form; they throw errors::Error.
struct MaskedUint {
  uint64_t value = 0;
  std::optional<uint64_t> mask;
};
uint64_t parseUintAnyBase(std::string_view text, int bits);
MaskedUint parseUintAnyBaseMasked(std::string_view text, int bits);
struct MACWithMask {
  net::HardwareAddr addr;
  std::optional<net::HardwareAddr> mask;
};
MACWithMask parseMACWithMask(std::string_view text);
struct IPWithMask {
  net::IP addr;
  std::optional<net::IP> mask;
};
IPWithMask parseIPWithMaskFlexible(std::string_view text);

// The TCP flag bits of the API's flag list (FIN 0 .. CWR 7).
uint16_t tcpFlagsFromProto(const std::vector<int>& flags);

}  // namespace corvane::adapter::ovs::vswitchd
