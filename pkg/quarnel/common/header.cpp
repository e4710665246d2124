#include "pkg/quarnel/common/header.h"

#include <atomic>

#include <fmt/format.h>

#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::common {

using namespace util;

namespace {
// The first id handed out is 2: the counter starts at 1 and each call uses
// the value after its increment; it wraps modulo 2^32.
std::atomic<uint32_t> xid_counter{1};
}  // namespace

Bytes Header::MarshalBinary() {
  Bytes b(8);
  Put8(b, 0, Version);
  Put8(b, 1, Type);
  Put16(b, 2, Length);
  Put32(b, 4, Xid);
  return b;
}

void Header::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) Fail(fmt::format("the []byte is too short to unmarshal a full Header: {} bytes", data.size()));
  Version = data[0];
  Type = data[1];
  Length = Get16(data, 2);
  Xid = Get32(data, 4);
  if (LogEnabled(7)) {
    LogInfo(7, "Header UnmarshalBinary",
            {{"Header", fmt::format("{{Version:{} Type:{} Length:{} Xid:{}}}", Version, Type, Length, Xid)}});
  }
}

HeaderGenerator NewHeaderGenerator(uint8_t version) {
  return [version]() {
    Header h;
    h.Version = version;
    h.Type = 0;
    h.Length = 8;
    h.Xid = xid_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return h;
  };
}

Bytes HelloElemHeader::MarshalBinary() {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}

void HelloElemHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("The []byte is too short to unmarshal a full HelloElemHeader.");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

HelloElemHeader NewHelloElemHeader() {
  HelloElemHeader h;
  h.Type = 1;
  h.Length = 4;
  return h;
}

uint16_t HelloElemVersionBitmap::Len() const { return static_cast<uint16_t>(4 + 4 * Bitmaps.size()); }

Bytes HelloElemVersionBitmap::MarshalBinary() {
  Bytes b(CheckLen16(4 + 4 * Bitmaps.size(), "HELLO version bitmap"));
  PutBytes(b, 0, ElemHeader.MarshalBinary());
  for (size_t i = 0; i < Bitmaps.size(); ++i) Put32(b, 4 + 4 * i, Bitmaps[i]);
  return b;
}

void HelloElemVersionBitmap::UnmarshalBinary(ByteView data) {
  ElemHeader.UnmarshalBinary(data);
  Bitmaps.clear();
  // Only whole words are taken; a trailing fragment of 1 to 3 bytes is not
  // a word and is stepped over.
  for (size_t off = 4; off + 4 <= data.size(); off += 4) Bitmaps.push_back(Get32(data, off));
}

std::shared_ptr<HelloElemVersionBitmap> NewHelloElemVersionBitmap() {
  auto e = std::make_shared<HelloElemVersionBitmap>();
  e->ElemHeader = NewHelloElemHeader();
  e->Bitmaps = {0x42};
  e->ElemHeader.Length = 8;
  return e;
}

uint16_t Hello::Len() const {
  size_t n = 8;
  for (const auto& e : Elements) n += e->Len();
  return static_cast<uint16_t>(n);
}

Bytes Hello::MarshalBinary() {
  size_t n = 8;
  std::vector<Bytes> parts;
  for (const auto& e : Elements) {
    parts.push_back(e->MarshalBinary());
    n += parts.back().size();
  }
  Header.Length = CheckLen16(n, "HELLO");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  size_t off = 8;
  for (const auto& p : parts) off += PutBytes(b, off, p);
  return b;
}

void Hello::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  Elements.clear();
  size_t off = 8;
  while (off < data.size()) {
    ByteView rest = data.subspan(off);
    if (rest.size() < 4) break;  // a fragment shorter than an element header
    HelloElemHeader eh;
    eh.UnmarshalBinary(rest);
    if (eh.Type == 1) {
      auto e = NewHelloElemVersionBitmap();
      e->UnmarshalBinary(rest);
      Elements.push_back(e);
      off += e->Len();
      continue;
    }
    // Other element kinds are not kept; step over them by their length,
    // rounded to 8 as elements are padded. A length below 4 cannot advance.
    if (eh.Length < 4) Fail(fmt::format("HELLO element of type {} has invalid length {}", eh.Type, eh.Length));
    off += Pad8(eh.Length);
  }
}

std::shared_ptr<Hello> NewHello(uint8_t version) {
  auto h = std::make_shared<Hello>();
  h->Header = NewHeaderGenerator(version)();
  h->Elements.push_back(NewHelloElemVersionBitmap());
  return h;
}

}  // namespace corvane::quarnel::common
