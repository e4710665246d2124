// Shared steps of the multipart bodies and the port and table messages: a
// body bounded by its own length field, and the walk of a property list.
#pragma once

#include <fmt/format.h>

#include <vector>

#include "pkg/errors/error.h"
#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/property.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/message.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

// The body's own bytes: the 16-bit Length at `length_off` must cover the
// fixed part and lie inside the input, so nothing after the body is read as
// part of it and a cut body is an error.
inline util::ByteView BodyOf(util::ByteView data, size_t length_off, size_t fixed, const char* name,
                             uint16_t& length) {
  if (data.size() < fixed) util::Fail(fmt::format("{} needs {} bytes and has {}", name, fixed, data.size()));
  length = util::Get16(data, length_off);
  if (length < fixed || length > data.size()) {
    util::Fail(fmt::format("{} of length {} does not fit the {} bytes given", name, length, data.size()));
  }
  return data.first(length);
}

// Decodes a message's header and returns the message's bytes: its Length
// must cover the fixed part and lie inside the input.
inline util::ByteView MessageOf(common::Header& h, util::ByteView data, size_t fixed, const char* name) {
  h.UnmarshalBinary(data);
  if (h.Length < fixed || data.size() < h.Length) {
    util::Fail(fmt::format("{} of length {} needs {} bytes and has {}", name, h.Length,
                           std::max<size_t>(fixed, h.Length), data.size()));
  }
  return data.first(h.Length);
}

// Fixed-size properties: the header with the property's size as its length,
// and the check that the input holds the whole property.
inline util::Bytes BeginProp(PropHeader& h, size_t size) {
  h.Length = static_cast<uint16_t>(size);
  util::Bytes b(size);
  util::PutBytes(b, 0, h.MarshalBinary());
  return b;
}
inline void DecodePropHeader(PropHeader& h, util::ByteView data, size_t size, const char* name) {
  if (data.size() < size) util::FailShort(name);
  h.UnmarshalBinary(data);
}

// Encodes the items one after the other.
template <typename List>
util::Bytes MarshalAll(List& items) {
  util::Bytes out;
  for (auto& item : items) {
    util::Bytes b = item->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Walks the items of `area` from `off` to its end: `make(type)` gives a fresh
// item for the 16-bit type at the item's start, or nullptr for a type the
// list does not know. Each item decodes from its offset to the end of the
// area and must end inside it. A failing item is logged under `record` with
// the bytes from the item on.
template <typename Make>
void WalkItems(util::ByteView area, size_t off, std::vector<util::MessagePtr>& out, const char* record, Make&& make,
               const char* unknown = "An unknown property type was received") {
  while (off < area.size()) {
    util::MessagePtr item = make(util::Get16(area, off));
    if (!item) util::Fail(unknown);
    try {
      item->UnmarshalBinary(area.subspan(off));
      if (item->Len() == 0 || item->Len() > area.size() - off) {
        util::Fail(fmt::format("item of {} bytes at offset {} runs past the {} bytes of its list", item->Len(), off,
                               area.size()));
      }
    } catch (const errors::Error& e) {
      util::LogErrorData(record, e.Message(), area.subspan(off));
      throw;
    }
    off += item->Len();
    out.push_back(std::move(item));
  }
}

}  // namespace corvane::quarnel::openflow15
