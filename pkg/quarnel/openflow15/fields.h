// The value records of the match fields, and the constructors of the match
// fields that the system sets directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pkg/quarnel/openflow15/match.h"

namespace corvane::quarnel::openflow15 {

// A hardware address (normally 6 bytes) and an IP address (4 or 16 bytes)
// are held as byte strings.
using HardwareAddr = Bytes;
using IPAddr = Bytes;

// The 4-byte form of an IPv4 address: the address itself, or the last four
// bytes of an IPv4-mapped IPv6 address; nothing for any other value.
std::optional<std::array<uint8_t, 4>> To4(const IPAddr& ip);
// The 16-byte form: a 16-byte value as is, a 4-byte one IPv4-mapped.
std::optional<std::array<uint8_t, 16>> To16(const IPAddr& ip);

// An integer value record: the field's value big-endian in Width bytes.
#define QUARNEL_UINT_FIELD(Name, Member, T, Width)                         \
  class Name : public Message {                                            \
   public:                                                                 \
    T Member = 0;                                                          \
    Name() = default;                                                      \
    explicit Name(T v) : Member(v) {}                                      \
    uint16_t Len() const override { return Width; }                        \
    Bytes MarshalBinary() override;                                        \
    void UnmarshalBinary(ByteView data) override;                          \
  };

QUARNEL_UINT_FIELD(InPortField, InPort, uint32_t, 4)
QUARNEL_UINT_FIELD(InPhyPortField, InPhyPort, uint32_t, 4)
QUARNEL_UINT_FIELD(MetadataField, Metadata, uint64_t, 8)
QUARNEL_UINT_FIELD(EthTypeField, EthType, uint16_t, 2)
QUARNEL_UINT_FIELD(VlanIdField, VlanId, uint16_t, 2)
QUARNEL_UINT_FIELD(VlanTciField, VlanTci, uint16_t, 2)
QUARNEL_UINT_FIELD(VlanPcpField, VlanPcp, uint8_t, 1)
QUARNEL_UINT_FIELD(IpDscpField, Dscp, uint8_t, 1)
QUARNEL_UINT_FIELD(IpEcnField, IpEcn, uint8_t, 1)
QUARNEL_UINT_FIELD(IpTosField, IpTos, uint8_t, 1)
QUARNEL_UINT_FIELD(IpProtoField, Protocol, uint8_t, 1)
QUARNEL_UINT_FIELD(IpFragField, Value, uint8_t, 1)
QUARNEL_UINT_FIELD(TtlField, Ttl, uint8_t, 1)
QUARNEL_UINT_FIELD(PortField, Port, uint16_t, 2)
QUARNEL_UINT_FIELD(TcpFlagsField, TcpFlags, uint16_t, 2)
QUARNEL_UINT_FIELD(IcmpTypeField, Type, uint8_t, 1)
QUARNEL_UINT_FIELD(IcmpCodeField, Code, uint8_t, 1)
QUARNEL_UINT_FIELD(ArpOperField, ArpOper, uint16_t, 2)
QUARNEL_UINT_FIELD(Ipv6FLabelField, FLabel, uint32_t, 4)
QUARNEL_UINT_FIELD(Ipv6ExtHdrField, Ipv6ExtHdr, uint16_t, 2)
QUARNEL_UINT_FIELD(MplsLabelField, MplsLabel, uint32_t, 4)
QUARNEL_UINT_FIELD(MplsTcField, MplsTc, uint8_t, 1)
QUARNEL_UINT_FIELD(MplsBosField, MplsBos, uint8_t, 1)
QUARNEL_UINT_FIELD(PbbIsidField, PbbIsid, uint32_t, 3)
QUARNEL_UINT_FIELD(PbbUcaField, PbbUca, uint8_t, 1)
QUARNEL_UINT_FIELD(TunnelIdField, TunnelId, uint64_t, 8)
QUARNEL_UINT_FIELD(VniField, Vni, uint32_t, 4)
QUARNEL_UINT_FIELD(ActsetOutputField, OutputPort, uint32_t, 4)
QUARNEL_UINT_FIELD(CtStateField, State, uint32_t, 4)
QUARNEL_UINT_FIELD(CtZoneField, Zone, uint16_t, 2)
QUARNEL_UINT_FIELD(CtMarkField, Mark, uint32_t, 4)
QUARNEL_UINT_FIELD(DpHashField, Hash, uint32_t, 4)
QUARNEL_UINT_FIELD(RecircIDField, ID, uint32_t, 4)
QUARNEL_UINT_FIELD(ConjIDField, ID, uint32_t, 4)
// The Nicira match values of plain width.
QUARNEL_UINT_FIELD(Uint8Message, Data, uint8_t, 1)
QUARNEL_UINT_FIELD(Uint16Message, Data, uint16_t, 2)
QUARNEL_UINT_FIELD(Uint32Message, Data, uint32_t, 4)
#undef QUARNEL_UINT_FIELD

class PacketTypeField : public Message {
 public:
  uint16_t Namespace = 0;
  uint16_t NsType = 0;
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Hardware address records: 6 bytes on the wire.
class EthAddrField : public Message {
 public:
  HardwareAddr Addr;
  EthAddrField() = default;
  explicit EthAddrField(HardwareAddr a) : Addr(std::move(a)) {}
  uint16_t Len() const override { return 6; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;  // as many as there are
};
class EthDstField : public EthAddrField {
 public:
  using EthAddrField::EthAddrField;
};
class EthSrcField : public EthAddrField {
 public:
  using EthAddrField::EthAddrField;
};
class ArpXHaField : public EthAddrField {
 public:
  using EthAddrField::EthAddrField;
  void UnmarshalBinary(ByteView data) override;  // needs 6 bytes
};

// IPv4 address records: the 4-byte form on the wire.
class Ipv4AddrField : public Message {
 public:
  IPAddr Addr;
  Ipv4AddrField() = default;
  explicit Ipv4AddrField(IPAddr a) : Addr(std::move(a)) {}
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class Ipv4SrcField : public Ipv4AddrField {
 public:
  using Ipv4AddrField::Ipv4AddrField;
};
class Ipv4DstField : public Ipv4AddrField {
 public:
  using Ipv4AddrField::Ipv4AddrField;
};
class TunnelIpv4SrcField : public Ipv4AddrField {
 public:
  using Ipv4AddrField::Ipv4AddrField;
};
class TunnelIpv4DstField : public Ipv4AddrField {
 public:
  using Ipv4AddrField::Ipv4AddrField;
};
class ArpXPaField : public Ipv4AddrField {
 public:
  using Ipv4AddrField::Ipv4AddrField;
};

// IPv6 address records: the stored bytes as they are, 16 on the wire.
class Ipv6AddrField : public Message {
 public:
  IPAddr Addr;
  Ipv6AddrField() = default;
  explicit Ipv6AddrField(IPAddr a) : Addr(std::move(a)) {}
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;  // as many as there are
};
class Ipv6SrcField : public Ipv6AddrField {
 public:
  using Ipv6AddrField::Ipv6AddrField;
};
class Ipv6DstField : public Ipv6AddrField {
 public:
  using Ipv6AddrField::Ipv6AddrField;
};

// The raw value of a field of a foreign experimenter.
class ExperimenterDataField : public Message {
 public:
  Bytes Data;
  uint16_t Len() const override { return static_cast<uint16_t>(Data.size()); }
  Bytes MarshalBinary() override { return Data; }
  void UnmarshalBinary(ByteView data) override { Data.assign(data.begin(), data.end()); }
};

// A byte-string value of a set length (tunnel metadata, 128-bit and packet
// registers).
class ByteArrayField : public Message {
 public:
  Bytes Data;
  uint8_t Length = 0;
  uint16_t Len() const override { return Length; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The 16-byte connection-tracking label.
class CTLabel : public Message {
 public:
  std::array<uint8_t, 16> Data{};
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override { return Bytes(Data.begin(), Data.end()); }
  void UnmarshalBinary(ByteView data) override;  // never fails
};

std::shared_ptr<PortField> NewPortField(uint16_t port);

// Match field constructors. A mask argument, where there is one, is
// optional: without it the field has no mask.
MatchField NewInPortField(uint32_t port);
MatchField NewMetadataField(uint64_t metadata, std::optional<uint64_t> mask = std::nullopt);
MatchField NewEthDstField(const HardwareAddr& addr, const std::optional<HardwareAddr>& mask = std::nullopt);
MatchField NewEthSrcField(const HardwareAddr& addr, const std::optional<HardwareAddr>& mask = std::nullopt);
MatchField NewEthTypeField(uint16_t ethertype);
MatchField NewVlanIdField(uint16_t vlan_id, std::optional<uint16_t> mask = std::nullopt);
MatchField NewIpDscpField(uint8_t dscp, std::optional<uint8_t> mask = std::nullopt);
MatchField NewIpProtoField(uint8_t protocol);
MatchField NewIpv4SrcField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewIpv4DstField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewTcpSrcField(uint16_t port);
MatchField NewTcpDstField(uint16_t port);
MatchField NewUdpSrcField(uint16_t port);
MatchField NewUdpDstField(uint16_t port);
MatchField NewSctpSrcField(uint16_t port);
MatchField NewSctpDstField(uint16_t port);
MatchField NewArpOperField(uint16_t op);
MatchField NewArpSpaField(const IPAddr& addr);
MatchField NewArpTpaField(const IPAddr& addr);
MatchField NewArpShaField(const HardwareAddr& addr);
MatchField NewArpThaField(const HardwareAddr& addr);
MatchField NewIpv6SrcField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewIpv6DstField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewTcpFlagsField(uint16_t flags, std::optional<uint16_t> mask = std::nullopt);
MatchField NewActsetOutputField(uint32_t port);
MatchField NewVlanTciField(uint16_t tci, std::optional<uint16_t> mask = std::nullopt);
MatchField NewTunnelIdField(uint64_t tunnel_id);
MatchField NewTunnelIpv4DstField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewTunnelIpv6DstField(const IPAddr& addr, const std::optional<IPAddr>& mask = std::nullopt);
MatchField NewVniField(uint32_t vni, std::optional<uint32_t> mask = std::nullopt);

}  // namespace corvane::quarnel::openflow15
