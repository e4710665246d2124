// The engine's record of an OpenFlow meter and its bands, and its
// translation to and from meter modifications and meter descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/adapter/ovs/vswitchd/sequence.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"

namespace corvane::adapter::ovs::vswitchd {

inline constexpr uint16_t kMeterCommandAdd = 0;
inline constexpr uint16_t kMeterCommandModify = 1;
inline constexpr uint16_t kMeterCommandDelete = 2;
// Add-or-modify: what a snapshot file holds. The switch refuses it on the
// wire, so it is only ever written to files, never sent.
inline constexpr uint16_t kMeterCommandAddOrModify = 3;
inline constexpr uint32_t kMeterSlowPath = 0xfffffffd;
inline constexpr uint32_t kMeterController = 0xfffffffe;
inline constexpr uint32_t kMeterAll = 0xffffffff;

class MeterFlag {
 public:
  constexpr MeterFlag(uint16_t v = 0) : v_(v) {}  // NOLINT: a bit set
  constexpr operator uint16_t() const { return v_; }
  bool Kbps() const { return v_ & 0x1; }
  bool Pktps() const { return v_ & 0x2; }
  bool Burst() const { return v_ & 0x4; }
  bool Stats() const { return v_ & 0x8; }
  std::string String() const;

 private:
  uint16_t v_;
};

class MeterType {
 public:
  constexpr MeterType(uint16_t v = 0) : v_(v) {}  // NOLINT: a number
  constexpr operator uint16_t() const { return v_; }
  std::string String() const;

 private:
  uint16_t v_;
};
inline constexpr uint16_t kMeterBandDrop = 1;
inline constexpr uint16_t kMeterBandDscpRemark = 2;

class MeterBand {
 public:
  MeterType Type() const { return typ_; }
  uint32_t Rate() const { return rate_; }
  uint32_t BurstSize() const { return burst_size_; }
  uint8_t PrecLevel() const { return prec_level_; }
  // A band without a type becomes a drop band.
  void SetRate(uint32_t rate);
  void SetBurstSize(uint32_t size) { burst_size_ = size; }
  // A non-zero level makes a DSCP-remark band, zero a drop band.
  void SetPrecLevel(uint8_t level);
  bool Equals(const MeterBand* other) const;

  // Type, rate and burst size of a codec band header.
  void decodeMeterBandHeader(const quarnel::openflow15::MeterBandHeader& header);

 private:
  friend class Meter;
  MeterType typ_ = 0;
  uint32_t rate_ = 0;
  uint32_t burst_size_ = 0;
  uint8_t prec_level_ = 0;
};
using MeterBandPtr = std::shared_ptr<MeterBand>;

class Meter {
 public:
  uint32_t ID() const { return id_; }
  // Sets the id and the name that follows it.
  void SetMeterID(uint32_t id);
  const std::string& Name() const { return name_; }
  MeterFlag Flags() const { return flags_; }
  const std::vector<MeterBandPtr>& Band() const { return band_; }
  void SetKbps() { flags_ = uint16_t(flags_ | 0x1); }
  void SetPktps() { flags_ = uint16_t(flags_ | 0x2); }
  void UnsetKbps() { flags_ = uint16_t(flags_ & ~0x1); }
  void UnsetPktps() { flags_ = uint16_t(flags_ & ~0x2); }
  void AddBand(MeterBandPtr band) { band_.push_back(std::move(band)); }
  bool SlowPath() const { return id_ == kMeterSlowPath; }
  bool Controller() const { return id_ == kMeterController; }
  // The name is not compared.
  bool Equals(const Meter* other) const;

  std::shared_ptr<quarnel::openflow15::MeterMod> genMeterModMessage(uint16_t command) const;
  // Each throws "unsupported meter band type %T" for a band of another
  // kind; the bands decoded before it stay.
  void applyMeterMod(const quarnel::openflow15::MeterMod& mod);
  void applyDesc(const quarnel::openflow15::MeterDesc& desc);
  void applyState(uint32_t id, uint16_t flags, const std::vector<quarnel::util::MessagePtr>& bands);

 private:
  uint32_t id_ = 0;
  std::string name_;
  MeterFlag flags_ = 0;
  std::vector<MeterBandPtr> band_;
};
using MeterPtr = std::shared_ptr<Meter>;

MeterPtr NewMeter(uint32_t id);

using MeterMap = std::unordered_map<uint32_t, MeterPtr>;
// Ascending meter id.
Seq2<uint32_t, MeterPtr> SortedMeterEntries(const MeterMap& meters);

}  // namespace corvane::adapter::ovs::vswitchd
