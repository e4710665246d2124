// The 8-byte OpenFlow message header with the process-wide transaction-id
// counter, and the HELLO message with its version-bitmap element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::common {

using util::ByteView;
using util::Bytes;

class Header : public util::Message {
 public:
  uint8_t Version = 0;
  uint8_t Type = 0;
  uint16_t Length = 0;  // written as stored; a message sets it before encoding
  uint32_t Xid = 0;

  Header& GetHeader() { return *this; }
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Each call returns a new header of the bound version, type 0, length 8 and
// the next transaction id of the one process-wide counter.
using HeaderGenerator = std::function<Header()>;
HeaderGenerator NewHeaderGenerator(uint8_t version);

class HelloElemHeader : public util::Message {
 public:
  uint16_t Type = 0;
  uint16_t Length = 0;

  HelloElemHeader& Header() { return *this; }
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
HelloElemHeader NewHelloElemHeader();

class HelloElem : public util::Message {
 public:
  virtual HelloElemHeader& Header() = 0;
};

class HelloElemVersionBitmap : public HelloElem {
 public:
  HelloElemHeader ElemHeader;
  std::vector<uint32_t> Bitmaps;

  HelloElemHeader& Header() override { return ElemHeader; }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // Takes every whole word up to the end of the input; the element's own
  // length field is not consulted.
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<HelloElemVersionBitmap> NewHelloElemVersionBitmap();

class Hello : public util::Message {
 public:
  common::Header Header;
  std::vector<std::shared_ptr<HelloElem>> Elements;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<Hello> NewHello(uint8_t version);

}  // namespace corvane::quarnel::common
