/*
 * Encodes and decodes the bodies of bundle control and bundle add messages carried inside
 * experimenter frames, and the request and reply bodies of the bundle-features multipart exchange.
 * Each body type writes a fixed head at fixed offsets and appends its variable parts behind it;
 * decoding reads the head, then walks the rest. A bundle add nests a whole message, found by its
 * own header length, and then repeats experimenter properties until the body ends. The two
 * features bodies share one property decoder that starts at byte 8 and accepts only the time
 * property and the experimenter property.
 */
#include "pkg/quarnel/openflow15/nx_bundle.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// Appends the marshalled items, in vector order, after the given head and returns the joined
// buffer.
Bytes Concat(Bytes head, std::vector<MessagePtr>& items) {
  Bytes rest = MarshalAll(items);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// Adds up each item's Len(); callers add this to their 8-byte head.
size_t SumLen(const std::vector<MessagePtr>& items) {
  size_t n = 0;
  for (const auto& i : items) n += i->Len();
  return n;
}

// The property list of the bundle-features bodies, from 8 to the end of the
// body; a property cut off by the end is an error.
void DecodeFeaturesProperties(ByteView data, const char* log_message, std::vector<MessagePtr>& out) {
  // The factory leaves the pointer empty for any type other than the time property and 0xffff; the
  // tests expect such a type to be refused with an unknown-property error.
  WalkItems(data, 8, out, log_message, [](uint16_t type) {
    MessagePtr p;
    if (type == kBundleFeaturesPropTime) p = std::make_shared<BundleFeaturesPropTime>();
    if (type == 0xffff) p = std::make_shared<PropExperimenter>();
    return p;
  });
}
}  // namespace

// ---- experimenter-framed bundles ----

Bytes BundleControl::MarshalBinary() {
  // Eight bytes: bundle id at 0, type at 4, flags at 6. Id 7, type 4 and flags 3 give
  // 0000000700040003.
  Bytes b(8);
  Put32(b, 0, BundleID);
  Put16(b, 4, Type);
  Put16(b, 6, Flags);
  return b;
}

void BundleControl::UnmarshalBinary(ByteView data) {
  // Bytes beyond the first 8 are ignored, so a longer buffer decodes without error.
  if (data.size() < 8) FailShort("BundleControl");
  BundleID = Get32(data, 0);
  Type = Get16(data, 4);
  Flags = Get16(data, 6);
}

Bytes BundlePropertyExperimenter::MarshalBinary() {
  // The length is that of what is written, so a peer finds the next
  // property where it is.
  Length = CheckLen16(12 + data.size(), "bundle experimenter property");
  // With 4 payload bytes, Length becomes 16 and is written as 0x0010 at offset 2, whatever the
  // field held before.
  Bytes b(Length);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  Put32(b, 4, ExperimenterID);
  Put32(b, 8, ExperimenterType);
  PutBytes(b, 12, data);
  return b;
}

void BundlePropertyExperimenter::UnmarshalBinary(ByteView in) {
  if (in.size() < 12) FailShort("BundlePropertyExperimenter");
  Type = Get16(in, 0);
  Length = Get16(in, 2);
  ExperimenterID = Get32(in, 4);
  ExperimenterType = Get32(in, 8);
  // Length counts the 12-byte head, so it must be at least 12 and no more than the bytes given;
  // the payload is bytes 12 up to Length.
  if (Length < 12 || Length > in.size()) {
    Fail(fmt::format("bundle experimenter property of length {} does not fit the {} bytes given", Length, in.size()));
  }
  data = GetBytes(in, 12, Length - 12);
}

uint16_t BundleAdd::Len() const {
  // A missing message counts as 0 bytes here, though marshalling then fails.
  size_t n = 8 + (Message ? Message->Len() : 0);
  for (const auto& p : Properties) n += p->Len();
  return static_cast<uint16_t>(n);
}

Bytes BundleAdd::MarshalBinary() {
  if (!Message) Fail("BundleAdd has no message to carry");
  Bytes inner = Message->MarshalBinary();
  // Bytes 4 and 5 of the head stay zero.
  Bytes b(8);
  Put32(b, 0, BundleID);
  Put16(b, 6, Flags);
  b.insert(b.end(), inner.begin(), inner.end());
  for (const auto& p : Properties) {
    Bytes one = p->MarshalBinary();
    b.insert(b.end(), one.begin(), one.end());
  }
  // The 16 added counts the experimenter frame around this body, so the whole framed message must
  // fit a 16-bit length.
  CheckLen16(16 + b.size(), "bundle add");
  return b;
}

void BundleAdd::UnmarshalBinary(ByteView data) {
  // 16 bytes are needed: the 8-byte head plus the 8-byte header of the carried message, whose
  // length field sits at offset 2 of that header.
  if (data.size() < 16) FailShort("BundleAdd");
  BundleID = Get32(data, 0);
  Flags = Get16(data, 6);
  ByteView rest = data.subspan(8);
  // The carried message ends at its own length; properties follow it.
  uint16_t inner_len = Get16(rest, 2);
  // Any failure from the length check or from Parse is rethrown under one prefix that names the
  // carried message.
  try {
    if (inner_len < 8 || inner_len > rest.size()) {
      Fail(fmt::format("its length {} does not fit the {} bytes left", inner_len, rest.size()));
    }
    Message = Parse(rest.first(inner_len));
  } catch (const errors::Error& e) {
    Fail(fmt::format("failed to parse BundleAdd's Message: {}", e.Message()));
  }
  // Properties start right after the carried message; with no bytes left, the loop does not run.
  size_t off = 8 + size_t(inner_len);
  if (off < data.size()) Properties.clear();
  while (off < data.size()) {
    auto p = std::make_shared<BundlePropertyExperimenter>();
    try {
      p->UnmarshalBinary(data.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal BundlePropertyExperimenter", e.Message(), data);
      throw;
    }
    Properties.push_back(p);
    // Len() equals the decoded Length, which is at least 12, so each turn moves forward; a 16-byte
    // property moves off by 16.
    off += p->Len();
  }
}

// ---- bundle features ----

Bytes BundleFeaturesPropTime::MarshalBinary() {
  // The property has a fixed size: an 8-byte header, then four 16-byte times at 8, 24, 40 and 56,
  // for 72 bytes.
  Header.Length = 72;
  Bytes b(72);
  PutBytes(b, 0, Header.MarshalBinary());
  PutBytes(b, 8, SchedAccuracy.MarshalBinary());
  PutBytes(b, 24, SchedMaxFuture.MarshalBinary());
  PutBytes(b, 40, SchedMaxPast.MarshalBinary());
  PutBytes(b, 56, Timestamp.MarshalBinary());
  return b;
}

void BundleFeaturesPropTime::UnmarshalBinary(ByteView data) {
  try {
    Header.UnmarshalBinary(data);
    // Any length other than 72 is refused, even when the extra bytes are present.
    if (Header.Length != 72) Fail(fmt::format("BundleFeaturesPropTime has length {}, expected 72", Header.Length));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal BundleFeaturesPropTime's Header", e.Message(), data);
    throw;
  }
  struct Field {
    OfpTime& time;
    size_t offset;
    const char* log_message;
  };
  // Each time is decoded from its own offset to the end of the data, and a failure is logged with
  // that field's message before being rethrown.
  const Field fields[] = {
      {SchedAccuracy, 8, "Failed to unmarshal BundleFeaturesPropTime's SchedAccuracy"},
      {SchedMaxFuture, 24, "Failed to unmarshal BundleFeaturesPropTime's SchedMaxFuture"},
      {SchedMaxPast, 40, "Failed to unmarshal BundleFeaturesPropTime's SchedMaxPast"},
      {Timestamp, 56, "Failed to unmarshal BundleFeaturesPropTime's Timestamp"},
  };
  for (const auto& f : fields) {
    ByteView at = Tail(data, f.offset);
    try {
      f.time.UnmarshalBinary(at);
    } catch (const errors::Error& e) {
      LogErrorData(f.log_message, e.Message(), at);
      throw;
    }
  }
}

uint16_t BundleFeaturesRequest::Len() const { return static_cast<uint16_t>(8 + SumLen(Properties)); }

Bytes BundleFeaturesRequest::MarshalBinary() {
  Bytes head(8);
  // Bytes 4 to 7 stay zero; the Pad field is not written.
  Put32(head, 0, FeaturesRequestFlag);
  Bytes b = Concat(std::move(head), Properties);
  CheckLen16(b.size(), "bundle features request");
  return b;
}

void BundleFeaturesRequest::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("BundleFeaturesRequest");
  FeaturesRequestFlag = Get32(data, 0);
  DecodeFeaturesProperties(data, "Failed to unmarshal BundleFeaturesRequest's Properties", Properties);
}

uint16_t BundleFeatures::Len() const { return static_cast<uint16_t>(8 + SumLen(Properties)); }

Bytes BundleFeatures::MarshalBinary() {
  Bytes head(8);
  // Bytes 2 to 7 stay zero; the Pad field is not written.
  Put16(head, 0, Capabilities);
  Bytes b = Concat(std::move(head), Properties);
  CheckLen16(b.size(), "bundle features");
  return b;
}

void BundleFeatures::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("BundleFeatures");
  Capabilities = Get16(data, 0);
  DecodeFeaturesProperties(data, "Failed to unmarshal BundleFeatures's Properties", Properties);
}

std::shared_ptr<BundleFeatures> NewBundleFeatures() { return std::make_shared<BundleFeatures>(); }

}  // namespace corvane::quarnel::openflow15
