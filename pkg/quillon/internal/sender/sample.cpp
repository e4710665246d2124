/*
 * Builds the wire form of a collector's sample: Sample maps bridge UUIDs to BridgeSample, which
 * maps rule UUIDs to RuleSample, which keeps (count, timestamp) entries. Each add updates the byte
 * size at every level as it goes, so MarshalBinary allocates size_ bytes once and each level
 * writes its 20-byte header, then its children at offsets advanced by their sizes. Both maps are
 * ordered by UUID, so bridges and rules are written in that order.
 */
#include "pkg/quillon/internal/sender/sample.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "pkg/quillon/internal/context.h"

namespace corvane::quillon::internal::sender {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

}  // namespace

// merge_below is the Sample's sampling value. With 0, no difference is below it, so every record
// gets its own entry. Otherwise, a record whose timestamp minus the last entry's is below it only
// adds to that count. An earlier timestamp wraps the unsigned difference and opens a new entry.
int RuleSample::addTimestamp(uint64_t t, uint64_t merge_below) {
  const int entry = sampling ? 10 : 8;
  if (total > 0) {
    auto& e = timestamp[total - 1];
    // A full 16-bit count starts a new entry rather than wrapping.
    if (t - e.timestamp < merge_below && e.count < std::numeric_limits<uint16_t>::max()) {
      ++e.count;
      return 0;
    }
  }
  timestamp.push_back({1, t});
  ++total;
  size += entry;
  return entry;
}

void RuleSample::marshalBinary(uint8_t* out) const {
  std::memcpy(out, id.bytes().data(), 16);
  // The rule total counts entries, not records; bit 31 flags sampling, which tells the reader that
  // each entry carries a 2-byte count after its timestamp.
  Put32(out + 16, static_cast<uint32_t>(total) & 0x7fffffffu);
  if (sampling) out[16] |= 0x80;
  uint8_t* p = out + 20;
  for (const auto& e : timestamp) {
    Put64(p, e.timestamp);
    p += 8;
    if (sampling) {
      Put16(p, e.count);
      p += 2;
    }
  }
}

void BridgeSample::addTimestamp(uint64_t t, const uuid::UUID& rule) {
  auto it = ruleSample.find(rule);
  if (it == ruleSample.end()) {
    RuleSample rs(rule, sampling != 0);
    rs.addTimestamp(t, sampling);
    // A new rule adds its 20-byte header plus its first entry.
    size += rs.size;
    ruleSample.emplace(rule, std::move(rs));
  } else {
    size += it->second.addTimestamp(t, sampling);
  }
  ++total;
}

void BridgeSample::marshalBinary(uint8_t* out) const {
  std::memcpy(out, id.bytes().data(), 16);
  Put32(out + 16, static_cast<uint32_t>(total));
  uint8_t* p = out + 20;
  for (const auto& [_, rs] : ruleSample) {
    rs.marshalBinary(p);
    p += rs.size;
  }
}

// Per the tests, sampling 1 to 9 gives a 1 ms (10^6 ns) unit, and each further digit multiplies it
// by ten: 50 gives 10 ms, so 105 ms rounds down to 100 ms.
uint64_t Sample::reduceAccuracy(uint64_t t) const {
  uint64_t unit = 1000000;
  for (double d = NumDigit(sampling_); d > 1; --d) unit *= 10;
  return (t / unit) * unit;
}

void Sample::AddTimestamp(uint64_t t, const uuid::UUID& rule, const uuid::UUID& bridge) {
  // Only with sampling are timestamps cut to the unit, which lets records of one unit merge in
  // addTimestamp.
  if (sampling_ != 0) t = reduceAccuracy(t);
  auto it = bridges_.find(bridge);
  if (it == bridges_.end()) {
    BridgeSample bs(bridge, sampling_);
    bs.addTimestamp(t, rule);
    size_ += bs.size;
    bridges_.emplace(bridge, std::move(bs));
  } else {
    int before = it->second.size;
    it->second.addTimestamp(t, rule);
    // The growth is taken as a difference, because addTimestamp reports no size and may add a rule
    // header, an entry, or nothing.
    size_ += it->second.size - before;
  }
  ++total_;
}

std::vector<uint8_t> Sample::MarshalBinary() const {
  std::vector<uint8_t> out(size_);
  uint8_t* p = out.data();
  for (const auto& [_, bs] : bridges_) {
    bs.marshalBinary(p);
    p += bs.size;
  }
  return out;
}

void Sample::Clear() {
  size_ = 0;
  total_ = 0;
  bridges_.clear();
}

}  // namespace corvane::quillon::internal::sender
