/*
 * Turns the kernel's link-mode bitmaps and the fixed fields of a GLINKSETTINGS reply into
 * LinkSettings. A static table of 92 rows, built once from the names in bit order, gives each bit
 * its name and a speed parsed from the name's leading digits. parseLinkModeMasks walks that table
 * and keeps the set bits that have a speed. DecodeLinkSettings reads the header bytes at fixed
 * offsets, checks the signed word count at byte 15 and hands the three consecutive bitmaps to
 * parseLinkModeMasks.
 */
#include "pkg/ethtool/link_settings.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::ethtool {
namespace {

// The kernel's link-mode bits 0 to 91, in bit order.
constexpr const char* kLinkModeNames[] = {
    "10baseT_Half", "10baseT_Full", "100baseT_Half", "100baseT_Full", "1000baseT_Half",
    "1000baseT_Full", "Autoneg", "TP", "AUI", "MII", "FIBRE", "BNC", "10000baseT_Full", "Pause",
    "Asym_Pause", "2500baseX_Full", "Backplane", "1000baseKX_Full", "10000baseKX4_Full",
    "10000baseKR_Full", "10000baseR_FEC", "20000baseMLD2_Full", "20000baseKR2_Full",
    "40000baseKR4_Full", "40000baseCR4_Full", "40000baseSR4_Full", "40000baseLR4_Full",
    "56000baseKR4_Full", "56000baseCR4_Full", "56000baseSR4_Full", "56000baseLR4_Full",
    "25000baseCR_Full", "25000baseKR_Full", "25000baseSR_Full", "50000baseCR2_Full",
    "50000baseKR2_Full", "100000baseKR4_Full", "100000baseSR4_Full", "100000baseCR4_Full",
    "100000baseLR4_ER4_Full", "50000baseSR2_Full", "1000baseX_Full", "10000baseCR_Full",
    "10000baseSR_Full", "10000baseLR_Full", "10000baseLRM_Full", "10000baseER_Full",
    "2500baseT_Full", "5000baseT_Full", "FEC_NONE", "FEC_RS", "FEC_BASER", "50000baseKR_Full",
    "50000baseSR_Full", "50000baseCR_Full", "50000baseLR_ER_FR_Full", "50000baseDR_Full",
    "100000baseKR2_Full", "100000baseSR2_Full", "100000baseCR2_Full",
    "100000baseLR2_ER2_FR2_Full", "100000baseDR2_Full", "200000baseKR4_Full",
    "200000baseSR4_Full", "200000baseLR4_ER4_FR4_Full", "200000baseDR4_Full",
    "200000baseCR4_Full", "100baseT1_Full", "1000baseT1_Full", "400000baseKR8_Full",
    "400000baseSR8_Full", "400000baseLR8_ER8_FR8_Full", "400000baseDR8_Full",
    "400000baseCR8_Full", "FEC_LLRS", "100000baseKR_Full", "100000baseSR_Full",
    "100000baseLR_ER_FR_Full", "100000baseCR_Full", "100000baseDR_Full", "200000baseKR2_Full",
    "200000baseSR2_Full", "200000baseLR2_ER2_FR2_Full", "200000baseDR2_Full",
    "200000baseCR2_Full", "400000baseKR4_Full", "400000baseSR4_Full",
    "400000baseLR4_ER4_FR4_Full", "400000baseDR4_Full", "400000baseCR4_Full", "100baseFX_Half",
    "100baseFX_Full",
};
// Pins the row count that LinkModes, the header's comments and the tests rely on, so adding a bit
// means changing all of them.
static_assert(std::size(kLinkModeNames) == 92);

// The number a name begins with, in Mb/s, as bits per second; 0 for none.
std::uint64_t SpeedOf(const char* name) {
  // Only leading digits count: "10baseT_Half" gives 10 and so 10,000,000, while "Autoneg" or
  // "FEC_RS" give 0, which marks a mode as speedless; "10000baseR_FEC" still gets 10 Gb/s.
  std::uint64_t mbps = 0;
  for (const char* p = name; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    mbps = mbps * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  return mbps * 1'000'000;
}

// The bitmaps start at byte 48; with kMaxWords, three bitmaps of four words fill the 48 bytes up
// to the record's end at 96.
constexpr std::size_t kBitmapOffset = 48;
constexpr int kMaxWords = 4;

}  // namespace

const std::vector<LinkSupportedCapabilities>& LinkModes() {
  // Built once on first use and never freed; each row's Mask is its index in kLinkModeNames, a bit
  // number rather than a mask.
  static const auto* table = [] {
    auto* t = new std::vector<LinkSupportedCapabilities>;
    for (std::size_t bit = 0; bit < std::size(kLinkModeNames); ++bit) {
      t->emplace_back(kLinkModeNames[bit], bit, SpeedOf(kLinkModeNames[bit]));
    }
    return t;
  }();
  return *table;
}

std::vector<LinkSupportedCapabilities> parseLinkModeMasks(std::span<const std::uint32_t> words) {
  std::vector<LinkSupportedCapabilities> out;
  out.reserve(8);
  for (const auto& mode : LinkModes()) {
    // Speedless rows are left out even when their bit is set.
    if (mode.Speed() == 0) continue;
    const auto b = mode.Mask();
    // Bits beyond the given words count as clear; bit 47, for example, is bit 15 of word 1 and
    // needs at least two words.
    if (b / 32 < words.size() && (words[b / 32] >> (b % 32)) & 1u) out.push_back(mode);
  }
  return out;
}

std::vector<std::string> CapabilitiesNames(const std::vector<LinkSupportedCapabilities>& modes) {
  std::vector<std::string> names;
  names.reserve(modes.size());
  for (const auto& m : modes) names.push_back(m.Name());
  return names;
}

std::string duplexToString(std::uint8_t duplex) {
  switch (duplex) {
    case 0: return "Half";
    case 1: return "Full";
    default: return fmt::format("Unknown({})", duplex);
  }
}

LinkSettings DecodeLinkSettings(std::span<const std::uint8_t, kLinkSettingsRecordSize> reply) {
  // Read as signed, so that a negative answer such as 0xfd becomes -3.
  const int n = static_cast<std::int8_t>(reply[15]);
  // A kernel whose bitmaps have another length answers with the negated
  // length it needs; the request is not repeated.
  if (n <= 0 || n > kMaxWords) throw errors::New("invalid nwords from GLINKSETTINGS");
  // Twelve words cover the largest layout, 3 x 4; with n = 2 supported is words 0-1, advertised
  // 2-3 and partner 4-5, and the rest is ignored.
  std::uint32_t words[12];
  std::memcpy(words, reply.data() + kBitmapOffset, sizeof words);
  const std::span<const std::uint32_t> all(words);
  LinkSettings s;
  // Speed is copied in host byte order from bytes 4 to 7; byte 15 holds the word count, so
  // Transceiver comes from byte 16.
  std::memcpy(&s.Speed, reply.data() + 4, sizeof s.Speed);
  s.Duplex = reply[8];
  s.Port = reply[9];
  s.PhyAddress = reply[10];
  s.Autoneg = reply[11];
  s.MdixSupport = reply[12];
  s.EthTpMdix = reply[13];
  s.EthTpMdixCtrl = reply[14];
  s.Transceiver = reply[16];
  s.MasterSlaveCfg = reply[17];
  s.MasterSlaveState = reply[18];
  const auto un = static_cast<std::size_t>(n);
  s.SupportedLinkModes = parseLinkModeMasks(all.subspan(0, un));
  s.AdvertisingLinkModes = parseLinkModeMasks(all.subspan(un, un));
  s.LpAdvertisingModes = parseLinkModeMasks(all.subspan(2 * un, un));
  return s;
}

}  // namespace corvane::ethtool
