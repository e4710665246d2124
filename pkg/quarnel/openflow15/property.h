// The 4-byte header of every OpenFlow 1.5 TLV property, the interface that
// property lists hold, and the generic experimenter property.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/util/message.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using util::ByteView;
using util::Bytes;

class PropHeader;

class Property : public util::Message {
 public:
  virtual PropHeader& Header() = 0;
};
using PropertyPtr = std::shared_ptr<Property>;

class PropHeader : public Property {
 public:
  uint16_t Type = 0;
  uint16_t Length = 0;  // set by the owning property before it is encoded

  PropHeader& Header() override { return *this; }
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class PropExperimenter : public util::Message {
 public:
  PropHeader Header;
  uint32_t Experimenter = 0;
  uint32_t ExpType = 0;
  std::vector<uint32_t> Data;

  // The bytes the property takes in its list: OpenFlow pads every
  // experimenter property to a multiple of 8 outside its Length field, which
  // counts only the head and the data words.
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(12 + 4 * Data.size())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

}  // namespace corvane::quarnel::openflow15
