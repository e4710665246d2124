// The one interface of every encodable unit of the OpenFlow codec, and the
// unit that is nothing but raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::quarnel::util {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Every message, action, instruction, match value and packet record offers
// these three operations. Decoders may be given more bytes than the unit
// occupies (up to the end of the enclosing input) and take what they need;
// callers advance by the decoded unit's Len(). Failures are thrown as
// errors::Error.
class Message {
 public:
  virtual ~Message() = default;
  // The number of bytes MarshalBinary produces for the current contents.
  virtual uint16_t Len() const = 0;
  // The wire form. Non-const: a unit with a length field of its own writes
  // its computed length back before encoding.
  virtual Bytes MarshalBinary() = 0;
  virtual void UnmarshalBinary(ByteView data) = 0;
};

using MessagePtr = std::shared_ptr<Message>;

// Raw bytes with a read position. Len() is the count of unread bytes modulo
// 65536 (a container that needs the true size asks Size()).
class Buffer : public Message {
 public:
  Buffer() = default;
  explicit Buffer(Bytes data) : data_(std::move(data)) {}

  uint16_t Len() const override { return static_cast<uint16_t>(Size()); }
  // The unread bytes (a copy: the codec hands out owned arrays).
  Bytes MarshalBinary() override { return Bytes(data_.begin() + pos_, data_.end()); }
  // Empties the buffer, then keeps a copy of the input.
  void UnmarshalBinary(ByteView data) override {
    data_.assign(data.begin(), data.end());
    pos_ = 0;
  }

  size_t Size() const { return data_.size() - pos_; }
  ByteView Unread() const { return ByteView(data_).subspan(pos_); }
  // Consumes up to n bytes and returns them.
  Bytes Next(size_t n);
  // Reads one byte; false at the end.
  bool ReadByte(uint8_t& out);
  void Write(ByteView bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  void WriteString(const std::string& s) { data_.insert(data_.end(), s.begin(), s.end()); }
  void Reset() {
    data_.clear();
    pos_ = 0;
  }
  // Keeps the first n unread bytes.
  void Truncate(size_t n);

 private:
  Bytes data_;
  size_t pos_ = 0;
};

// Makes a Buffer that takes the array over; reading starts at its first byte.
std::shared_ptr<Buffer> NewBuffer(Bytes data);

// The bytes a carried payload occupies: a Buffer's true unread size (its Len()
// wraps at 65536), any other unit's Len(), nothing for an absent payload.
size_t PayloadSize(const MessagePtr& m);

}  // namespace corvane::quarnel::util
