/*
 * Encodes and decodes Ethernet frames with at most one 802.1Q tag, and the ARP, IPv4, ICMP and UDP
 * records inside them, in network byte order. Decoding works top down: Ethernet reads its
 * addresses and Ethertype, reads a tag at 0x8100, and picks the next record by Ethertype. IPv4
 * then picks its payload by Protocol, and any value without a record becomes a raw Buffer.
 * Encoding works bottom up: each layer marshals its payload first, then sizes one buffer for
 * header plus payload and writes its fields at fixed offsets. Address slots go through PutFixed or
 * PutIPv4, which cut or pad an address to the slot's width rather than fail.
 */
#include "pkg/quarnel/protocol/ethernet.h"

#include <algorithm>
#include <cstring>

#include "pkg/quarnel/protocol/ipv6.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::protocol {

using namespace util;

bool IPv4Form(const Bytes& ip, uint8_t out[4]) {
  if (ip.size() == 4) {
    std::memcpy(out, ip.data(), 4);
    return true;
  }
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::memcmp(ip.data(), prefix, 12) == 0) {
    std::memcpy(out, ip.data() + 12, 4);
    return true;
  }
  return false;
}

bool IPv6Form(const Bytes& ip, uint8_t out[16]) {
  if (ip.size() == 16) {
    std::memcpy(out, ip.data(), 16);
    return true;
  }
  if (ip.size() == 4) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, ip.data(), 4);
    return true;
  }
  return false;
}

namespace {
// Writes an address into its fixed slot, cut or zero-filled to `width`.
void PutFixed(Bytes& b, size_t off, const Bytes& value, size_t width) {
  // An 8-byte value in a 6-byte slot keeps its first 6 bytes. A 4-byte value fills 4 of them and
  // leaves the last 2 as the buffer held them.
  PutBytes(b, off, ByteView(value).first(std::min(value.size(), width)));
}
// A protocol address whose length is not IPv4's (the packet's own
// ProtoLength) is written as held, so a decoded packet encodes back as it
// came.
void PutIPv4(Bytes& b, size_t off, const Bytes& ip, size_t width) {
  if (width != 4) {
    PutFixed(b, off, ip, width);
    return;
  }
  // Starts at zero because IPv4Form leaves the array alone for any address without an IPv4 form,
  // such as a non-mapped 16-byte one. Such an address is written as 0.0.0.0.
  uint8_t v4[4] = {0, 0, 0, 0};
  IPv4Form(ip, v4);
  PutBytes(b, off, ByteView(v4, std::min<size_t>(4, width)));
}
}  // namespace

Bytes VLAN::MarshalBinary() {
  Bytes b(4);
  Put16(b, 0, TPID);
  // PCP takes the top 3 bits, DEI the next bit and VID the low 12. PCP 5, DEI 0 and VID 100 give
  // 40960 + 100 = 0xa064, which UnmarshalBinary splits back the same way.
  Put16(b, 2, static_cast<uint16_t>(PCP * 8192 + DEI * 4096 + VID));
  return b;
}

void VLAN::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("The []byte is too short to unmarshal a full VLAN header.");
  TPID = Get16(data, 0);
  uint16_t word = Get16(data, 2);
  PCP = static_cast<uint8_t>(word >> 13);
  DEI = static_cast<uint8_t>((word >> 12) & 1);
  VID = word & 0x0fff;
}

uint16_t Ethernet::Len() const {
  // Uses the same test as MarshalBinary, so a VID of 0 means no tag. A 28-byte ARP payload gives
  // 14 + 28 = 42 bytes, or 46 with a tag.
  return static_cast<uint16_t>((VLANID.VID != 0 ? 18 : 14) + PayloadSize(Data));
}

Bytes Ethernet::MarshalBinary() {
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  size_t head = VLANID.VID != 0 ? 18 : 14;
  Bytes b(CheckLen16(head + payload.size(), "Ethernet frame"));
  PutFixed(b, 0, HWDst, 6);
  PutFixed(b, 6, HWSrc, 6);
  if (VLANID.VID != 0) PutBytes(b, 12, VLANID.MarshalBinary());
  // head - 2 is 12 for an untagged frame and 16 for a tagged one, right after the tag's four
  // bytes.
  Put16(b, head - 2, Ethertype);
  PutBytes(b, head, payload);
  return b;
}

void Ethernet::UnmarshalBinary(ByteView data) {
  if (data.size() < 14) Fail("The []byte is too short to unmarshal a full Ethernet message.");
  HWDst = GetBytes(data, 0, 6);
  HWSrc = GetBytes(data, 6, 6);
  Ethertype = Get16(data, 12);
  // Resets the tag so that a frame without one keeps no VID from an earlier decode into the same
  // record. A leftover VID would add a tag on re-encoding.
  VLANID = VLAN();
  size_t off = 14;
  if (Ethertype == kEtherTypeVLAN) {
    // The tag's TPID is the 0x8100 just read at byte 12. Ethertype is then replaced by the inner
    // value at byte 16.
    VLANID.UnmarshalBinary(data.subspan(12));
    if (data.size() < 18) Fail("The []byte is too short to unmarshal a full Ethernet message.");
    Ethertype = Get16(data, 16);
    off = 18;
  }
  // Only the Ethertype after any tag picks the payload. A second 0x8100 is not followed, so that
  // frame's payload becomes Buffer bytes.
  switch (Ethertype) {
    case kEtherTypeIPv4: Data = std::make_shared<IPv4>(); break;
    case kEtherTypeARP: Data = std::make_shared<ARP>(); break;
    case kEtherTypeIPv6: Data = std::make_shared<IPv6>(); break;
    default: Data = std::make_shared<Buffer>(); break;
  }
  Data->UnmarshalBinary(data.subspan(off));
}

Bytes ARP::MarshalBinary() {
  Bytes b(Len());
  Put16(b, 0, HWType);
  Put16(b, 2, ProtoType);
  Put8(b, 4, HWLength);
  Put8(b, 5, ProtoLength);
  Put16(b, 6, Operation);
  size_t off = 8;
  // Offsets follow from the stored lengths. With HWLength 6 and ProtoLength 4, the sender
  // addresses sit at 8 and 14 and the target addresses at 18 and 24, for 28 bytes in all.
  PutFixed(b, off, HWSrc, HWLength);
  off += HWLength;
  PutIPv4(b, off, IPSrc, ProtoLength);
  off += ProtoLength;
  PutFixed(b, off, HWDst, HWLength);
  off += HWLength;
  PutIPv4(b, off, IPDst, ProtoLength);
  return b;
}

void ARP::UnmarshalBinary(ByteView data) {
  const char* text = "The []byte is too short to unmarshal a full ARP message.";
  if (data.size() < 8) Fail(text);
  HWType = Get16(data, 0);
  ProtoType = Get16(data, 2);
  HWLength = data[4];
  ProtoLength = data[5];
  Operation = Get16(data, 6);
  size_t h = HWLength, p = ProtoLength;
  // Subtracting only after the 8-byte check keeps this from wrapping. Both address pairs must fit:
  // lengths 6 and 4 need 20 bytes after the header.
  if (data.size() - 8 < 2 * h + 2 * p) Fail(text);
  HWSrc = GetBytes(data, 8, h);
  IPSrc = GetBytes(data, 8 + h, p);
  HWDst = GetBytes(data, 8 + h + p, h);
  IPDst = GetBytes(data, 8 + 2 * h + p, p);
}

uint16_t IPv4::Len() const {
  // Matches MarshalBinary, which raises an IHL below 5 to 5, so a fresh record still counts a
  // 20-byte header.
  size_t ihl = std::max<uint8_t>(IHL, 5);
  return static_cast<uint16_t>(ihl * 4 + PayloadSize(Data));
}

Bytes IPv4::MarshalBinary() {
  if (IHL < 5) IHL = 5;
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  size_t head = size_t(IHL) * 4;
  Bytes b(CheckLen16(head + payload.size(), "IPv4 packet"));
  Put8(b, 0, static_cast<uint8_t>(Version * 16 + IHL));
  Put8(b, 1, static_cast<uint8_t>(DSCP * 4 + ECN));
  Put16(b, 2, Length);
  Put16(b, 4, Id);
  Put16(b, 6, static_cast<uint16_t>(Flags * 8192 + FragmentOffset));
  Put8(b, 8, TTL);
  Put8(b, 9, Protocol);
  Put16(b, 10, Checksum);
  PutIPv4(b, 12, NWSrc, 4);
  PutIPv4(b, 16, NWDst, 4);
  // Options that do not fit the header length are cut; a shortfall stays
  // zero.
  Bytes options(head - 20);
  PutBytes(options, 0, Options.Unread());
  PutBytes(b, 20, options);
  PutBytes(b, head, payload);
  return b;
}

void IPv4::UnmarshalBinary(ByteView data) {
  if (data.size() < 20) Fail("The []byte is too short to unmarshal a full IPv4 message.");
  Version = data[0] >> 4;
  IHL = data[0] & 0x0f;
  DSCP = data[1] >> 2;
  ECN = data[1] & 0x03;
  Length = Get16(data, 2);
  Id = Get16(data, 4);
  uint16_t word = Get16(data, 6);
  Flags = word >> 13;
  FragmentOffset = word & 0x1fff;
  TTL = data[8];
  Protocol = data[9];
  Checksum = Get16(data, 10);
  NWSrc = GetBytes(data, 12, 4);
  NWDst = GetBytes(data, 16, 4);
  // IHL 6 means a 24-byte header carrying 4 bytes of options, and the whole header must be inside
  // data. IHL is checked only after the fixed fields have been read.
  size_t head = size_t(IHL) * 4;
  if (IHL < 5) Fail("The IPv4 header length is below 5 words.");
  if (head > data.size()) Fail("The []byte is too short to unmarshal a full IPv4 message.");
  Options.UnmarshalBinary(data.subspan(20, head - 20));
  // The header length, not the Length field, marks where the payload starts, and the payload runs
  // to the end of data.
  switch (Protocol) {
    case kProtoICMP: Data = NewICMP(); break;
    case kProtoUDP: Data = NewUDP(); break;
    default: Data = std::make_shared<Buffer>(); break;
  }
  Data->UnmarshalBinary(data.subspan(head));
}

Bytes ICMP::MarshalBinary() {
  Bytes b(CheckLen16(4 + Data.size(), "ICMP message"));
  Put8(b, 0, Type);
  Put8(b, 1, Code);
  Put16(b, 2, Checksum);
  PutBytes(b, 4, Data);
  return b;
}

void ICMP::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("The []byte is too short to unmarshal a full ICMP message.");
  Type = data[0];
  Code = data[1];
  Checksum = Get16(data, 2);
  Data.assign(data.begin() + 4, data.end());
}

std::shared_ptr<ICMP> NewICMP() { return std::make_shared<ICMP>(); }

Bytes UDP::MarshalBinary() {
  Bytes b(CheckLen16(8 + Data.size(), "UDP datagram"));
  Put16(b, 0, PortSrc);
  Put16(b, 2, PortDst);
  Put16(b, 4, Length);
  Put16(b, 6, Checksum);
  PutBytes(b, 8, Data);
  return b;
}

void UDP::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) Fail("The []byte is too short to unmarshal a full UDP message.");
  PortSrc = Get16(data, 0);
  PortDst = Get16(data, 2);
  Length = Get16(data, 4);
  Checksum = Get16(data, 6);
  Data.assign(data.begin() + 8, data.end());
}

std::shared_ptr<UDP> NewUDP() { return std::make_shared<UDP>(); }

}  // namespace corvane::quarnel::protocol
