// The kernel's ethtool command records as this client sends and reads them
// (host byte order). Private to pkg/ethtool and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::ethtool::records {

// The first four bytes of every record below hold one of these, and FakeTransport dispatches on
// them.
inline constexpr std::uint32_t kGDrvInfo = 0x03;
inline constexpr std::uint32_t kGStrings = 0x1b;
inline constexpr std::uint32_t kGSsetInfo = 0x37;
inline constexpr std::uint32_t kGFeatures = 0x3a;
inline constexpr std::uint32_t kSFeatures = 0x3b;
inline constexpr std::uint32_t kGChannels = 0x3c;
inline constexpr std::uint32_t kGLinkSettings = 0x4c;
inline constexpr std::uint32_t kSetFeatures = 4;  // ETH_SS_FEATURES
// Each name in a GStrings reply takes a fixed 32-byte slot, so name i starts at byte 32 * i of
// data.
inline constexpr std::size_t kStringLen = 32;
// Room for 1024 blocks of 32-bit masks in the feature records, which makes 32768 features, the
// same as the 32768 name slots of GStrings.
inline constexpr std::size_t kFeatureBlocks = 1024;

struct DrvInfo {
  std::uint32_t cmd;
  char driver[32];
  char version[32];
  char fw_version[32];
  char bus_info[32];
  char erom_version[32];
  char reserved2[12];
  std::uint32_t n_priv_flags;
  std::uint32_t n_stats;
  std::uint32_t testinfo_len;
  std::uint32_t eedump_len;
  std::uint32_t regdump_len;
};
// The static_asserts pin each record's size, so a field change that moves a size fails to compile.
static_assert(sizeof(DrvInfo) == 196);

struct SsetInfo {
  std::uint32_t cmd;
  std::uint32_t reserved;
  std::uint64_t sset_mask;
  // FakeTransport fills only data[0], with the count it reports.
  std::uint32_t data[64];
};
static_assert(sizeof(SsetInfo) == 272);

struct GStrings {
  std::uint32_t cmd;
  std::uint32_t string_set;
  std::uint32_t len;
  std::uint8_t data[kStringLen * 32768];
};
// 1 MiB of name slots plus the 12-byte header.
static_assert(sizeof(GStrings) == 12 + (1u << 20));

struct GetFeaturesBlock {
  std::uint32_t available;
  std::uint32_t requested;
  std::uint32_t active;
  std::uint32_t never_changed;
};
struct GFeatures {
  std::uint32_t cmd;
  std::uint32_t size;
  GetFeaturesBlock features[kFeatureBlocks];
};
static_assert(sizeof(GFeatures) == 16392);

struct SetFeaturesBlock {
  std::uint32_t valid;
  std::uint32_t requested;
};
struct SFeatures {
  std::uint32_t cmd;
  std::uint32_t size;
  SetFeaturesBlock features[kFeatureBlocks];
};
static_assert(sizeof(SFeatures) == 8200);

struct ChannelsRec {
  std::uint32_t cmd;
  std::uint32_t max_rx;
  std::uint32_t max_tx;
  std::uint32_t max_other;
  std::uint32_t max_combined;
  std::uint32_t rx_count;
  std::uint32_t tx_count;
  std::uint32_t other_count;
  std::uint32_t combined_count;
};
static_assert(sizeof(ChannelsRec) == 36);

}  // namespace corvane::ethtool::records
