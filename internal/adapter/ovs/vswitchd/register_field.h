// Register fields: named bit ranges of the packet registers, as the
// pipelines lay out their per-packet state.
#pragma once

#include <cstdint>

#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/register.h"

namespace corvane::adapter::ovs::vswitchd {

// Bits offset .. offset+length-1 of reg`index` (bit 0 least significant).
class NxRegisterField {
 public:
  NxRegisterField() = default;
  NxRegisterField(uint8_t offset, uint8_t length, uint8_t index) : offset_(offset), length_(length), index_(index) {}

  std::string Name() const;
  of::OxmId Oxm() const;
  uint8_t Offset() const { return offset_; }
  uint8_t Length() const { return length_; }
  uint8_t Index() const { return index_; }

  NxRegisterValue Value(uint32_t value) const;
  NxRegisterValue ValueMasked(uint32_t value, uint32_t mask) const;
  void ApplyMatch(FlowMatch* match, uint32_t value) const;
  void ApplyMatchWithMask(FlowMatch* match, uint32_t value, uint32_t mask) const;
  uint32_t FromMatch(const FlowMatch* match) const;
  uint32_t ValueFrom(const NxRegisterValue* value) const;
  vswitchd::LearnField LearnField() const { return vswitchd::LearnField{Name(), offset_}; }
  // A masked write of the range into the register; a null entry is left alone.
  void Load(FlowTableEntry* entry, uint32_t value) const;
  // Copies n_bits of the named field into this register; throws when more
  // bits than the range holds are asked for, or for an unknown name.
  void LoadField(FlowTableEntry* entry, const std::string& src, uint16_t n_bits, uint16_t src_ofs,
                 uint16_t dst_ofs) const;
  void LoadFromField(FlowTableEntry* entry, const std::string& src) const {
    LoadField(entry, src, length_, 0, offset_);
  }
  of::NXRange Range() const;
  of::MatchField MatchField(bool has_mask) const;

  uint32_t sliceMask() const;
  uint32_t fullMask() const;
  uint32_t clampValue(uint32_t value) const;
  uint32_t expandMask(uint32_t mask) const;

 private:
  uint8_t offset_ = 0;
  uint8_t length_ = 0;
  uint8_t index_ = 0;
};

// Checks the range; throws with a text naming what is wrong.
NxRegisterField NewNxRegisterField(uint8_t index, uint8_t offset, uint8_t length);
// For the fixed layouts made at start-up: an invalid one stops the program.
NxRegisterField MustNewNxRegisterField(uint8_t index, uint8_t offset, uint8_t length);

// Bits offset .. offset+length-1 of xreg`index`.
class XRegisterField {
 public:
  XRegisterField() = default;
  XRegisterField(uint8_t offset, uint8_t length, uint8_t index) : offset_(offset), length_(length), index_(index) {}

  std::string Name() const;
  of::OxmId Oxm() const;
  uint8_t Offset() const { return offset_; }
  uint8_t Length() const { return length_; }
  uint8_t Index() const { return index_; }

  XRegisterValue Value(uint64_t value) const;
  XRegisterValue ValueMasked(uint64_t value, uint64_t mask) const;
  uint64_t ValueFrom(const XRegisterValue* value) const;
  // Replaces both 32-bit halves of the register pair in the match.
  void Match(FlowMatch* match, uint64_t value) const;
  void MatchMasked(FlowMatch* match, uint64_t value, uint64_t mask) const;
  void Load(FlowTableEntry* entry, uint64_t value) const;
  void LoadMasked(FlowTableEntry* entry, uint64_t value, uint64_t mask) const;

  uint64_t sliceMask() const;
  uint64_t fullMask() const;
  uint64_t clampValue(uint64_t value) const;
  uint64_t expandMask(uint64_t mask) const;

 private:
  uint8_t offset_ = 0;
  uint8_t length_ = 0;
  uint8_t index_ = 0;
};

// Whole bytes of xxreg`index`, offset counted from the most significant end.
class XXRegisterField {
 public:
  XXRegisterField() = default;
  XXRegisterField(uint8_t offset, uint8_t length, uint8_t index) : offset_(offset), length_(length), index_(index) {}

  std::string Name() const;
  of::OxmId Oxm() const;
  uint8_t Offset() const { return offset_; }
  uint8_t Length() const { return length_; }
  uint8_t Index() const { return index_; }

  XXRegisterValue Value(const Bytes& bytes) const;
  Bytes ValueFrom(const XXRegisterValue* value) const;
  // Matches all 128 bits: bytes outside the range are matched as zero.
  void Match(FlowMatch* match, const Bytes& bytes) const;
  // Writes the whole 128-bit register (zeros outside the range).
  void Load(FlowTableEntry* entry, const Bytes& bytes) const;

  void ensureByteAligned() const;

 private:
  uint8_t offset_ = 0;
  uint8_t length_ = 0;
  uint8_t index_ = 0;
};

void ByXRegister(FlowMatch* match, const XRegisterField* field, uint64_t value);
void ByXRegisterMasked(FlowMatch* match, const XRegisterField* field, uint64_t value, uint64_t mask);
void ByXXRegister(FlowMatch* match, const XXRegisterField* field, const Bytes& bytes);

}  // namespace corvane::adapter::ovs::vswitchd
