// Bundle control (type 33) and bundle add (type 34) messages, with the
// bundle time property.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

// Values for BundleCtrl::Type; each request's reply has the next number.
inline constexpr uint16_t kBundleOpenRequest = 0;
inline constexpr uint16_t kBundleOpenReply = 1;
inline constexpr uint16_t kBundleCloseRequest = 2;
inline constexpr uint16_t kBundleCloseReply = 3;
inline constexpr uint16_t kBundleCommitRequest = 4;
inline constexpr uint16_t kBundleCommitReply = 5;
inline constexpr uint16_t kBundleDiscardRequest = 6;
inline constexpr uint16_t kBundleDiscardReply = 7;
// Bits of the bundle Flags fields.
inline constexpr uint16_t kBundleFlagAtomic = 0x1;
inline constexpr uint16_t kBundleFlagOrdered = 0x2;

// A fixed 16-byte time: 8-byte seconds, 4-byte nanoseconds, then 4 zero bytes.
struct OfpTime {
  uint64_t Seconds = 0;
  uint32_t NanoSeconds = 0;
  uint16_t Len() const { return 16; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

// A fixed 24-byte property: its header, then an OfpTime at offset 8. Decoding accepts only length
// 24.
class BundlePropTime : public util::Message {
 public:
  PropHeader Header;
  OfpTime SchedTime;
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// 16 fixed bytes, then the properties up to the header's Length.
class BundleCtrl : public util::Message {
 public:
  common::Header Header;
  uint32_t BundleId = 0;
  uint16_t Type = 0;
  uint16_t Flags = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<BundleCtrl> NewBundleCtrl(uint32_t bundle_id, uint16_t type, uint16_t flags);

// 16 fixed bytes, the carried message, then the properties. Message must be set before encoding.
class BndleAdd : public util::Message {
 public:
  common::Header Header;
  uint32_t BundleId = 0;
  uint16_t Flags = 0;
  // Its Len() counts toward this message's Len(); decoding fills it through Parse.
  util::MessagePtr Message;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<BndleAdd> NewBndleAdd(uint32_t bundle_id, uint16_t flags);

// Decodes the bundle properties from `start` to the end of `msg`.
void DecodeBundleProperties(ByteView msg, size_t start, const char* log_message,
                            std::vector<util::MessagePtr>& out);

}  // namespace corvane::quarnel::openflow15
