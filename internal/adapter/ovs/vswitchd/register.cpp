/*
 * Turns the register and tunnel-metadata values into text and into codec match fields, and back.
 * The 32-bit registers go through the codec's own register-field constructor. The 64- and 128-bit
 * registers look up a header by name and fill it with big-endian byte arrays. The tunnel-metadata
 * helpers build the data bytes and the bit masks for a bit range.
 */
#include "internal/adapter/ovs/vswitchd/register.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Two lowercase hex digits per byte, with no separator, so 16 bytes give 32 digits.
std::string HexBytes(ByteView b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

// Byte 0 holds the most significant byte, so 5 becomes seven zero bytes followed by 0x05.
Bytes BigEndian64(uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
  return b;
}

// Only the first 8 bytes are read, and any bytes beyond them are ignored.
uint64_t ReadBigEndian64(const Bytes& b) {
  uint64_t v = 0;
  // A short value is read as if padded with zeros on the right, so that
  // its bytes keep their place from the most significant end.
  for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < b.size() ? b[i] : 0);
  return v;
}

// Length records the byte count of the data before the data is moved into the field.
std::shared_ptr<of::ByteArrayField> ByteArray(Bytes data) {
  auto f = std::make_shared<of::ByteArrayField>();
  f->Length = static_cast<uint8_t>(data.size());
  f->Data = std::move(data);
  return f;
}

}  // namespace

std::string NxRegisterValue::String() const {
  // A zero Mask prints no "/mask" part, so {3, 0x10, 0} gives "reg3=0x10" and {3, 0x10, 0xff}
  // gives "reg3=0x10/0xff".
  if (Mask != 0) return fmt::format("reg{}=0x{:x}/0x{:x}", ID, Data, Mask);
  return fmt::format("reg{}=0x{:x}", ID, Data);
}

of::MatchField NxRegisterValue::MarshalField() const {
  // IDs 16 and up are rejected before the codec is called.
  if (ID > 15) throw errors::Error(fmt::format("reg{} is out of range", ID));
  return of::NewRegMatchFieldWithMask(ID, Data, Mask);
}

void NxRegisterValue::UnmarshalField(const of::MatchField& field) {
  auto value = std::dynamic_pointer_cast<of::Uint32Message>(field.Value);
  // The value must be a 32-bit message; a byte-array value, such as an xreg field's, throws here.
  if (!value) throw errors::Error(fmt::format("register field {} does not hold a 32-bit value", field.Field));
  uint32_t mask = 0;
  // A mask that is absent or of another type leaves Mask at 0, which means an exact match.
  if (auto m = std::dynamic_pointer_cast<of::Uint32Message>(field.Mask)) mask = m->Data;
  ID = field.Field;
  Data = value->Data;
  Mask = mask;
}

std::string XRegisterValue::String() const {
  if (Mask != 0) return fmt::format("xreg{}=0x{:x}/0x{:x}", ID, Data, Mask);
  return fmt::format("xreg{}=0x{:x}", ID, Data);
}

of::MatchField XRegisterValue::MarshalField() const {
  // The header is picked by name and by whether a mask is present, so the masked and unmasked
  // forms can differ in Length.
  auto field = of::FindFieldHeaderByName(fmt::format("OXM_PACKET_REG{}", ID), Mask != 0);
  // Masked data is ANDed with the mask first, so 0x1122334455667788 under 0xffffffff00000000 is
  // sent as 11 22 33 44 00 00 00 00.
  field.Value = ByteArray(BigEndian64(Mask != 0 ? (Data & Mask) : Data));
  if (Mask != 0) field.Mask = ByteArray(BigEndian64(Mask));
  return field;
}

void XRegisterValue::UnmarshalField(const of::MatchField& field) {
  auto value = std::dynamic_pointer_cast<of::ByteArrayField>(field.Value);
  if (!value) throw errors::Error("invalid type for XRegister");
  uint64_t mask = 0;
  if (auto m = std::dynamic_pointer_cast<of::ByteArrayField>(field.Mask)) mask = ReadBigEndian64(m->Data);
  ID = field.Field;
  Data = ReadBigEndian64(value->Data);
  Mask = mask;
}

XRegisterValue NewXRegister(uint8_t id, uint64_t data, uint64_t mask) { return XRegisterValue{id, data, mask}; }

// The text has no mask part, because these values are always exact.
std::string XXRegisterValue::String() const { return fmt::format("xxreg{}=0x{}", ID, HexBytes(Data)); }

of::MatchField XXRegisterValue::MarshalField() const {
  auto field = of::FindFieldHeaderByName(fmt::format("NXM_NX_XXREG{}", ID), false);
  field.Value = ByteArray(Data);
  // Length is taken from the data size in place of the header's own length.
  field.Length = static_cast<uint8_t>(Data.size());
  return field;
}

void XXRegisterValue::UnmarshalField(const of::MatchField& field) {
  auto value = std::dynamic_pointer_cast<of::ByteArrayField>(field.Value);
  if (!value) throw errors::Error("invalid type for XXRegister");
  // This undoes the field number 111 + index, so field 113 reads back as xxreg2.
  ID = static_cast<uint8_t>(field.Field - 111);
  Data = value->Data;
}

std::string NXTunMetadata::String() const {
  auto name = fmt::format("tun_metadata{}", ID);
  if (auto* v = std::get_if<uint32_t>(&Data)) return fmt::format("{}=0x{:x}", name, *v);
  if (auto* v = std::get_if<uint64_t>(&Data)) return fmt::format("{}=0x{:x}", name, *v);
  if (auto* v = std::get_if<std::string>(&Data)) return fmt::format("{}={}", name, *v);
  if (auto* v = std::get_if<Bytes>(&Data)) return fmt::format("{}=0x{}", name, HexBytes(*v));
  // The empty alternative has no text and gives an empty string.
  return "";
}

// The last bit of the range, counted inclusively: offset 4 with 8 bits ends at bit 11.
uint16_t getRangeEnd(const of::NXRange& range) { return uint16_t(range.GetOfs() + range.GetNbits() - 1); }

Bytes getDataBytes(const TunMetadataData& value, const std::optional<of::NXRange>& range) {
  // The text and empty alternatives add no bytes and leave natural empty.
  Bytes natural;
  if (auto* v = std::get_if<uint32_t>(&value)) {
    natural = {uint8_t(*v >> 24), uint8_t(*v >> 16), uint8_t(*v >> 8), uint8_t(*v)};
  } else if (auto* v = std::get_if<uint64_t>(&value)) {
    natural = BigEndian64(*v);
  } else if (auto* v = std::get_if<Bytes>(&value)) {
    natural = *v;
  }
  if (!range) return natural;
  // This is the range width rounded up to whole bytes: range 0..15 gives (15 - 0 + 8) / 8 = 2
  // bytes.
  uint16_t n = uint16_t(uint16_t(getRangeEnd(*range) - range->GetOfs() + 8) / 8);
  // Any byte not filled from natural stays zero, so short data is padded on the right.
  Bytes out(n);
  // A range narrower than the number keeps its leading bytes; the wire field
  // cannot hold more than the range gives it.
  std::copy_n(natural.begin(), std::min<size_t>(natural.size(), n), out.begin());
  return out;
}

// The bits are numbered from the most significant bit of byte 0. For example, start 4 with count 8
// gives two bytes, 0x0f and 0xf0.
Bytes getMaskBytes(int start, int count) {
  if (count <= 0) return {};
  // This is just enough bytes to reach the last set bit.
  Bytes out(size_t(start + count + 7) / 8);
  for (int i = 0; i < count; ++i) {
    int b = start + i;
    out[b / 8] |= uint8_t(1u << (7 - b % 8));
  }
  return out;
}

}  // namespace corvane::adapter::ovs::vswitchd
