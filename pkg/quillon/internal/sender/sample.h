// A collector's records grouped by bridge, then by rule, and their bytes on
// the wire (big-endian, no header: bridge samples back to back).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pkg/uuid/uuid.h"

namespace corvane::quillon::internal::sender {

struct Timestamp {
  uint16_t count = 0;
  uint64_t timestamp = 0;
};

class RuleSample {
 public:
  RuleSample(const uuid::UUID& id, bool sampling) : size(20), sampling(sampling), id(id) {}
  int Size() const { return size; }
  int Total() const { return total; }
  // Returns how many bytes the rule sample grew by.
  int addTimestamp(uint64_t t, uint64_t merge_below);
  void marshalBinary(uint8_t* out) const;

  int total = 0;
  int size;
  bool sampling;
  uuid::UUID id;
  std::vector<Timestamp> timestamp;
};

class BridgeSample {
 public:
  BridgeSample(const uuid::UUID& id, uint64_t sampling) : size(20), sampling(sampling), id(id) {}
  void addTimestamp(uint64_t t, const uuid::UUID& rule);
  void marshalBinary(uint8_t* out) const;

  int total = 0;
  int size;
  uint64_t sampling;
  uuid::UUID id;
  std::map<uuid::UUID, RuleSample> ruleSample;
};

class Sample {
 public:
  explicit Sample(uint64_t sampling) : sampling_(sampling) {}
  void AddTimestamp(uint64_t t, const uuid::UUID& rule, const uuid::UUID& bridge);
  std::vector<uint8_t> MarshalBinary() const;
  void Clear();
  uint64_t Size() const { return size_; }
  uint64_t Total() const { return total_; }
  uint64_t reduceAccuracy(uint64_t t) const;

 private:
  uint64_t size_ = 0;
  uint64_t total_ = 0;
  uint64_t sampling_;
  std::map<uuid::UUID, BridgeSample> bridges_;
};

inline Sample NewSample(uint64_t sampling) { return Sample(sampling); }

}  // namespace corvane::quillon::internal::sender
