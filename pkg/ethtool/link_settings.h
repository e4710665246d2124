// Link settings and link modes of the ethtool client (ETHTOOL_GLINKSETTINGS).
//
// The kernel's link-mode bitmaps become named link modes with their speeds
// through one fixed table of the kernel's link-mode bits 0 to 91. The host NIC
// object reports them and takes the fastest supported mode as the ceiling of
// its egress QoS.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ethtool {
class LinkSettings;
}  // namespace ethtool

namespace corvane::ethtool {

// One link mode: its name, its bit number in the kernel's bitmaps (a bit
// number, not a mask) and its speed in bits per second (0 for modes that are
// no speed: port types, pause, FEC, autonegotiation).
class LinkSupportedCapabilities {
 public:
  LinkSupportedCapabilities(std::string name, std::uint64_t mask, std::uint64_t speed)
      : name_(std::move(name)), mask_(mask), speed_(speed) {}
  const std::string& Name() const { return name_; }
  std::uint64_t Mask() const { return mask_; }
  std::uint64_t Speed() const { return speed_; }
  bool operator==(const LinkSupportedCapabilities&) const = default;

 private:
  std::string name_;
  std::uint64_t mask_;
  std::uint64_t speed_;
};

struct LinkSettings {
  std::uint32_t Speed = 0;  // Mb/s; all ones when unknown
  std::uint8_t Duplex = 0;  // 0 half, 1 full, other unknown
  std::uint8_t Port = 0;
  std::uint8_t PhyAddress = 0;
  std::uint8_t Autoneg = 0;
  std::uint8_t MdixSupport = 0;
  std::uint8_t EthTpMdix = 0;
  std::uint8_t EthTpMdixCtrl = 0;
  std::uint8_t Transceiver = 0;
  std::uint8_t MasterSlaveCfg = 0;
  std::uint8_t MasterSlaveState = 0;
  std::vector<LinkSupportedCapabilities> SupportedLinkModes;
  std::vector<LinkSupportedCapabilities> AdvertisingLinkModes;
  std::vector<LinkSupportedCapabilities> LpAdvertisingModes;

  ::ethtool::LinkSettings Proto() const;
};

// Size of the ethtool_link_settings record as this client sends it.
inline constexpr std::size_t kLinkSettingsRecordSize = 96;

// The 92 rows of the link-mode table, in bit order.
const std::vector<LinkSupportedCapabilities>& LinkModes();

// The set link modes with a speed, in ascending bit order; bits past the
// table and speedless modes give no entry.
std::vector<LinkSupportedCapabilities> parseLinkModeMasks(std::span<const std::uint32_t> words);
std::vector<std::string> CapabilitiesNames(const std::vector<LinkSupportedCapabilities>& modes);
// "Half", "Full" or "Unknown(<value>)".
std::string duplexToString(std::uint8_t duplex);

// Decodes a 96-byte GLINKSETTINGS reply; throws "invalid nwords from
// GLINKSETTINGS" for a word count outside 1..4 (the kernel's negative answer).
LinkSettings DecodeLinkSettings(std::span<const std::uint8_t, kLinkSettingsRecordSize> reply);

}  // namespace corvane::ethtool
