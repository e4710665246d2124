/*
 * Implements the value records of match fields (integers, hardware and IP addresses, set-length
 * byte strings and the connection-tracking label) and the constructors that build a MatchField
 * from a class, field number, value and optional mask. Integer records are generated by a macro
 * over one big-endian encoder and decoder that share a width. Address records convert between
 * stored byte strings and fixed wire widths: IPv4 values go through To4, while hardware and IPv6
 * values are copied and zero-filled. The constructors choose the record type for each field and
 * set the field's Length from the value's width, plus the mask's width when a mask is given.
 */
#include "pkg/quarnel/openflow15/fields.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

std::optional<std::array<uint8_t, 4>> To4(const IPAddr& ip) {
  std::array<uint8_t, 4> out{};
  if (ip.size() == 4) {
    std::copy_n(ip.begin(), 4, out.begin());
    return out;
  }
  if (ip.size() == 16) {
    for (int i = 0; i < 10; ++i)
      if (ip[i] != 0) return std::nullopt;
    if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
    std::copy_n(ip.begin() + 12, 4, out.begin());
    return out;
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, 16>> To16(const IPAddr& ip) {
  std::array<uint8_t, 16> out{};
  if (ip.size() == 16) {
    std::copy_n(ip.begin(), 16, out.begin());
    return out;
  }
  if (ip.size() == 4) {
    out[10] = out[11] = 0xff;
    std::copy_n(ip.begin(), 4, out.begin() + 12);
    return out;
  }
  return std::nullopt;
}

namespace {
// Writes the low width bytes of v, most significant first: 0x123456 in 3 bytes gives 12 34 56, and
// bits above width bytes are not written.
Bytes EncodeUint(uint64_t v, int width) {
  Bytes b(width);
  for (int i = 0; i < width; ++i) b[i] = uint8_t(v >> (8 * (width - 1 - i)));
  return b;
}
// Fails with the caller's text when fewer than width bytes are given; bytes past width are
// ignored, so 00 00 00 05 ff read with width 4 gives 5.
uint64_t DecodeUint(ByteView data, int width, const char* error_text) {
  if (data.size() < size_t(width)) Fail(error_text);
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | data[i];
  return v;
}
}  // namespace

// Defines both methods of one integer record; the width here must match the width its class's Len
// reports, or the record would write a different size than it declares.
#define QUARNEL_UINT_IMPL(Name, Member, Width, ErrorText)                                                  \
  Bytes Name::MarshalBinary() { return EncodeUint(Member, Width); }                                        \
  void Name::UnmarshalBinary(ByteView data) {                                                              \
    Member = static_cast<decltype(Member)>(DecodeUint(data, Width, ErrorText));                            \
  }
// Both texts are raised for too few bytes only; each record keeps the text it is listed with
// below.
#define WRONG_SIZE(Name) "The byte array has wrong size to unmarshal " #Name " message"
#define TOO_SHORT(Name) "the []byte is too short to unmarshal a full " #Name " message"

QUARNEL_UINT_IMPL(InPortField, InPort, 4, WRONG_SIZE(InPortField))
QUARNEL_UINT_IMPL(InPhyPortField, InPhyPort, 4, WRONG_SIZE(InPhyPortField))
QUARNEL_UINT_IMPL(MetadataField, Metadata, 8, WRONG_SIZE(MetadataField))
QUARNEL_UINT_IMPL(EthTypeField, EthType, 2, WRONG_SIZE(EthTypeField))
QUARNEL_UINT_IMPL(VlanIdField, VlanId, 2, WRONG_SIZE(VlanIdField))
QUARNEL_UINT_IMPL(VlanTciField, VlanTci, 2, TOO_SHORT(VlanTciField))
QUARNEL_UINT_IMPL(VlanPcpField, VlanPcp, 1, WRONG_SIZE(VlanPcpField))
QUARNEL_UINT_IMPL(IpDscpField, Dscp, 1, WRONG_SIZE(IpDscpField))
QUARNEL_UINT_IMPL(IpEcnField, IpEcn, 1, WRONG_SIZE(IpEcnField))
QUARNEL_UINT_IMPL(IpTosField, IpTos, 1, TOO_SHORT(IpTosField))
QUARNEL_UINT_IMPL(IpProtoField, Protocol, 1, WRONG_SIZE(IpProtoField))
QUARNEL_UINT_IMPL(IpFragField, Value, 1, WRONG_SIZE(IpFragField))
QUARNEL_UINT_IMPL(TtlField, Ttl, 1, TOO_SHORT(TtlField))
QUARNEL_UINT_IMPL(PortField, Port, 2, WRONG_SIZE(PortField))
QUARNEL_UINT_IMPL(TcpFlagsField, TcpFlags, 2, WRONG_SIZE(TcpFlagsField))
QUARNEL_UINT_IMPL(IcmpTypeField, Type, 1, WRONG_SIZE(IcmpTypeField))
QUARNEL_UINT_IMPL(IcmpCodeField, Code, 1, WRONG_SIZE(IcmpCodeField))
QUARNEL_UINT_IMPL(ArpOperField, ArpOper, 2, WRONG_SIZE(ArpOperField))
QUARNEL_UINT_IMPL(Ipv6FLabelField, FLabel, 4, WRONG_SIZE(Ipv6FLabelField))
QUARNEL_UINT_IMPL(Ipv6ExtHdrField, Ipv6ExtHdr, 2, WRONG_SIZE(Ipv6ExtHdrField))
QUARNEL_UINT_IMPL(MplsLabelField, MplsLabel, 4, WRONG_SIZE(MplsLabelField))
QUARNEL_UINT_IMPL(MplsTcField, MplsTc, 1, WRONG_SIZE(MplsTcField))
QUARNEL_UINT_IMPL(MplsBosField, MplsBos, 1, WRONG_SIZE(MplsBosField))
QUARNEL_UINT_IMPL(PbbIsidField, PbbIsid, 3, WRONG_SIZE(PbbIsidField))
QUARNEL_UINT_IMPL(PbbUcaField, PbbUca, 1, TOO_SHORT(PbbUcaField))
QUARNEL_UINT_IMPL(TunnelIdField, TunnelId, 8, WRONG_SIZE(TunnelIdField))
QUARNEL_UINT_IMPL(VniField, Vni, 4, WRONG_SIZE(VniField))
QUARNEL_UINT_IMPL(ActsetOutputField, OutputPort, 4, WRONG_SIZE(ActsetOutputField))
QUARNEL_UINT_IMPL(CtStateField, State, 4, WRONG_SIZE(CtStateField))
QUARNEL_UINT_IMPL(CtZoneField, Zone, 2, WRONG_SIZE(CtZoneField))
QUARNEL_UINT_IMPL(CtMarkField, Mark, 4, WRONG_SIZE(CtMarkField))
QUARNEL_UINT_IMPL(DpHashField, Hash, 4, WRONG_SIZE(DpHashField))
QUARNEL_UINT_IMPL(RecircIDField, ID, 4, WRONG_SIZE(RecircIDField))
QUARNEL_UINT_IMPL(ConjIDField, ID, 4, WRONG_SIZE(ConjIDField))
QUARNEL_UINT_IMPL(Uint8Message, Data, 1, "the []byte is too short to unmarshal a full Uint8Message")
QUARNEL_UINT_IMPL(Uint16Message, Data, 2, "the []byte is too short to unmarshal a full Uint16Message")
QUARNEL_UINT_IMPL(Uint32Message, Data, 4, "the []byte is too short to unmarshal a full Uint32Message")
#undef QUARNEL_UINT_IMPL

Bytes PacketTypeField::MarshalBinary() {
  // Namespace goes in bytes 0 and 1, and the type within that namespace in bytes 2 and 3.
  Bytes b(4);
  Put16(b, 0, Namespace);
  Put16(b, 2, NsType);
  return b;
}
void PacketTypeField::UnmarshalBinary(ByteView data) {
  Need(data, 4, WRONG_SIZE(PacketTypeField));
  Namespace = Get16(data, 0);
  NsType = Get16(data, 2);
}

Bytes EthAddrField::MarshalBinary() {
  Bytes b(6);
  PutBytes(b, 0, Addr);
  return b;
}
void EthAddrField::UnmarshalBinary(ByteView data) {
  // Never fails: up to 6 bytes are copied into a zeroed address, so 4 input bytes give those 4
  // followed by 2 zeros.
  Addr.assign(6, 0);
  std::copy_n(data.begin(), std::min<size_t>(6, data.size()), Addr.begin());
}
void ArpXHaField::UnmarshalBinary(ByteView data) {
  // Unlike the general hardware-address record, ARP hardware addresses require all 6 bytes.
  Need(data, 6, WRONG_SIZE(ArpXHaField));
  Addr.assign(data.begin(), data.begin() + 6);
}

Bytes Ipv4AddrField::MarshalBinary() {
  // Zeros in place of an address of the wrong family would be a different,
  // valid match on the switch.
  auto v4 = To4(Addr);
  // To4 accepts a 4-byte address or an IPv4-mapped 16-byte one; any other value, such as a 6-byte
  // one, fails with its bytes in hex.
  if (!v4) {
    std::string hex;
    for (uint8_t c : Addr) hex += fmt::format("{:02x}", c);
    Fail(fmt::format("an IPv4 field cannot hold the {}-byte address 0x{}", Addr.size(), hex));
  }
  return Bytes(v4->begin(), v4->end());
}
void Ipv4AddrField::UnmarshalBinary(ByteView data) {
  // The checking record's text serves every IPv4 record: the TLV decoder
  // hands over too few bytes only for a truncated match.
  Need(data, 4, WRONG_SIZE(ArpXPaField));
  // Only the first 4 bytes are kept, so the stored address always has the 4-byte form after
  // decoding.
  Addr.assign(data.begin(), data.begin() + 4);
}

Bytes Ipv6AddrField::MarshalBinary() {
  // No family conversion is applied here: the stored bytes go in at offset 0 of a zeroed 16-byte
  // buffer.
  Bytes b(16);
  PutBytes(b, 0, Addr);
  return b;
}
void Ipv6AddrField::UnmarshalBinary(ByteView data) {
  // Like the hardware-address record, never fails: up to 16 bytes are copied and the rest stay
  // zero.
  Addr.assign(16, 0);
  std::copy_n(data.begin(), std::min<size_t>(16, data.size()), Addr.begin());
}

Bytes ByteArrayField::MarshalBinary() {
  // Always writes exactly Length bytes: Data longer than Length is cut, and shorter Data is
  // zero-filled, so Length 4 with 2 bytes of Data gives those 2 and 2 zeros.
  Bytes b(Length);
  PutBytes(b, 0, ByteView(Data).first(std::min<size_t>(Data.size(), Length)));
  return b;
}
void ByteArrayField::UnmarshalBinary(ByteView data) {
  // Length is not read from the input, so it must be set before decoding; with the default 0
  // nothing is read.
  Need(data, Length, "The byte array has wrong size to unmarshal ByteArrayField message");
  Data.assign(data.begin(), data.begin() + Length);
}

void CTLabel::UnmarshalBinary(ByteView data) {
  // Reset first so that a short input leaves zeros, not an earlier label's bytes, in the tail.
  Data.fill(0);
  std::copy_n(data.begin(), std::min<size_t>(16, data.size()), Data.begin());
}

std::shared_ptr<PortField> NewPortField(uint16_t port) { return std::make_shared<PortField>(port); }

namespace {
template <typename Rec, typename V>
MatchField Make(uint16_t cls, uint8_t field, const V& value, const std::optional<V>& mask) {
  MatchField f;
  f.Class = cls;
  f.Field = field;
  f.Value = std::make_shared<Rec>(value);
  f.Length = static_cast<uint8_t>(f.Value->Len());
  if (mask) {
    f.HasMask = true;
    f.Mask = std::make_shared<Rec>(*mask);
    f.Length = static_cast<uint8_t>(f.Length + f.Mask->Len());
  }
  return f;
}
template <typename Rec, typename V>
MatchField Make(uint16_t cls, uint8_t field, const V& value) {
  // Calls the masked form with no mask, so HasMask stays false and Length is the value's width
  // alone.
  return Make<Rec, V>(cls, field, value, std::nullopt);
}
constexpr uint16_t kBasic = kOxmClassOpenflowBasic;
}  // namespace

MatchField NewInPortField(uint32_t port) { return Make<InPortField>(kBasic, 0, port); }
MatchField NewMetadataField(uint64_t metadata, std::optional<uint64_t> mask) {
  return Make<MetadataField>(kBasic, 2, metadata, mask);
}
MatchField NewEthDstField(const HardwareAddr& addr, const std::optional<HardwareAddr>& mask) {
  return Make<EthDstField>(kBasic, 3, addr, mask);
}
MatchField NewEthSrcField(const HardwareAddr& addr, const std::optional<HardwareAddr>& mask) {
  return Make<EthSrcField>(kBasic, 4, addr, mask);
}
MatchField NewEthTypeField(uint16_t ethertype) { return Make<EthTypeField>(kBasic, 5, ethertype); }
MatchField NewVlanIdField(uint16_t vlan_id, std::optional<uint16_t> mask) {
  // The VLAN-present bit goes into the value only; the mask is kept as given.
  return Make<VlanIdField, uint16_t>(kBasic, 6, uint16_t(vlan_id | 0x1000), mask);
}
MatchField NewIpDscpField(uint8_t dscp, std::optional<uint8_t> mask) {
  return Make<IpDscpField>(kBasic, 8, dscp, mask);
}
MatchField NewIpProtoField(uint8_t protocol) { return Make<IpProtoField>(kBasic, 10, protocol); }
MatchField NewIpv4SrcField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  return Make<Ipv4SrcField>(kBasic, 11, addr, mask);
}
MatchField NewIpv4DstField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  return Make<Ipv4DstField>(kBasic, 12, addr, mask);
}
MatchField NewTcpSrcField(uint16_t port) { return Make<PortField>(kBasic, 13, port); }
MatchField NewTcpDstField(uint16_t port) { return Make<PortField>(kBasic, 14, port); }
MatchField NewUdpSrcField(uint16_t port) { return Make<PortField>(kBasic, 15, port); }
MatchField NewUdpDstField(uint16_t port) { return Make<PortField>(kBasic, 16, port); }
MatchField NewSctpSrcField(uint16_t port) { return Make<PortField>(kBasic, 17, port); }
MatchField NewSctpDstField(uint16_t port) { return Make<PortField>(kBasic, 18, port); }
MatchField NewArpOperField(uint16_t op) { return Make<ArpOperField>(kBasic, 21, op); }
// Both ARP protocol-address fields share the IPv4 record, so their addresses go through To4 when
// encoded.
MatchField NewArpSpaField(const IPAddr& addr) { return Make<ArpXPaField>(kBasic, 22, addr); }
MatchField NewArpTpaField(const IPAddr& addr) { return Make<ArpXPaField>(kBasic, 23, addr); }
MatchField NewArpShaField(const HardwareAddr& addr) { return Make<ArpXHaField>(kBasic, 24, addr); }
MatchField NewArpThaField(const HardwareAddr& addr) { return Make<ArpXHaField>(kBasic, 25, addr); }
MatchField NewIpv6SrcField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  return Make<Ipv6SrcField>(kBasic, 26, addr, mask);
}
MatchField NewIpv6DstField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  return Make<Ipv6DstField>(kBasic, 27, addr, mask);
}
MatchField NewTcpFlagsField(uint16_t flags, std::optional<uint16_t> mask) {
  return Make<TcpFlagsField>(kBasic, 42, flags, mask);
}
MatchField NewActsetOutputField(uint32_t port) { return Make<ActsetOutputField>(kBasic, 43, port); }
MatchField NewVlanTciField(uint16_t tci, std::optional<uint16_t> mask) {
  // The TCI and the tunnel fields below use the Nicira classes rather than the basic one, each
  // with its own field number.
  return Make<VlanTciField>(kOxmClassNxm0, 4, tci, mask);
}
MatchField NewTunnelIdField(uint64_t tunnel_id) { return Make<TunnelIdField>(kOxmClassNxm1, 16, tunnel_id); }
MatchField NewTunnelIpv4DstField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  return Make<TunnelIpv4DstField>(kOxmClassNxm1, 32, addr, mask);
}
MatchField NewTunnelIpv6DstField(const IPAddr& addr, const std::optional<IPAddr>& mask) {
  // The IPv6 tunnel destination reuses the plain IPv6 destination record under class Nxm1, field
  // 110.
  return Make<Ipv6DstField>(kOxmClassNxm1, 110, addr, mask);
}
MatchField NewVniField(uint32_t vni, std::optional<uint32_t> mask) {
  // The VNI is a 4-byte integer record and may carry a 4-byte mask, giving a Length of 8.
  return Make<VniField>(kOxmClassNxm1, 126, vni, mask);
}

}  // namespace corvane::quarnel::openflow15
