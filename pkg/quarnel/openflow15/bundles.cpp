/*
 * Encodes and decodes the bundle control and bundle add messages and the bundle time property.
 * Both messages share one property walk that picks the record by the 16-bit type at each offset
 * and steps by its Len(). Bundle add first reads the carried message, bounded by that message's
 * own length field, and starts the walk right after it. Encoding sums the parts, stores the total
 * in the header's Length, then writes the fixed fields, the carried message and the properties
 * back to back. A failure inside a nested record is logged with the bytes from that record on,
 * then rethrown.
 */
#include "pkg/quarnel/openflow15/bundles.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// Seconds go at offset 0 and nanoseconds at offset 8; the last 4 of the 16 bytes stay zero.
Bytes OfpTime::MarshalBinary() const {
  Bytes b(16);
  Put64(b, 0, Seconds);
  Put32(b, 8, NanoSeconds);
  return b;
}

void OfpTime::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("OfpTime");
  Seconds = Get64(data, 0);
  NanoSeconds = Get32(data, 8);
}

// The length is forced to 24 before the header is written: 8 header bytes, then the 16-byte time
// at offset 8.
Bytes BundlePropTime::MarshalBinary() {
  Header.Length = 24;
  Bytes b(24);
  PutBytes(b, 0, Header.MarshalBinary());
  PutBytes(b, 8, SchedTime.MarshalBinary());
  return b;
}

void BundlePropTime::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // Only exactly 24 is accepted, matching the fixed Len() the property walk steps by; OfpTime
  // checks its own 16 bytes.
  if (Header.Length != 24) Fail(fmt::format("BundlePropTime has length {}, expected 24", Header.Length));
  try {
    SchedTime.UnmarshalBinary(Tail(data, 8));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal BundlePropTime's SchedTime", e.Message(), Tail(data, 8));
    throw;
  }
}

// Each property decodes from its offset to the end of msg, and the bound check afterwards rejects
// one whose Len() runs past msg. An unknown type throws before the try, so it is not logged. For
// example, a time property at offset 16 of a 40-byte message moves off to 40, and the loop ends.
void DecodeBundleProperties(ByteView msg, size_t start, const char* log_message, std::vector<MessagePtr>& out) {
  size_t off = start;
  while (off < msg.size()) {
    uint16_t type = Get16(msg, off);
    MessagePtr p;
    if (type == 1) {
      p = std::make_shared<BundlePropTime>();
    } else if (type == 0xffff) {
      p = std::make_shared<PropExperimenter>();
    } else {
      Fail("An unknown property type was received");
    }
    try {
      p->UnmarshalBinary(msg.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData(log_message, e.Message(), msg.subspan(off));
      throw;
    }
    if (off + p->Len() > msg.size()) Fail("bundle property runs past the message");
    out.push_back(p);
    off += p->Len();
  }
}

namespace {
Bytes MarshalAll(const std::vector<MessagePtr>& items) {
  Bytes out;
  for (const auto& i : items) {
    Bytes b = i->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}
// Sums Len() so the Len() methods need not encode anything.
size_t SumLen(const std::vector<MessagePtr>& items) {
  size_t n = 0;
  for (const auto& i : items) n += i->Len();
  return n;
}
}  // namespace

// The 16 fixed bytes are the 8-byte header, the 4-byte bundle id, the 2-byte type and the 2-byte
// flags.
uint16_t BundleCtrl::Len() const { return static_cast<uint16_t>(16 + SumLen(Properties)); }

// Properties are encoded first because the header carries the total length; CheckLen16 guards the
// conversion to 16 bits.
Bytes BundleCtrl::MarshalBinary() {
  Bytes props = MarshalAll(Properties);
  size_t n = 16 + props.size();
  Header.Length = CheckLen16(n, "bundle control");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 8, BundleId);
  Put16(b, 12, Type);
  Put16(b, 14, Flags);
  PutBytes(b, 16, props);
  return b;
}

void BundleCtrl::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // The length must cover the 16 fixed bytes and lie inside the input, and properties are walked
  // only within it, so trailing bytes are never read as properties.
  if (Header.Length < 16 || data.size() < Header.Length) {
    Fail(fmt::format("BundleCtrl of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView msg = data.first(Header.Length);
  BundleId = Get32(msg, 8);
  Type = Get16(msg, 12);
  Flags = Get16(msg, 14);
  DecodeBundleProperties(msg, 16, "Failed to unmarshal BundleCtrl's Properties", Properties);
}

// The header's Length is filled in later by MarshalBinary.
std::shared_ptr<BundleCtrl> NewBundleCtrl(uint32_t bundle_id, uint16_t type, uint16_t flags) {
  auto c = std::make_shared<BundleCtrl>();
  c->Header = NewHeaderOfType(kTypeBundleControl);
  c->BundleId = bundle_id;
  c->Type = type;
  c->Flags = flags;
  return c;
}

// A missing message counts as 0 bytes here, while MarshalBinary refuses to encode without one.
uint16_t BndleAdd::Len() const {
  return static_cast<uint16_t>(16 + (Message ? Message->Len() : 0) + SumLen(Properties));
}

Bytes BndleAdd::MarshalBinary() {
  if (!Message) Fail("BndleAdd has no message to carry");
  Bytes inner = Message->MarshalBinary();
  Bytes props = MarshalAll(Properties);
  size_t n = 16 + inner.size() + props.size();
  Header.Length = CheckLen16(n, "bundle add");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 8, BundleId);
  Put16(b, 14, Flags);
  PutBytes(b, 16, inner);
  PutBytes(b, 16 + inner.size(), props);
  // The header text is built only when level 7 logging is on.
  if (LogEnabled(7)) {
    LogInfo(7, "BndleAdd MarshalBinary",
            {{"Header", fmt::format("{{Version:{} Type:{} Length:{} Xid:{}}}", Header.Version, Header.Type,
                                    Header.Length, Header.Xid)}});
  }
  return b;
}

void BndleAdd::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // 24 is the 16 fixed bytes plus the 8 bytes that the carried message needs at least.
  if (Header.Length < 24 || data.size() < Header.Length) {
    Fail(fmt::format("BndleAdd of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView msg = data.first(Header.Length);
  BundleId = Get32(msg, 8);
  Flags = Get16(msg, 14);
  // The carried message is bounded by its own length field.
  ByteView rest = msg.subspan(16);
  // The inner length is the 16-bit field at offset 2 of the carried header; a 16-byte inner
  // message starts the properties at offset 32.
  uint16_t inner_len = Get16(rest, 2);
  if (inner_len < 8 || inner_len > rest.size()) {
    Fail(fmt::format("BndleAdd's message of length {} does not fit the {} bytes left", inner_len, rest.size()));
  }
  try {
    Message = Parse(rest.first(inner_len));
  } catch (const errors::Error& e) {
    // The log gets every byte from the carried message on, not only its own length.
    LogErrorData("Failed to parse BndleAdd's Message", e.Message(), rest);
    throw;
  }
  DecodeBundleProperties(msg, 16 + size_t(inner_len), "Failed to unmarshal BndleAdd's Properties", Properties);
}

std::shared_ptr<BndleAdd> NewBndleAdd(uint32_t bundle_id, uint16_t flags) {
  auto a = std::make_shared<BndleAdd>();
  a->Header = NewHeaderOfType(kTypeBundleAddMessage);
  a->BundleId = bundle_id;
  a->Flags = flags;
  return a;
}

}  // namespace corvane::quarnel::openflow15
