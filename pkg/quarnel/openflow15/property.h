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

  uint16_t Len() const override { return static_cast<uint16_t>(12 + 4 * Data.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The experimenter property as OpenFlow 1.5 property lists carry it (port,
// queue, table, group, bucket, bundle and controller-status properties):
// padded to a multiple of 8 outside its Length, as the standard defines these
// lists and switches send and read them.
class PaddedPropExperimenter : public PropExperimenter {
 public:
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(PropExperimenter::Len())); }
  Bytes MarshalBinary() override {
    Bytes b = PropExperimenter::MarshalBinary();
    b.resize(Len());
    return b;
  }
};

}  // namespace corvane::quarnel::openflow15
