// Bundles framed as experimenter messages (experimenter types 2300 control
// and 2301 add), and the bundle-features multipart bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

inline constexpr uint32_t kOnfExperimenterBundleControl = 2300;
inline constexpr uint32_t kOnfExperimenterBundleAdd = 2301;
inline constexpr uint16_t kBundleFeaturesPropTime = 1;

// The body of an experimenter-framed bundle control message.
class BundleControl : public util::Message {
 public:
  uint32_t BundleID = 0;
  uint16_t Type = 0;
  uint16_t Flags = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// A property of an experimenter-framed bundle add: the 12-byte head and the
// payload behind it, up to the property's length.
class BundlePropertyExperimenter : public util::Message {
 public:
  uint16_t Type = 0;
  uint16_t Length = 0;
  uint32_t ExperimenterID = 0;
  uint32_t ExperimenterType = 0;
  Bytes data;
  uint16_t Len() const override { return static_cast<uint16_t>(12 + data.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The body of an experimenter-framed bundle add: the carried message
// (bounded by its own length field), then properties to the body's end.
class BundleAdd : public util::Message {
 public:
  uint32_t BundleID = 0;
  uint16_t Flags = 0;
  util::MessagePtr Message;
  std::vector<std::shared_ptr<BundlePropertyExperimenter>> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class BundleFeaturesPropTime : public util::Message {
 public:
  PropHeader Header;
  uint32_t Pad = 0;
  OfpTime SchedAccuracy;
  OfpTime SchedMaxFuture;
  OfpTime SchedMaxPast;
  OfpTime Timestamp;
  uint16_t Len() const override { return 72; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Multipart request body of the bundle features. Properties run to the end
// of the message.
class BundleFeaturesRequest : public util::Message {
 public:
  uint32_t FeaturesRequestFlag = 0;
  uint32_t Pad = 0;
  std::vector<util::MessagePtr> Properties;  // BundleFeaturesPropTime or PropExperimenter
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Multipart reply body of the bundle features.
class BundleFeatures : public util::Message {
 public:
  uint16_t Capabilities = 0;
  Bytes Pad = Bytes(6);
  std::vector<util::MessagePtr> Properties;  // BundleFeaturesPropTime or PropExperimenter
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<BundleFeatures> NewBundleFeatures();

}  // namespace corvane::quarnel::openflow15
