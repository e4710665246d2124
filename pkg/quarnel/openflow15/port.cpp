/*
 * Encodes and decodes the port and queue structures of OpenFlow 1.5: multipart selections, port
 * and queue statistics, queue and port descriptions, port status and port modification. Fixed
 * fields sit at fixed offsets, followed by a list of typed properties. The properties are encoded
 * with MarshalAll and decoded by WalkItems, which takes a lambda per structure that maps a
 * property type to an empty object, or to null for types it does not list. Each structure's Len is
 * its fixed size plus the sum of its properties' Len. The encoders write that total into the
 * structure's own length field, whose offset differs between structures, and the decoders pass
 * that offset to BodyOf.
 */
#include "pkg/quarnel/openflow15/port.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// The 8-byte selections: one or two 32-bit numbers.
Bytes Selection(uint32_t first, uint32_t second) {
  // Port selections send 0 in the second word, while the queue selection sends the queue id there.
  Bytes b(8);
  Put32(b, 0, first);
  Put32(b, 4, second);
  return b;
}
void NeedSelection(ByteView data, const char* name) {
  // Only the length is checked here; each decoder reads the words it needs from offsets 0 and 4.
  if (data.size() < 8) Fail(fmt::format("{} needs 8 bytes and has {}", name, data.size()));
}

// Encodes a body: fixed part of `fixed` bytes, then the properties; the
// caller fills the fixed fields into the returned bytes.
Bytes WithProperties(size_t fixed, std::vector<MessagePtr>& props, const char* name, uint16_t& length) {
  // The fixed part is left zero for the caller, with the properties after it. length receives the
  // total once CheckLen16 confirms it fits 16 bits. Example: port statistics with 16 bytes of
  // properties get 96.
  Bytes out(fixed);
  Bytes p = MarshalAll(props);
  out.insert(out.end(), p.begin(), p.end());
  length = CheckLen16(out.size(), name);
  return out;
}

// A structure's Len is its fixed size plus this sum, which lines up with what WithProperties
// produces.
size_t PropsLen(const std::vector<MessagePtr>& props) {
  size_t n = 0;
  for (const auto& p : props) n += p->Len();
  return n;
}

// Copies at most width bytes of addr. A shorter value leaves the rest of the field zero, and a
// longer one is cut.
void PutAddr(Bytes& b, size_t off, const Bytes& addr, size_t width) {
  PutBytes(b, off, ByteView(addr).first(std::min(addr.size(), width)));
}
}  // namespace

// ---- selections ----

Bytes PortMultipartRequst::MarshalBinary() { return Selection(PortNo, 0); }
void PortMultipartRequst::UnmarshalBinary(ByteView data) {
  NeedSelection(data, "port statistics selection");
  PortNo = Get32(data, 0);
}

Bytes PortMultipartRequest::MarshalBinary() { return Selection(PortNo, 0); }
void PortMultipartRequest::UnmarshalBinary(ByteView data) {
  NeedSelection(data, "port description selection");
  PortNo = Get32(data, 0);
}
std::shared_ptr<PortMultipartRequest> NewPortMultipartRequest(uint32_t port_no) {
  auto r = std::make_shared<PortMultipartRequest>();
  r->PortNo = port_no;
  return r;
}

Bytes QueueMultipartRequest::MarshalBinary() { return Selection(PortNo, QueueId); }
void QueueMultipartRequest::UnmarshalBinary(ByteView data) {
  NeedSelection(data, "queue selection");
  PortNo = Get32(data, 0);
  QueueId = Get32(data, 4);
}

// ---- port statistics ----

Bytes PortStatsPropEthernet::MarshalBinary() {
  // Four 64-bit counters follow at 8, 16, 24 and 32 in the 40-byte property.
  Bytes b = BeginProp(Header, 40);
  Put64(b, 8, RxFrameErr);
  Put64(b, 16, RxOverErr);
  Put64(b, 24, RxCrcErr);
  Put64(b, 32, Collisions);
  return b;
}
void PortStatsPropEthernet::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 40, "PortStatsPropEthernet");
  RxFrameErr = Get64(data, 8);
  RxOverErr = Get64(data, 16);
  RxCrcErr = Get64(data, 24);
  Collisions = Get64(data, 32);
}

Bytes PortStatsPropOptical::MarshalBinary() {
  // 44 bytes: seven 32-bit values from offset 8, then four 16-bit values from 36.
  Bytes b = BeginProp(Header, 44);
  Put32(b, 8, Flags);
  Put32(b, 12, TxFreqLmda);
  Put32(b, 16, TxOffset);
  Put32(b, 20, TxGridSpan);
  Put32(b, 24, RxFreqLmda);
  Put32(b, 28, RxOffset);
  Put32(b, 32, RxGridSpan);
  Put16(b, 36, TxPwr);
  Put16(b, 38, RxPwr);
  Put16(b, 40, BiasCurrent);
  Put16(b, 42, Temperature);
  return b;
}
void PortStatsPropOptical::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 44, "PortStatsPropOptical");
  Flags = Get32(data, 8);
  TxFreqLmda = Get32(data, 12);
  TxOffset = Get32(data, 16);
  TxGridSpan = Get32(data, 20);
  RxFreqLmda = Get32(data, 24);
  RxOffset = Get32(data, 28);
  RxGridSpan = Get32(data, 32);
  TxPwr = Get16(data, 36);
  RxPwr = Get16(data, 38);
  BiasCurrent = Get16(data, 40);
  Temperature = Get16(data, 42);
}

uint16_t PortStats::Len() const { return static_cast<uint16_t>(80 + PropsLen(Properties)); }

Bytes PortStats::MarshalBinary() {
  // Length is the fixed 80 plus the encoded properties. It is written at offset 0, the port number
  // at 4, and bytes 2 and 3 stay zero.
  Bytes b = WithProperties(80, Properties, "port statistics", Length);
  Put16(b, 0, Length);
  Put32(b, 4, PortNo);
  Put32(b, 8, DurationSec);
  Put32(b, 12, DurationNSec);
  size_t off = 16;
  // The eight counters fill offsets 16 to 79 in this order, the same order as the decoder's
  // pointer table.
  for (uint64_t v : {RxPackets, TxPackets, RxBytes, TxBytes, RxDropped, TxDropped, RxErrors, TxErrors}) {
    Put64(b, off, v);
    off += 8;
  }
  return b;
}

void PortStats::UnmarshalBinary(ByteView data) {
  // The length field is read from offset 0, where MarshalBinary writes it. The fixed part is 80
  // bytes, and properties are read from 80 up to that length.
  ByteView body = BodyOf(data, 0, 80, "PortStats", Length);
  PortNo = Get32(body, 4);
  DurationSec = Get32(body, 8);
  DurationNSec = Get32(body, 12);
  uint64_t* counters[] = {&RxPackets, &TxPackets, &RxBytes, &TxBytes, &RxDropped, &TxDropped, &RxErrors, &TxErrors};
  for (size_t i = 0; i < 8; ++i) *counters[i] = Get64(body, 16 + 8 * i);
  // Property types 0, 1 and 0xffff are recognised; any other type maps to null.
  WalkItems(body, 80, Properties, "Failed to unmarshal PortStats's Properties", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 0: return std::make_shared<PortStatsPropEthernet>();
      case 1: return std::make_shared<PortStatsPropOptical>();
      case 0xffff: return std::make_shared<PropExperimenter>();
      default: return nullptr;
    }
  });
}

// ---- queues ----

uint16_t QueueStats::Len() const { return static_cast<uint16_t>(48 + PropsLen(Properties)); }

Bytes QueueStats::MarshalBinary() {
  // Length goes at offset 0 and the port number at 8, so bytes 2 to 7 stay zero.
  Bytes b = WithProperties(48, Properties, "queue statistics", Length);
  Put16(b, 0, Length);
  Put32(b, 8, PortNo);
  Put32(b, 12, QueueId);
  Put64(b, 16, TxBytes);
  Put64(b, 24, TxPackets);
  Put64(b, 32, TxErrors);
  Put32(b, 40, DurationSec);
  Put32(b, 44, DurationNSec);
  return b;
}

void QueueStats::UnmarshalBinary(ByteView data) {
  ByteView body = BodyOf(data, 0, 48, "QueueStats", Length);
  PortNo = Get32(body, 8);
  QueueId = Get32(body, 12);
  TxBytes = Get64(body, 16);
  TxPackets = Get64(body, 24);
  TxErrors = Get64(body, 32);
  DurationSec = Get32(body, 40);
  DurationNSec = Get32(body, 44);
  // Only the 0xffff type is recognised among queue statistics properties.
  WalkItems(body, 48, Properties, "Failed to unmarshal QueueStats's Properties", [](uint16_t type) -> MessagePtr {
    return type == 0xffff ? std::make_shared<PropExperimenter>() : nullptr;
  });
}

Bytes QueueDescPropRate::MarshalBinary() {
  // Eight bytes: the rate as 16 bits at offset 4, with bytes 6 and 7 zero.
  Bytes b = BeginProp(Header, 8);
  Put16(b, 4, Rate);
  return b;
}
void QueueDescPropRate::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 8, "QueueDescPropRate");
  Rate = Get16(data, 4);
}

uint16_t QueueDesc::Len() const { return static_cast<uint16_t>(16 + PropsLen(Properties)); }

Bytes QueueDesc::MarshalBinary() {
  // Here the length field sits at offset 8, after the port and queue, which is why the decoder
  // passes 8 to BodyOf.
  Bytes b = WithProperties(16, Properties, "queue description", Length);
  Put32(b, 0, PortNo);
  Put32(b, 4, QueueId);
  Put16(b, 8, Length);
  return b;
}

void QueueDesc::UnmarshalBinary(ByteView data) {
  ByteView body = BodyOf(data, 8, 16, "QueueDesc", Length);
  PortNo = Get32(body, 0);
  QueueId = Get32(body, 4);
  WalkItems(body, 16, Properties, "Failed to unmarshal QueueDesc's Properties", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 1:
      // Types 1 and 2 share one class, and the type kept in its header tells them apart.
      case 2: return std::make_shared<QueueDescPropRate>();
      case 0xffff: return std::make_shared<PropExperimenter>();
      default: return nullptr;
    }
  });
}

// ---- port description ----

Bytes PortDescPropEthernet::MarshalBinary() {
  Bytes b = BeginProp(Header, 32);
  size_t off = 8;
  // Six 32-bit fields from offset 8 fill the 32-byte property.
  for (uint32_t v : {Curr, Advertised, Supported, Peer, CurrSpeed, MaxSpeed}) {
    Put32(b, off, v);
    off += 4;
  }
  return b;
}
void PortDescPropEthernet::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 32, "PortDescPropEthernet");
  uint32_t* fields[] = {&Curr, &Advertised, &Supported, &Peer, &CurrSpeed, &MaxSpeed};
  for (size_t i = 0; i < 6; ++i) *fields[i] = Get32(data, 8 + 4 * i);
}

Bytes PortDescPropOptical::MarshalBinary() {
  Bytes b = BeginProp(Header, 40);
  size_t off = 8;
  for (uint32_t v : {Supported, TxMinFreqLmda, TxMaxFreqLmda, TxGridFreqLmda, RxMinFreqLmda, RxMaxFreqLmda,
                     RxGridFreqLmda}) {
    Put32(b, off, v);
    off += 4;
  }
  Put16(b, 36, TxPwrMin);
  Put16(b, 38, TxPwrMax);
  return b;
}
void PortDescPropOptical::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 40, "PortDescPropOptical");
  uint32_t* fields[] = {&Supported,     &TxMinFreqLmda, &TxMaxFreqLmda, &TxGridFreqLmda,
                        &RxMinFreqLmda, &RxMaxFreqLmda, &RxGridFreqLmda};
  for (size_t i = 0; i < 7; ++i) *fields[i] = Get32(data, 8 + 4 * i);
  TxPwrMin = Get16(data, 36);
  TxPwrMax = Get16(data, 38);
}

Bytes PortDescPropWords::MarshalBinary() {
  const auto& words = Words();
  // The buffer is sized by Len, but the header length counts only the 4-byte header plus 4 bytes
  // per word, so any extra bytes stay zero. Example: 3 words give Length 16.
  Bytes b(Len());
  Header.Length = CheckLen16(4 + 4 * words.size(), "port description property");
  PutBytes(b, 0, Header.MarshalBinary());
  for (size_t i = 0; i < words.size(); ++i) Put32(b, 4 + 4 * i, words[i]);
  return b;
}

void PortDescPropWords::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 4, "PortDescPropOxm");
  // The length must cover the header, be whole 32-bit words and, once padded to 8, fit in the
  // input. Example: Length 12 needs 16 bytes of input and yields two words.
  if (Header.Length < 4 || Header.Length % 4 != 0 || Pad8(Header.Length) > data.size()) {
    Fail(fmt::format("port description property of length {} does not fit the {} bytes given", Header.Length,
                     data.size()));
  }
  auto& words = Words();
  // Words are appended after any the object already holds.
  for (size_t off = 4; off < Header.Length; off += 4) words.push_back(Get32(data, off));
}

uint16_t Port::Len() const { return static_cast<uint16_t>(40 + PropsLen(Properties)); }

Bytes Port::MarshalBinary() {
  // Port number at 0 and length at 4, address at 8 and name at 16. Bytes 6, 7, 14 and 15 stay
  // zero.
  Bytes b = WithProperties(40, Properties, "port description", Length);
  Put32(b, 0, PortNo);
  Put16(b, 4, Length);
  PutAddr(b, 8, HWAddr, 6);
  PutAddr(b, 16, Name, 16);
  Put32(b, 32, Config);
  Put32(b, 36, State);
  return b;
}

void Port::UnmarshalBinary(ByteView data) {
  // The length is read from offset 4, where MarshalBinary writes it, and properties start after
  // the 40 fixed bytes.
  ByteView body = BodyOf(data, 4, 40, "Port", Length);
  PortNo = Get32(body, 0);
  HWAddr = GetBytes(body, 8, 6);
  // Name keeps all 16 bytes, including any zero padding.
  Name = GetBytes(body, 16, 16);
  Config = Get32(body, 32);
  State = Get32(body, 36);
  WalkItems(body, 40, Properties, "Failed to unmarshal Port's Properties", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 0: return std::make_shared<PortDescPropEthernet>();
      case 1: return std::make_shared<PortDescPropOptical>();
      case 2:
      case 3: return std::make_shared<PortDescPropOxm>();
      case 4: return std::make_shared<PortDescPropRecirculate>();
      case 0xffff: return std::make_shared<PropExperimenter>();
      default: return nullptr;
    }
  });
}

Port NewPort(uint32_t port_no) {
  Port p;
  p.PortNo = port_no;
  return p;
}

Bytes PortStatus::MarshalBinary() {
  Bytes desc = Desc.MarshalBinary();
  // Header, reason at 8 and seven pad bytes, then the port description from offset 16.
  Bytes b(16 + desc.size());
  Header.Length = CheckLen16(b.size(), "port status");
  PutBytes(b, 0, Header.MarshalBinary());
  Put8(b, 8, Reason);
  PutBytes(b, 9, ByteView(pad).first(std::min<size_t>(pad.size(), 7)));
  PutBytes(b, 16, desc);
  return b;
}

void PortStatus::UnmarshalBinary(ByteView data) {
  // The minimum is the 16-byte status part plus a 40-byte port with no properties.
  ByteView msg = MessageOf(Header, data, 16 + 40, "PortStatus");
  Reason = Get8(msg, 8);
  pad = GetBytes(msg, 9, 7);
  Desc = NewPort(0);
  try {
    Desc.UnmarshalBinary(msg.subspan(16));
    // The description fills the message: nothing may trail it unread.
    if (16 + size_t(Desc.Len()) != msg.size()) {
      Fail(fmt::format("port description of {} bytes does not fill the {} bytes after the port status header",
                       Desc.Len(), msg.size() - 16));
    }
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal PortStatus's Desc", e.Message(), msg.subspan(16));
    throw;
  }
}

std::shared_ptr<PortStatus> NewPortStatus() {
  auto p = std::make_shared<PortStatus>();
  p->Header = NewHeaderOfType(kTypePortStatus);
  return p;
}

// ---- port modification ----

Bytes PortModPropEthernet::MarshalBinary() {
  Bytes b = BeginProp(Header, 8);
  // Eight bytes, with the advertised mask at offset 4.
  Put32(b, 4, Advertise);
  return b;
}
void PortModPropEthernet::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 8, "PortModPropEthernet");
  Advertise = Get32(data, 4);
}

Bytes PortModPropOptical::MarshalBinary() {
  Bytes b = BeginProp(Header, 24);
  size_t off = 4;
  // Five 32-bit fields from offset 4 make up the 24-byte property.
  for (uint32_t v : {Configure, FreqLmda, FlOffset, GridSpan, TxPwr}) {
    Put32(b, off, v);
    off += 4;
  }
  return b;
}
void PortModPropOptical::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 24, "PortModPropOptical");
  uint32_t* fields[] = {&Configure, &FreqLmda, &FlOffset, &GridSpan, &TxPwr};
  for (size_t i = 0; i < 5; ++i) *fields[i] = Get32(data, 4 + 4 * i);
}

uint16_t PortMod::Len() const { return static_cast<uint16_t>(32 + PropsLen(Properties)); }

Bytes PortMod::MarshalBinary() {
  // The fixed 32 bytes come first and the properties after them, so the length covers both.
  Bytes b(32);
  Bytes props = MarshalAll(Properties);
  b.insert(b.end(), props.begin(), props.end());
  Header.Length = CheckLen16(b.size(), "port modification");
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 8, PortNo);
  // Each pad field is written at most to its width: 4 bytes at 12 and 2 at 22, around the 6-byte
  // address at 16.
  PutAddr(b, 12, pad, 4);
  PutAddr(b, 16, HWAddr, 6);
  PutAddr(b, 22, pad2, 2);
  Put32(b, 24, Config);
  Put32(b, 28, Mask);
  return b;
}

void PortMod::UnmarshalBinary(ByteView data) {
  ByteView msg = MessageOf(Header, data, 32, "PortMod");
  PortNo = Get32(msg, 8);
  pad = GetBytes(msg, 12, 4);
  HWAddr = GetBytes(msg, 16, 6);
  pad2 = GetBytes(msg, 22, 2);
  Config = Get32(msg, 24);
  Mask = Get32(msg, 28);
  // Properties are walked from offset 32 within the message bytes MessageOf returns.
  WalkItems(msg, 32, Properties, "Failed to unmarshal PortMod's Properties", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 0: return std::make_shared<PortModPropEthernet>();
      case 1: return std::make_shared<PortModPropOptical>();
      case 0xffff: return std::make_shared<PropExperimenter>();
      default: return nullptr;
    }
  });
}

std::shared_ptr<PortMod> NewPortMod(uint64_t port_no) {
  auto p = std::make_shared<PortMod>();
  p->Header = NewHeaderOfType(kTypePortMod);
  // The 64-bit argument is narrowed to the 32-bit port field.
  p->PortNo = static_cast<uint32_t>(port_no);
  return p;
}

}  // namespace corvane::quarnel::openflow15
