// Bounds-checked big- and little-endian access to wire bytes. Every decoder
// of the codec reads through these, so a short or inconsistent input is a
// clear error and never a read past the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::util {

// A decode or encode failure with a fixed text. Codec errors are plain
// values: they carry no trace, so a stream of bad input stays cheap.
[[noreturn]] inline void Fail(std::string text) { throw errors::Error(std::move(text)); }

// The family text of the Nicira actions and packet records:
// "the []byte is too short to unmarshal a full <name> message".
[[noreturn]] void FailShort(std::string_view type_name);

// Throws `error_text` unless data holds at least `need` bytes.
inline void Need(ByteView data, size_t need, const char* error_text) {
  if (data.size() < need) Fail(error_text);
}

// Readers: throw "<what>: need N bytes at offset O, have S" when the field is
// outside the data, unless the caller checked first.
[[noreturn]] void FailOutOfRange(size_t offset, size_t width, size_t size);

inline uint8_t Get8(ByteView d, size_t off) {
  if (off >= d.size()) FailOutOfRange(off, 1, d.size());
  return d[off];
}
inline uint16_t Get16(ByteView d, size_t off) {
  if (off > d.size() || d.size() - off < 2) FailOutOfRange(off, 2, d.size());
  return static_cast<uint16_t>(d[off] << 8 | d[off + 1]);
}
inline uint32_t Get32(ByteView d, size_t off) {
  if (off > d.size() || d.size() - off < 4) FailOutOfRange(off, 4, d.size());
  return uint32_t(d[off]) << 24 | uint32_t(d[off + 1]) << 16 | uint32_t(d[off + 2]) << 8 | d[off + 3];
}
inline uint64_t Get64(ByteView d, size_t off) {
  return uint64_t(Get32(d, off)) << 32 | Get32(d, off + 4);
}
inline uint32_t Get32LE(ByteView d, size_t off) {
  if (off > d.size() || d.size() - off < 4) FailOutOfRange(off, 4, d.size());
  return uint32_t(d[off + 3]) << 24 | uint32_t(d[off + 2]) << 16 | uint32_t(d[off + 1]) << 8 | d[off];
}
// A copy of n bytes at off.
inline Bytes GetBytes(ByteView d, size_t off, size_t n) {
  if (off > d.size() || d.size() - off < n) FailOutOfRange(off, n, d.size());
  return Bytes(d.begin() + off, d.begin() + off + n);
}
// The bytes from off to the end (empty when off is at or past the end).
inline ByteView Tail(ByteView d, size_t off) { return off >= d.size() ? ByteView() : d.subspan(off); }

// Writers into a buffer the caller sized; they never grow it, and a write
// that would not fit is a programming error reported as a failure.
void Put8(Bytes& b, size_t off, uint8_t v);
void Put16(Bytes& b, size_t off, uint16_t v);
void Put32(Bytes& b, size_t off, uint32_t v);
void Put64(Bytes& b, size_t off, uint64_t v);
void Put32LE(Bytes& b, size_t off, uint32_t v);
// Copies as many of src as fit from off; returns the count copied.
size_t PutBytes(Bytes& b, size_t off, ByteView src);

// Refuses a size that a 16-bit length field cannot carry.
uint16_t CheckLen16(size_t size, std::string_view what);

// Rounds up to a multiple of 8.
constexpr size_t Pad8(size_t n) { return (n + 7) & ~size_t(7); }

// Lower-case hex of the bytes, for log records.
std::string Hex(ByteView data);

}  // namespace corvane::quarnel::util
