/*
 * Encodes and decodes IPv6 packets with their hop-by-hop, routing and fragment headers, plus the
 * ICMPv6 echo and listener messages; checksums and length fields are copied as stored.
 * IPv6::UnmarshalBinary follows the NextHeader chain through extension records until it meets a
 * value that is not an extension header. That value picks the payload, and for ICMPv6
 * NewICMPv6ByHeaderType picks the record from the message's first byte. IPv6::MarshalBinary sizes
 * its buffer from every held header plus the payload, then writes the headers in the order the
 * chain names them. MLD lists are sized by their stored counts, not by what the vectors hold.
 */
#include "pkg/quarnel/protocol/ipv6.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::protocol {

using namespace util;

namespace {
// Copies an address as held: its own bytes, at most `width`.
void PutAsHeld(Bytes& b, size_t off, const Bytes& addr, size_t width) {
  // Unlike PutForm16, this does not map a 4-byte address: it fills only the first 4 bytes of a
  // 16-byte slot.
  PutBytes(b, off, ByteView(addr).first(std::min(addr.size(), width)));
}
// The 16-byte form (IPv4-mapped for a 4-byte value); zero for other lengths.
void PutForm16(Bytes& b, size_t off, const Bytes& addr) {
  // Zero-initialised because IPv6Form leaves the array alone for other lengths, so a 6-byte value
  // writes 16 zero bytes.
  uint8_t v6[16] = {};
  IPv6Form(addr, v6);
  PutBytes(b, off, ByteView(v6, 16));
}
}  // namespace

// ---- extension headers ----

Bytes Option::MarshalBinary() {
  Bytes b(Len());
  Put8(b, 0, Type);
  Put8(b, 1, Length);
  // Length sets the size. Length 4 with 2 data bytes writes them and leaves 2 zero bytes, and data
  // beyond Length is cut.
  PutBytes(b, 2, ByteView(Data).first(std::min<size_t>(Data.size(), Length)));
  return b;
}

void Option::UnmarshalBinary(ByteView data) {
  const char* text = "The []byte is too short to unmarshal a full Option message.";
  if (data.size() < 2) Fail(text);
  Type = data[0];
  Length = data[1];
  if (data.size() < 2 + size_t(Length)) Fail(text);
  Data = GetBytes(data, 2, Length);
}

Bytes HopByHopHeader::MarshalBinary() {
  // HEL counts 8-byte units after the first, so HEL 0 gives 8 bytes with 6 left for options.
  // Options that fill less leave zero bytes at the end.
  Bytes b(Len());
  Put8(b, 0, NextHeader);
  Put8(b, 1, HEL);
  size_t off = 2;
  for (const auto& o : Options) {
    Bytes ob = o->MarshalBinary();
    // Options that do not fit the header are refused, not cut.
    if (off + ob.size() > b.size()) {
      Fail(fmt::format("hop-by-hop options take more than the header's {} bytes", b.size()));
    }
    off += PutBytes(b, off, ob);
  }
  return b;
}

void HopByHopHeader::UnmarshalBinary(ByteView data) {
  const char* text = "The []byte is too short to unmarshal a full HopByHopHeader message.";
  if (data.size() < 2) Fail(text);
  NextHeader = data[0];
  HEL = data[1];
  size_t length = (size_t(HEL) + 1) * 8;
  if (data.size() < length) Fail(text);
  size_t off = 2;
  // Each option moves off forward by its 2 + Length bytes, so the loop always ends.
  while (off < length) {
    auto o = std::make_shared<Option>();
    o->UnmarshalBinary(data.subspan(off));
    Options.push_back(o);
    off += o->Len();
  }
}

Bytes RoutingHeader::MarshalBinary() {
  Bytes b(Len());
  Put8(b, 0, NextHeader);
  Put8(b, 1, HEL);
  Put8(b, 2, RoutingType);
  Put8(b, 3, SegmentsLeft);
  // Without Data, the bytes after the fixed four stay zero.
  if (Data) PutBytes(b, 4, Data->Unread());
  return b;
}

void RoutingHeader::UnmarshalBinary(ByteView data) {
  const char* text = "The []byte is too short to unmarshal a full RoutingHeader message.";
  if (data.size() < 2) Fail(text);
  NextHeader = data[0];
  HEL = data[1];
  size_t length = (size_t(HEL) + 1) * 8;
  if (data.size() < length) Fail(text);
  RoutingType = data[2];
  SegmentsLeft = data[3];
  // The type-specific bytes after the fixed four are kept raw: 4 bytes for HEL 0, and 12 for HEL
  // 1.
  Data = NewBuffer(GetBytes(data, 4, length - 4));
}

Bytes FragmentHeader::MarshalBinary() {
  Bytes b(8);
  Put8(b, 0, NextHeader);
  Put8(b, 1, Reserved);
  // FragmentOffset fills the top 13 bits and MoreFragments the lowest bit, with the two bits
  // between them written as 0. Offset 185 with more fragments gives 185 * 8 + 1 = 0x05c9.
  Put16(b, 2, static_cast<uint16_t>((FragmentOffset << 3) | (MoreFragments ? 1 : 0)));
  Put32(b, 4, Identification);
  return b;
}

void FragmentHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) Fail("The []byte is too short to unmarshal a full FragmentHeader message.");
  NextHeader = data[0];
  Reserved = data[1];
  uint16_t word = Get16(data, 2);
  // 0x05c9 splits back into offset 185 and MoreFragments true. The two middle bits are dropped.
  FragmentOffset = word >> 3;
  MoreFragments = (word & 1) != 0;
  Identification = Get32(data, 4);
}

std::shared_ptr<HopByHopHeader> NewHopByHopHeader() { return std::make_shared<HopByHopHeader>(); }
std::shared_ptr<RoutingHeader> NewRoutingHeader() { return std::make_shared<protocol::RoutingHeader>(); }
std::shared_ptr<FragmentHeader> NewFragmentHeader() { return std::make_shared<protocol::FragmentHeader>(); }

// ---- IPv6 ----

uint16_t IPv6::Len() const {
  // Counts every held extension header whether or not the NextHeader chain names it, the same way
  // MarshalBinary sizes its buffer.
  size_t n = 40 + PayloadSize(Data);
  if (HbhHeader) n += HbhHeader->Len();
  if (RoutingHeader) n += RoutingHeader->Len();
  if (FragmentHeader) n += FragmentHeader->Len();
  return static_cast<uint16_t>(n);
}

Bytes IPv6::MarshalBinary() {
  size_t n = 40;
  if (HbhHeader) n += HbhHeader->Len();
  if (RoutingHeader) n += RoutingHeader->Len();
  if (FragmentHeader) n += FragmentHeader->Len();
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  n += payload.size();
  Bytes b(CheckLen16(n, "IPv6 packet"));
  // TrafficClass spans bytes 0 and 1. Version 6, TrafficClass 0xab and FlowLabel 0x12345 give the
  // first four bytes 0x6a, 0xb1, 0x23, 0x45.
  Put8(b, 0, static_cast<uint8_t>((Version << 4) | (TrafficClass >> 4)));
  Put8(b, 1, static_cast<uint8_t>((TrafficClass << 4) | ((FlowLabel >> 16) & 0x0f)));
  Put16(b, 2, static_cast<uint16_t>(FlowLabel));
  Put16(b, 4, Length);
  Put8(b, 6, NextHeader);
  Put8(b, 7, HopLimit);
  // Addresses are copied as held, not mapped, so a 4-byte NWSrc fills only the first 4 of its 16
  // bytes.
  PutAsHeld(b, 8, NWSrc, 16);
  PutAsHeld(b, 24, NWDst, 16);
  size_t off = 40;
  // The chain starts from the stored NextHeader, and a held header that the chain never names is
  // not written. The payload follows directly after the last header written.
  uint8_t kind = NextHeader;
  std::set<uint8_t> seen;
  // The chain decides what is written; a header it names twice or does not
  // hold ends it, so the walk always stops.
  while (true) {
    Message* h = nullptr;
    uint8_t next = 0;
    if (kind == kNextHopByHop && HbhHeader) {
      h = HbhHeader.get();
      next = HbhHeader->NextHeader;
    } else if (kind == kNextRouting && RoutingHeader) {
      h = RoutingHeader.get();
      next = RoutingHeader->NextHeader;
    } else if (kind == kNextFragment && FragmentHeader) {
      h = FragmentHeader.get();
      next = FragmentHeader->NextHeader;
    }
    if (!h || !seen.insert(kind).second) break;
    off += PutBytes(b, off, h->MarshalBinary());
    kind = next;
  }
  PutBytes(b, off, payload);
  return b;
}

void IPv6::UnmarshalBinary(ByteView data) {
  if (data.size() < 40) Fail("The []byte is too short to unmarshal a full IPv6 message.");
  Version = data[0] >> 4;
  // Reverses the split in MarshalBinary: 0x6a and 0xb1 give Version 6 and TrafficClass 0xab, and
  // FlowLabel is the low 20 bits of the first word.
  TrafficClass = static_cast<uint8_t>(((data[0] & 0x0f) << 4) | (data[1] >> 4));
  FlowLabel = Get32(data, 0) & 0xfffff;
  Length = Get16(data, 4);
  NextHeader = data[6];
  HopLimit = data[7];
  NWSrc = GetBytes(data, 8, 16);
  NWDst = GetBytes(data, 24, 16);
  size_t off = 40;
  uint8_t kind = NextHeader;
  // Each extension header replaces the record of its kind and moves off forward by its Len, at
  // least 8 bytes. The loop ends when a payload is chosen, or when a header finds too few bytes
  // and fails.
  MessagePtr payload;
  while (!payload) {
    ByteView rest = Tail(data, off);
    switch (kind) {
      case kNextHopByHop: {
        HbhHeader = NewHopByHopHeader();
        HbhHeader->UnmarshalBinary(rest);
        kind = HbhHeader->NextHeader;
        off += HbhHeader->Len();
        break;
      }
      case kNextRouting: {
        RoutingHeader = NewRoutingHeader();
        RoutingHeader->UnmarshalBinary(rest);
        kind = RoutingHeader->NextHeader;
        off += RoutingHeader->Len();
        break;
      }
      case kNextFragment: {
        FragmentHeader = NewFragmentHeader();
        FragmentHeader->UnmarshalBinary(rest);
        kind = FragmentHeader->NextHeader;
        off += FragmentHeader->Len();
        break;
      }
      case kProtoUDP: payload = NewUDP(); break;
      case kNextICMPv6:
        // No bytes left: nothing names a type, so the payload is empty raw
        // bytes rather than a read past the end.
        payload = rest.empty() ? std::make_shared<Buffer>() : NewICMPv6ByHeaderType(rest[0]);
        break;
      default: payload = std::make_shared<Buffer>(); break;
    }
  }
  Data = payload;
  // The payload is everything after the last extension header, not bounded by Length.
  Data->UnmarshalBinary(Tail(data, off));
}

// ---- ICMPv6 ----

void ICMPv6Header::Put(Bytes& b) const {
  // Writes the 4-byte start shared by the ICMPv6 records into a buffer that is already sized;
  // every caller makes b at least 8 bytes.
  Put8(b, 0, Type);
  Put8(b, 1, Code);
  Put16(b, 2, Checksum);
}

void ICMPv6Header::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("The []byte is too short to unmarshal a full ICMPv6Header message.");
  Type = data[0];
  Code = data[1];
  Checksum = Get16(data, 2);
}

uint16_t ICMPv6EchoReqRpl::Len() const { return static_cast<uint16_t>(8 + PayloadSize(Data)); }

Bytes ICMPv6EchoReqRpl::MarshalBinary() {
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  Bytes b(CheckLen16(8 + payload.size(), "ICMPv6 echo"));
  Header.Put(b);
  Put16(b, 4, Identifier);
  Put16(b, 6, SeqNum);
  PutBytes(b, 8, payload);
  return b;
}

void ICMPv6EchoReqRpl::UnmarshalBinary(ByteView data) {
  // Header checks for its 4 bytes first; the 8-byte check then covers the identifier and sequence
  // number.
  Header.UnmarshalBinary(data);
  if (data.size() < 8) Fail("The []byte is too short to unmarshal a full ICMPv6EchoReqRpl message.");
  Identifier = Get16(data, 4);
  SeqNum = Get16(data, 6);
  Data = NewBuffer(Bytes(data.begin() + 8, data.end()));
}

Bytes MLD::MarshalBinary() {
  // A fixed 24 bytes, in which bytes 6 and 7 stay zero.
  Bytes b(24);
  Header.Put(b);
  Put16(b, 4, MaxResponse);
  PutAsHeld(b, 8, MulticastAddress, 16);
  return b;
}

void MLD::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (data.size() < 24) Fail("The []byte is too short to unmarshal a full MLD message.");
  MaxResponse = Get16(data, 4);
  MulticastAddress = GetBytes(data, 8, 16);
}

// Version 2 adds 16 bytes for each counted source, so 2 sources give 28 + 32 = 60 bytes.
uint16_t MLDQuery::Len() const { return static_cast<uint16_t>(Version2 ? 28 + 16 * size_t(NumberOfSources) : 28); }

Bytes MLDQuery::MarshalBinary() {
  size_t n = 28;
  if (Version2) {
    // NumberOfSources sets the size. Holding fewer addresses leaves the remaining slots zero;
    // holding more fails.
    if (SourceAddresses.size() > NumberOfSources) {
      Fail(fmt::format("MLDQuery counts {} sources but holds {}", NumberOfSources, SourceAddresses.size()));
    }
    n += 16 * size_t(NumberOfSources);
  }
  Bytes b(CheckLen16(n, "MLD query"));
  Header.Put(b);
  Put16(b, 4, MaxResponse);
  PutAsHeld(b, 8, MulticastAddress, 16);
  if (Version2) {
    // The S flag sits at 0x08 above the 3-bit robustness value, so S set with robustness 2 gives
    // 0x0a.
    Put8(b, 24, static_cast<uint8_t>((SuppressRouterProcessing ? 0x08 : 0) | (RobustnessValue & 0x07)));
    Put8(b, 25, IntervalTime);
    Put16(b, 26, NumberOfSources);
    for (size_t i = 0; i < SourceAddresses.size(); ++i) PutForm16(b, 28 + 16 * i, SourceAddresses[i]);
  }
  return b;
}

void MLDQuery::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (data.size() < 28) Fail("The []byte is too short to unmarshal a full MLDQuery message.");
  MaxResponse = Get16(data, 4);
  MulticastAddress = GetBytes(data, 8, 16);
  // Every query of 28 bytes or more is a version 2 query: the general query
  // without sources that hosts send most is exactly 28 bytes, and reading it
  // as version 1 would drop its robustness and interval on re-encoding.
  Version2 = data.size() >= 28;
  if (!Version2) return;
  SuppressRouterProcessing = (data[24] & 0x08) != 0;
  RobustnessValue = data[24] & 0x07;
  IntervalTime = data[25];
  NumberOfSources = Get16(data, 26);
  // The count read from byte 26 must be backed by 16 bytes per source.
  if (data.size() < 28 + 16 * size_t(NumberOfSources)) {
    Fail("The []byte is too short to unmarshal a full MLDv2 Query message.");
  }
  for (size_t i = 0; i < NumberOfSources; ++i) SourceAddresses.push_back(GetBytes(data, 28 + 16 * i, 16));
}

uint16_t MLDv2Record::Len() const {
  // AuxDataLen counts 4-byte words, so 1 source and 2 auxiliary words give 20 + 16 + 8 = 44 bytes.
  return static_cast<uint16_t>(20 + 16 * size_t(NumberOfSources) + 4 * size_t(AuxDataLen));
}

Bytes MLDv2Record::MarshalBinary() {
  if (SourceAddresses.size() > NumberOfSources || AuxData.size() > AuxDataLen) {
    Fail("MLDv2Record holds more sources or auxiliary words than it counts");
  }
  Bytes b(CheckLen16(20 + 16 * size_t(NumberOfSources) + 4 * size_t(AuxDataLen), "MLDv2 record"));
  Put8(b, 0, Type);
  Put8(b, 1, AuxDataLen);
  Put16(b, 2, NumberOfSources);
  PutForm16(b, 4, MulticastAddress);
  size_t off = 20;
  for (const auto& s : SourceAddresses) {
    PutForm16(b, off, s);
    off += 16;
  }
  // The auxiliary words start after every counted source slot, not only the held ones, so any
  // missing sources stay as zero slots.
  off = 20 + 16 * size_t(NumberOfSources);
  for (uint32_t w : AuxData) {
    Put32(b, off, w);
    off += 4;
  }
  return b;
}

void MLDv2Record::UnmarshalBinary(ByteView data) {
  const char* text = "The []byte is too short to unmarshal a full MLDv2Record message.";
  // The first check covers the type and the two counts. The size those counts imply is checked
  // before any address is read.
  if (data.size() < 8) Fail(text);
  Type = data[0];
  AuxDataLen = data[1];
  NumberOfSources = Get16(data, 2);
  if (data.size() < 20 + 16 * size_t(NumberOfSources) + 4 * size_t(AuxDataLen)) Fail(text);
  MulticastAddress = GetBytes(data, 4, 16);
  size_t off = 20;
  for (size_t i = 0; i < NumberOfSources; ++i, off += 16) SourceAddresses.push_back(GetBytes(data, off, 16));
  for (size_t i = 0; i < AuxDataLen; ++i, off += 4) AuxData.push_back(Get32(data, off));
}

uint16_t MLDv2Report::Len() const {
  size_t n = 8;
  for (const auto& r : GroupRecords) n += r.Len();
  return static_cast<uint16_t>(n);
}

Bytes MLDv2Report::MarshalBinary() {
  std::vector<Bytes> parts;
  size_t n = 8;
  for (auto& r : GroupRecords) {
    parts.push_back(r.MarshalBinary());
    n += parts.back().size();
  }
  Bytes b(CheckLen16(n, "MLDv2 report"));
  Header.Put(b);
  // NumberOfRecords is written as stored while every held record is written, and bytes 4 and 5
  // stay zero.
  Put16(b, 6, NumberOfRecords);
  size_t off = 8;
  for (const auto& p : parts) off += PutBytes(b, off, p);
  return b;
}

void MLDv2Report::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  if (data.size() < 8) Fail("The []byte is too short to unmarshal a full MLDv2Report message.");
  NumberOfRecords = Get16(data, 6);
  size_t off = 8;
  // Each record's Len comes from the counts it has just read, so records are read back to back.
  for (size_t i = 0; i < NumberOfRecords; ++i) {
    MLDv2Record r;
    r.UnmarshalBinary(Tail(data, off));
    off += r.Len();
    GroupRecords.push_back(std::move(r));
  }
}

// Only the first byte picks the record; the Code byte plays no part.
MessagePtr NewICMPv6ByHeaderType(uint8_t type) {
  switch (type) {
    case 128:
    case 129: return std::make_shared<ICMPv6EchoReqRpl>();
    case 130: return std::make_shared<MLDQuery>();
    case 131:
    case 132: return std::make_shared<MLD>();
    case 143: return std::make_shared<MLDv2Report>();
    default: return std::make_shared<Buffer>();
  }
}

}  // namespace corvane::quarnel::protocol
