/*
 * Describes named bit ranges of the 32- and 64-bit registers and byte ranges of the 128-bit
 * registers. From these it builds value and mask pairs, adds them to a FlowMatch, writes set-field
 * or copy-field actions into a FlowTableEntry, and reads a range's value back out of a match or
 * value. The Masks template does the shifting and masking once for both the 32- and 64-bit widths.
 * Every range check throws errors::Error with a text that names the field, except in
 * MustNewNxRegisterField, which aborts.
 */
#include "internal/adapter/ovs/vswitchd/register_field.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Wraps the field name in double quotes for error texts.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

of::OxmId Oxm(uint16_t cls, uint8_t field, uint8_t length) {
  of::OxmId id;
  id.Class = cls;
  id.Field = field;
  id.Length = length;
  return id;
}

// The masks of a bit range in a W-bit register; shifts drop bits past W-1.
template <typename T>
struct Masks {
  // W is the register width in bits: 32 or 64.
  static constexpr int W = sizeof(T) * 8;
  // A length of W or more gives all ones directly, because shifting 1 left by W bits is undefined
  // in C++.
  static T Slice(int length) { return length >= W ? ~T{0} : T((T{1} << length) - 1); }
  // The range's bits in place, e.g. offset 16 and length 16 in 32 bits give 0xffff0000; a
  // full-width length gives all ones whatever the offset.
  static T Full(int offset, int length) {
    if (length >= W) return ~T{0};
    // An offset of W or more would be an undefined shift, so it yields 0.
    return offset < W ? T(Slice(length) << offset) : T{0};
  }
  // Keeps the low length bits of the value, so 0x1ffff clamped to 16 bits is 0xffff.
  static T Clamp(int length, T value) { return Slice(length) == ~T{0} ? value : T(value & Slice(length)); }
  // The caller's mask is relative to the range: its bits outside the slice are dropped before the
  // shift, so 0x10000 over a 16-bit range at offset 16 becomes 0.
  static T Expand(int offset, int length, T mask) {
    if (length >= W) return mask;
    return offset < W ? T((mask & Slice(length)) << offset) : T{0};
  }
  // Clamps the value and then shifts it into place, so 0x1ffff at offset 16 with length 16 gives
  // 0xffff0000.
  static T Data(int offset, int length, T value) { return offset < W ? T(Clamp(length, value) << offset) : T{0}; }
};
using M32 = Masks<uint32_t>;
using M64 = Masks<uint64_t>;

}  // namespace

// ---- 32-bit ----

NxRegisterField NewNxRegisterField(uint8_t index, uint8_t offset, uint8_t length) {
  // The checks run in this order, so the first failing one decides the error text.
  if (index > 15) throw errors::Error(fmt::format("nx register index {} out of range 0..15", index));
  if (length == 0) throw errors::Error(fmt::format("nx reg{} slice must have non-zero length", index));
  if (length > 32) throw errors::Error(fmt::format("nx reg{} slice length {} exceeds 32-bit limit", index, length));
  // The sum is taken as int so that 240 + 20 is seen as 260 instead of wrapping in uint8_t.
  if (int(offset) + int(length) > 32) {
    throw errors::Error(
        fmt::format("nx reg{} slice [{}:{}] exceeds register width", index, offset, int(offset) + int(length)));
  }
  return NxRegisterField(offset, length, index);
}

NxRegisterField MustNewNxRegisterField(uint8_t index, uint8_t offset, uint8_t length) {
  try {
    return NewNxRegisterField(index, offset, length);
  } catch (const errors::Error& e) {
    std::fprintf(stderr, "invalid register field: %s\n", e.Message().c_str());
    // Prints the reason to stderr and aborts; the error is not handed back to the caller.
    std::abort();
  }
}

std::string NxRegisterField::Name() const { return fmt::format("NXM_NX_REG{}", index_); }
// The register index is the field number, with a 4-byte length.
of::OxmId NxRegisterField::Oxm() const { return vswitchd::Oxm(of::kOxmClassNxm1, index_, 4); }
uint32_t NxRegisterField::sliceMask() const { return M32::Slice(length_); }
uint32_t NxRegisterField::fullMask() const { return M32::Full(offset_, length_); }
uint32_t NxRegisterField::clampValue(uint32_t value) const { return M32::Clamp(length_, value); }
uint32_t NxRegisterField::expandMask(uint32_t mask) const { return M32::Expand(offset_, length_, mask); }

NxRegisterValue NxRegisterField::Value(uint32_t value) const {
  // The mask is always fullMask, so even a full 32-bit range is sent with the mask 0xffffffff
  // rather than as an exact match.
  return NxRegisterValue{index_, M32::Data(offset_, length_, value), fullMask()};
}

NxRegisterValue NxRegisterField::ValueMasked(uint32_t value, uint32_t mask) const {
  uint32_t m = expandMask(mask);
  // Throws when no bit of the caller's mask falls inside the range.
  if (m == 0) throw errors::Error(fmt::format("reg field {} resolved mask is zero", Quote(Name())));
  return NxRegisterValue{index_, M32::Data(offset_, length_, value), m};
}

void NxRegisterField::ApplyMatch(FlowMatch* match, uint32_t value) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto v = Value(value);
  match->AddNXRegister(&v);
}

void NxRegisterField::ApplyMatchWithMask(FlowMatch* match, uint32_t value, uint32_t mask) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto v = ValueMasked(value, mask);
  match->AddNXRegister(&v);
}

uint32_t NxRegisterField::FromMatch(const FlowMatch* match) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto reg = match->NxRegister(index_);
  if (!reg) throw errors::Error("match must contain reg field");
  // A stored mask of 0 means every bit is matched.
  uint32_t mask = reg->Mask == 0 ? 0xffffffffu : reg->Mask;
  // Every bit of the range must be matched. A match on 0xffff alone cannot yield a range at bits
  // 16..31.
  if ((mask & fullMask()) != fullMask()) {
    throw errors::Error(fmt::format("reg field {} is not fully populated in match", Quote(Name())));
  }
  // ValueFrom repeats the same coverage check on the stored value.
  return ValueFrom(&*reg);
}

uint32_t NxRegisterField::ValueFrom(const NxRegisterValue* value) const {
  if (value == nullptr) throw errors::Error("register must not be nil");
  uint32_t mask = value->Mask == 0 ? 0xffffffffu : value->Mask;
  if ((mask & fullMask()) != fullMask()) {
    throw errors::Error(fmt::format("reg field {} is not fully populated in value", Quote(Name())));
  }
  // The range's bits are shifted down to bit 0, so 0xabcd1234 at offset 16 gives 0xabcd.
  uint32_t shifted = offset_ < 32 ? (value->Data & fullMask()) >> offset_ : 0;
  return shifted & sliceMask();
}

of::NXRange NxRegisterField::Range() const {
  // A zero-length range cannot be written as start..end, so it is given as 0..0.
  if (length_ == 0) return of::NewNXRange(0, 0);
  // The end bit is inclusive, so offset 16 with length 16 is 16..31.
  return of::NewNXRange(offset_, offset_ + length_ - 1);
}

of::MatchField NxRegisterField::MatchField(bool has_mask) const {
  of::MatchField f;
  f.Class = of::kOxmClassNxm1;
  f.Field = index_;
  f.HasMask = has_mask;
  // The length stays 4 whether or not has_mask is set.
  f.Length = 4;
  return f;
}

void NxRegisterField::Load(FlowTableEntry* entry, uint32_t value) const {
  // Because Value always carries a nonzero mask, this always makes a masked set-field.
  if (entry) entry->SetField(Value(value).MarshalField());
}

void NxRegisterField::LoadField(FlowTableEntry* entry, const std::string& src, uint16_t n_bits, uint16_t src_ofs,
                                uint16_t dst_ofs) const {
  // A null entry returns before any check, so a bad n_bits or name goes unnoticed in that case.
  if (!entry) return;
  // Only n_bits is checked against the range; dst_ofs is passed on as given.
  if (n_bits > length_) throw errors::Error(fmt::format("nBits {} is greater than length {}", n_bits, length_));
  // An unknown source name throws from the name lookup.
  entry->CopyField(n_bits, src_ofs, dst_ofs, of::FindOxmIdByName(src, false), Oxm());
}

// ---- 64-bit ----

std::string XRegisterField::Name() const { return fmt::format("OXM_PACKET_REG{}", index_); }
// The 64-bit registers are in the packet-register class, with an 8-byte length.
of::OxmId XRegisterField::Oxm() const { return vswitchd::Oxm(of::kOxmClassPacketRegs, index_, 8); }
uint64_t XRegisterField::sliceMask() const { return M64::Slice(length_); }
uint64_t XRegisterField::fullMask() const { return M64::Full(offset_, length_); }
uint64_t XRegisterField::clampValue(uint64_t value) const { return M64::Clamp(length_, value); }
uint64_t XRegisterField::expandMask(uint64_t mask) const { return M64::Expand(offset_, length_, mask); }

XRegisterValue XRegisterField::Value(uint64_t value) const {
  return XRegisterValue{index_, M64::Data(offset_, length_, value), fullMask()};
}

XRegisterValue XRegisterField::ValueMasked(uint64_t value, uint64_t mask) const {
  uint64_t m = expandMask(mask);
  if (m == 0) throw errors::Error(fmt::format("xreg field {} resolved mask is zero", Quote(Name())));
  return XRegisterValue{index_, M64::Data(offset_, length_, value), m};
}

uint64_t XRegisterField::ValueFrom(const XRegisterValue* value) const {
  if (value == nullptr) throw errors::Error("register must not be nil");
  // As in the 32-bit case, a mask of 0 counts as every bit.
  uint64_t mask = value->Mask == 0 ? ~uint64_t{0} : value->Mask;
  if ((mask & fullMask()) != fullMask()) {
    throw errors::Error(fmt::format("xreg field {} is not fully populated in value", Quote(Name())));
  }
  uint64_t shifted = offset_ < 64 ? (value->Data & fullMask()) >> offset_ : 0;
  return shifted & sliceMask();
}

void XRegisterField::Match(FlowMatch* match, uint64_t value) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto v = Value(value);
  match->AddXRegister(&v);
}

void XRegisterField::MatchMasked(FlowMatch* match, uint64_t value, uint64_t mask) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto v = ValueMasked(value, mask);
  match->AddXRegister(&v);
}

void XRegisterField::Load(FlowTableEntry* entry, uint64_t value) const {
  if (entry) entry->SetField(Value(value).MarshalField());
}

void XRegisterField::LoadMasked(FlowTableEntry* entry, uint64_t value, uint64_t mask) const {
  if (entry) entry->SetField(ValueMasked(value, mask).MarshalField());
}

void ByXRegister(FlowMatch* match, const XRegisterField* field, uint64_t value) {
  // The field is checked before the match, so a null field fails first.
  if (field == nullptr) throw errors::Error("reg must not be nil");
  field->Match(match, value);
}
void ByXRegisterMasked(FlowMatch* match, const XRegisterField* field, uint64_t value, uint64_t mask) {
  if (field == nullptr) throw errors::Error("reg must not be nil");
  field->MatchMasked(match, value, mask);
}

// ---- 128-bit ----

std::string XXRegisterField::Name() const { return fmt::format("NXM_NX_XXREG{}", index_); }
// The field number is 111 + index with a 16-byte length, so xxreg1 is field 112.
of::OxmId XXRegisterField::Oxm() const { return vswitchd::Oxm(of::kOxmClassNxm1, uint8_t(111 + index_), 16); }

void XXRegisterField::ensureByteAligned() const {
  // The offset and length are in bits and must be multiples of 8, because the value is handled as
  // whole bytes.
  if (offset_ % 8 != 0 || length_ % 8 != 0) {
    throw errors::Error(fmt::format("xxreg field {} requires byte-aligned offset/length", Quote(Name())));
  }
  // A range past the register's 16 bytes would write outside the value.
  if (offset_ / 8 + length_ / 8 > 16) {
    throw errors::Error(fmt::format("xxreg field {} exceeds the 128-bit register", Quote(Name())));
  }
}

XXRegisterValue XXRegisterField::Value(const Bytes& bytes) const {
  ensureByteAligned();
  // Exactly length_/8 bytes are required, with no padding or truncation.
  size_t want = length_ / 8;
  if (bytes.size() != want) {
    throw errors::Error(fmt::format("xxreg field {} expects {} bytes, got {}", Quote(Name()), want, bytes.size()));
  }
  XXRegisterValue v{index_, Bytes(16, 0)};
  // The bytes go in at byte offset_/8 from the most significant end, so offset 64 with length 32
  // fills bytes 8..11.
  std::copy(bytes.begin(), bytes.end(), v.Data.begin() + offset_ / 8);
  return v;
}

Bytes XXRegisterField::ValueFrom(const XXRegisterValue* value) const {
  if (value == nullptr) throw errors::Error("register must not be nil");
  ensureByteAligned();
  size_t start = offset_ / 8;
  size_t end = start + length_ / 8;
  // A value shorter than the range's last byte cannot supply it.
  if (value->Data.size() < end) {
    throw errors::Error(fmt::format("xxreg field {} is not fully populated in value", Quote(Name())));
  }
  return Bytes(value->Data.begin() + long(start), value->Data.begin() + long(end));
}

void XXRegisterField::Match(FlowMatch* match, const Bytes& bytes) const {
  if (match == nullptr) throw errors::Error("match must not be nil");
  auto v = Value(bytes);
  match->AddXXRegister(&v);
}

void XXRegisterField::Load(FlowTableEntry* entry, const Bytes& bytes) const {
  if (entry) entry->SetField(Value(bytes).MarshalField());
}

void ByXXRegister(FlowMatch* match, const XXRegisterField* field, const Bytes& bytes) {
  if (field == nullptr) throw errors::Error("reg must not be nil");
  field->Match(match, bytes);
}

}  // namespace corvane::adapter::ovs::vswitchd
