/*
 * Encodes and decodes the group and meter bodies carried in multipart messages: selection
 * requests, statistics, descriptions and feature replies. Fixed-size records are built in a zeroed
 * buffer and filled by offset, so unset bytes stay zero. Variable records reserve their fixed
 * header and append their counters, buckets, bands or properties. They then write the length of
 * what was emitted, checked by CheckLen16 against the 16-bit field. Decoding starts from BodyOf,
 * given the offset of the record's length field and its fixed size, and nested failures are logged
 * with their bytes and rethrown.
 */
#include "pkg/quarnel/openflow15/multipart_group_meter.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// The id fills bytes 0 to 3 and bytes 4 to 7 stay zero, the 8 bytes that Len reports for both
// selection requests.
Bytes IdBody(uint32_t id) {
  Bytes b(8);
  Put32(b, 0, id);
  return b;
}
// Shared by both selection requests; name only labels the error. Bytes past the first 8 are
// ignored.
uint32_t GetIdBody(ByteView data, const char* name) {
  if (data.size() < 8) Fail(fmt::format("{} needs 8 bytes and has {}", name, data.size()));
  return Get32(data, 0);
}

// Both counter kinds share this layout: packets at bytes 0 to 7, bytes at 8 to 15.
Bytes Counter(uint64_t packets, uint64_t bytes) {
  Bytes b(16);
  Put64(b, 0, packets);
  Put64(b, 8, bytes);
  return b;
}

// Fixed 16-byte counters from `off` to the end of `area`, which must hold
// whole counters.
template <typename C>
void DecodeCounters(ByteView area, size_t off, std::vector<C>& out, const char* record) {
  // Example: a 72-byte area from offset 40 holds 32 bytes, two counters; an 80-byte one leaves 40,
  // and 40 % 16 = 8, so it fails before anything is appended.
  if ((area.size() - off) % 16 != 0) {
    Fail(fmt::format("{}: {} bytes of counters are not whole 16-byte counters", record, area.size() - off));
  }
  // Counters are appended to out, which is not cleared here, and each decode gets the view from
  // its offset on.
  for (; off < area.size(); off += 16) {
    C c;
    c.UnmarshalBinary(area.subspan(off));
    out.push_back(c);
  }
}
}  // namespace

Bytes GroupMultipartRequest::MarshalBinary() { return IdBody(GroupId); }
void GroupMultipartRequest::UnmarshalBinary(ByteView data) { GroupId = GetIdBody(data, "group selection"); }
std::shared_ptr<GroupMultipartRequest> NewGroupMultipartRequest(uint32_t group_id) {
  auto r = std::make_shared<GroupMultipartRequest>();
  r->GroupId = group_id;
  return r;
}

Bytes MeterMultipartRequest::MarshalBinary() { return IdBody(MeterId); }
void MeterMultipartRequest::UnmarshalBinary(ByteView data) { MeterId = GetIdBody(data, "meter selection"); }
std::shared_ptr<MeterMultipartRequest> NewMeterMultipartRequest(uint32_t meter_id) {
  auto r = std::make_shared<MeterMultipartRequest>();
  r->MeterId = meter_id;
  return r;
}

Bytes BucketCounter::MarshalBinary() { return Counter(PacketCount, ByteCount); }
void BucketCounter::UnmarshalBinary(ByteView data) {
  PacketCount = Get64(data, 0);
  ByteCount = Get64(data, 8);
}

Bytes MeterBandStats::MarshalBinary() { return Counter(PacketBandCount, ByteBandCount); }
void MeterBandStats::UnmarshalBinary(ByteView data) {
  PacketBandCount = Get64(data, 0);
  ByteBandCount = Get64(data, 8);
}

// ---- groups ----

Bytes GroupStats::MarshalBinary() {
  // Length is computed before the buffer exists; two counters give 40 + 32 = 72.
  Length = CheckLen16(40 + 16 * Stats.size(), "group statistics");
  // Length sits at byte 0 and GroupId at 4, with bytes 2-3 and 12-15 left zero as padding.
  Bytes b(40);
  Put16(b, 0, Length);
  Put32(b, 4, GroupId);
  Put32(b, 8, RefCount);
  Put64(b, 16, PacketCount);
  Put64(b, 24, ByteCount);
  Put32(b, 32, DurationSec);
  Put32(b, 36, DurationNSec);
  for (auto& c : Stats) {
    Bytes cb = c.MarshalBinary();
    b.insert(b.end(), cb.begin(), cb.end());
  }
  return b;
}

void GroupStats::UnmarshalBinary(ByteView data) {
  // The length field is read at offset 0, where MarshalBinary writes it, and 40 is the fixed part
  // before the counters.
  ByteView body = BodyOf(data, 0, 40, "GroupStats", Length);
  GroupId = Get32(body, 4);
  RefCount = Get32(body, 8);
  PacketCount = Get64(body, 16);
  ByteCount = Get64(body, 24);
  DurationSec = Get32(body, 32);
  DurationNSec = Get32(body, 36);
  try {
    DecodeCounters(body, 40, Stats, "GroupStats");
  } catch (const errors::Error& e) {
    // The log carries only the counter bytes; rethrowing hands the caller the original error.
    LogErrorData("Failed to unmarshal GroupStats's Stats", e.Message(), body.subspan(40));
    throw;
  }
}

void GroupDesc::AddBucket(const Bucket& bucket) {
  Buckets.push_back(bucket);
  // The cast keeps the sum in 16 bits; MarshalBinary recomputes this field from the buckets it
  // actually writes.
  BucketArrayLen = static_cast<uint16_t>(BucketArrayLen + bucket.Len());
}

// The 16-byte header plus each bucket's and each property's length, cast to 16 bits.
uint16_t GroupDesc::Len() const {
  size_t n = 16;
  for (const auto& b : Buckets) n += b.Len();
  for (const auto& p : Properties) n += p->Len();
  return static_cast<uint16_t>(n);
}

Bytes GroupDesc::MarshalBinary() {
  // The 16-byte header is reserved zeroed and filled last, once both lengths are known.
  Bytes b(16);
  for (auto& bucket : Buckets) {
    Bytes bb = bucket.MarshalBinary();
    b.insert(b.end(), bb.begin(), bb.end());
  }
  // The bucket array length is that of the buckets written, so the wire
  // stays consistent however the buckets were added.
  BucketArrayLen = CheckLen16(b.size() - 16, "group buckets");
  Bytes props = MarshalAll(Properties);
  b.insert(b.end(), props.begin(), props.end());
  Length = CheckLen16(b.size(), "group description");
  Put16(b, 0, Length);
  // Layout: Length at 0, Type at 2, GroupId at 4, BucketArrayLen at 8; bytes 3 and 10 to 15 stay
  // zero.
  Put8(b, 2, Type);
  Put32(b, 4, GroupId);
  Put16(b, 8, BucketArrayLen);
  return b;
}

void GroupDesc::UnmarshalBinary(ByteView data) {
  ByteView body = BodyOf(data, 0, 16, "GroupDesc", Length);
  Type = Get8(body, 2);
  GroupId = Get32(body, 4);
  BucketArrayLen = Get16(body, 8);
  // Buckets take bytes 16 up to end; a BucketArrayLen of 32 gives end 48, which must not pass the
  // body.
  size_t end = 16 + size_t(BucketArrayLen);
  if (end > body.size()) {
    Fail(fmt::format("GroupDesc buckets of {} bytes run past its length {}", BucketArrayLen, Length));
  }
  // Bucket decoding is confined to the bucket array so it cannot run into the properties; the
  // offset it returns is where the properties begin.
  size_t off = DecodeBuckets(body.first(end), 16, Buckets, "Failed to unmarshal GroupDesc's Buckets");
  // Properties run from that offset to the end of the body.
  DecodeGroupProperties(body, off, Properties, "Failed to unmarshal GroupDesc's Properties");
}

Bytes GroupFeatures::MarshalBinary() {
  Bytes b(40);
  Put32(b, 0, Types);
  Put32(b, 4, Capabilities);
  // MaxGroups fill bytes 8 to 23 and Actions bytes 24 to 39, four 32-bit entries each.
  for (size_t i = 0; i < 4; ++i) {
    Put32(b, 8 + 4 * i, MaxGroups[i]);
    Put32(b, 24 + 4 * i, Actions[i]);
  }
  return b;
}

void GroupFeatures::UnmarshalBinary(ByteView data) {
  if (data.size() < 40) Fail(fmt::format("GroupFeatures needs 40 bytes and has {}", data.size()));
  Types = Get32(data, 0);
  Capabilities = Get32(data, 4);
  for (size_t i = 0; i < 4; ++i) {
    MaxGroups[i] = Get32(data, 8 + 4 * i);
    Actions[i] = Get32(data, 24 + 4 * i);
  }
}

std::shared_ptr<GroupFeatures> NewGroupFeatures() { return std::make_shared<GroupFeatures>(); }

// ---- meters ----

Bytes MeterStats::MarshalBinary() {
  // Same 40-byte fixed part as GroupStats, but MeterId comes first and Length sits at byte 4;
  // bytes 6 to 11 stay zero.
  Length = CheckLen16(40 + 16 * BandStats.size(), "meter statistics");
  Bytes b(40);
  Put32(b, 0, MeterId);
  Put16(b, 4, Length);
  Put32(b, 12, RefCount);
  Put64(b, 16, PacketInCount);
  Put64(b, 24, ByteInCount);
  Put32(b, 32, DurationSec);
  Put32(b, 36, DurationNSec);
  for (auto& c : BandStats) {
    Bytes cb = c.MarshalBinary();
    b.insert(b.end(), cb.begin(), cb.end());
  }
  return b;
}

void MeterStats::UnmarshalBinary(ByteView data) {
  // Offset 4 is where this record keeps its length.
  ByteView body = BodyOf(data, 4, 40, "MeterStats", Length);
  MeterId = Get32(body, 0);
  RefCount = Get32(body, 12);
  PacketInCount = Get64(body, 16);
  ByteInCount = Get64(body, 24);
  DurationSec = Get32(body, 32);
  DurationNSec = Get32(body, 36);
  try {
    DecodeCounters(body, 40, BandStats, "MeterStats");
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal MeterStats's BandStats", e.Message(), body.subspan(40));
    throw;
  }
}

uint16_t MeterDesc::Len() const {
  size_t n = 8;
  for (const auto& band : Bands) n += band->Len();
  return static_cast<uint16_t>(n);
}

Bytes MeterDesc::MarshalBinary() {
  Bytes b(8);
  Bytes bands = MarshalAll(Bands);
  b.insert(b.end(), bands.begin(), bands.end());
  // Length is only known after the bands are marshalled into the buffer.
  Length = CheckLen16(b.size(), "meter description");
  Put16(b, 0, Length);
  Put16(b, 2, Flags);
  Put32(b, 4, MeterId);
  return b;
}

void MeterDesc::UnmarshalBinary(ByteView data) {
  ByteView body = BodyOf(data, 0, 8, "MeterDesc", Length);
  Flags = Get16(body, 2);
  MeterId = Get32(body, 4);
  // Each band object is chosen by its type: 1 drop, 2 DSCP, 0xffff experimenter; any other type
  // fails the walk.
  WalkItems(body, 8, Bands, "Failed to unmarshal MeterDesc's Bands", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 1: return std::make_shared<MeterBandDrop>();
      case 2: return std::make_shared<MeterBandDSCP>();
      case 0xffff: return std::make_shared<MeterBandExperimenter>();
      default: Fail(fmt::format("unknown MeterBandHeader type : {}", type));
    }
  });
}

Bytes MeterFeatures::MarshalBinary() {
  // Len gives 16 bytes in the short form and 24 otherwise; bytes 14-15 and 20-23 stay zero.
  Bytes b(Len());
  Put32(b, 0, MaxMeter);
  Put32(b, 4, BandTypes);
  Put32(b, 8, Capabilities);
  Put8(b, 12, MaxBands);
  Put8(b, 13, MaxColor);
  // The short form has no room for Features, so it is not written.
  if (!ShortForm) Put32(b, 16, Features);
  return b;
}

void MeterFeatures::UnmarshalBinary(ByteView data) {
  // The short form is taken only when exactly its 16 bytes remain.
  if (data.size() != 16 && data.size() < 24) {
    Fail(fmt::format("MeterFeatures needs 24 bytes and has {}", data.size()));
  }
  ShortForm = data.size() == 16;
  MaxMeter = Get32(data, 0);
  BandTypes = Get32(data, 4);
  Capabilities = Get32(data, 8);
  MaxBands = Get8(data, 12);
  MaxColor = Get8(data, 13);
  // Features is reset to 0 in the short form, so no value from an earlier decode survives.
  Features = ShortForm ? 0 : Get32(data, 16);
}

}  // namespace corvane::quarnel::openflow15
