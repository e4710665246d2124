// Multipart bodies about groups and meters: the selections, statistics with
// their per-bucket and per-band counters, descriptions and features.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/meter.h"

namespace corvane::quarnel::openflow15 {

// One 32-bit id and four zero bytes.
class GroupMultipartRequest : public util::Message {
 public:
  uint32_t GroupId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<GroupMultipartRequest> NewGroupMultipartRequest(uint32_t group_id);

class MeterMultipartRequest : public util::Message {
 public:
  uint32_t MeterId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<MeterMultipartRequest> NewMeterMultipartRequest(uint32_t meter_id);

// A packet and a byte counter (ofp_bucket_counter, ofp_meter_band_stats).
class BucketCounter : public util::Message {
 public:
  uint64_t PacketCount = 0;
  uint64_t ByteCount = 0;
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MeterBandStats : public util::Message {
 public:
  uint64_t PacketBandCount = 0;
  uint64_t ByteBandCount = 0;
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The counters run to the body's Length, which must hold whole counters.
class GroupStats : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint32_t GroupId = 0;
  uint32_t RefCount = 0;
  uint64_t PacketCount = 0;
  uint64_t ByteCount = 0;
  uint32_t DurationSec = 0;
  uint32_t DurationNSec = 0;
  std::vector<BucketCounter> Stats;
  uint16_t Len() const override { return static_cast<uint16_t>(40 + 16 * Stats.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class GroupDesc : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint8_t Type = 0;
  uint32_t GroupId = 0;
  uint16_t BucketArrayLen = 0;  // refreshed when encoding: the bytes of the buckets written
  std::vector<Bucket> Buckets;
  std::vector<util::MessagePtr> Properties;

  void AddBucket(const Bucket& bucket);
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class GroupFeatures : public util::Message {
 public:
  uint32_t Types = 0;
  uint32_t Capabilities = 0;
  std::array<uint32_t, 4> MaxGroups{};
  std::array<uint32_t, 4> Actions{};
  uint16_t Len() const override { return 40; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<GroupFeatures> NewGroupFeatures();

class MeterStats : public util::Message {
 public:
  uint32_t MeterId = 0;
  uint16_t Length = 0;  // refreshed when encoding
  uint32_t RefCount = 0;
  uint64_t PacketInCount = 0;
  uint64_t ByteInCount = 0;
  uint32_t DurationSec = 0;
  uint32_t DurationNSec = 0;
  std::vector<MeterBandStats> BandStats;

  void AddBandStats(const MeterBandStats& stats) { BandStats.push_back(stats); }
  uint16_t Len() const override { return static_cast<uint16_t>(40 + 16 * BandStats.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MeterDesc : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint16_t Flags = 0;
  uint32_t MeterId = 0;
  std::vector<util::MessagePtr> Bands;

  void AddBand(util::MessagePtr band) { Bands.push_back(std::move(band)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class MeterFeatures : public util::Message {
 public:
  uint32_t MaxMeter = 0;
  uint32_t BandTypes = 0;
  uint32_t Capabilities = 0;
  uint8_t MaxBands = 0;
  uint8_t MaxColor = 0;
  uint32_t Features = 0;
  // Some switches send the 16-byte form of older OpenFlow versions, without
  // Features; a body decoded from it keeps that size so the walk and the
  // encoding match the wire.
  bool ShortForm = false;
  uint16_t Len() const override { return ShortForm ? 16 : 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

}  // namespace corvane::quarnel::openflow15
