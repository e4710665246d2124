// The engine's ethtool client: SIOCETHTOOL requests on an IPv4 datagram socket.
//
// Reads an interface's driver information, channel (queue) counts, offload
// features with their states and link settings (link_settings.h), and switches
// offload features on or off. Users (the host NIC, tap and veth objects, the
// SPAN mirror use case) open a handle with NewEthtool, make their calls and
// drop it; every call makes its own requests and nothing is cached.
//
// Failures throw errors::Error. A kernel refusal is the request's system error
// (syserr::Errno, its number reachable with errors::As), unchanged.
//
// The kernel sees at most the first 16 bytes of a name and reads the first 15
// when no terminator fits, so a longer name could address another interface:
// every request refuses a name longer than 15 bytes before it is sent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/ethtool/link_settings.h"
#include "pkg/strconv/quote.h"

namespace ethtool {
class Channels;
class DrvInfo;
}  // namespace ethtool

namespace corvane::ethtool {

// Longest interface name the kernel stores (IFNAMSIZ - 1).
inline constexpr std::size_t kMaxInterfaceName = 15;
// Most string-set entries (feature names) read in one call.
inline constexpr std::uint32_t kMaxFeatureCount = 32768;

// Channel counts of one interface.
struct Channels {
  std::string ifName;
  std::uint32_t RxMax = 0;
  std::uint32_t TxMax = 0;
  std::uint32_t OtherMax = 0;
  std::uint32_t CombinedMax = 0;
  std::uint32_t RxCount = 0;
  std::uint32_t TxCount = 0;
  std::uint32_t OtherCount = 0;
  std::uint32_t CombinedCount = 0;

  // The text block of the counts; 0 shows as "n/a" except for combined.
  std::string String() const;
  ::ethtool::Channels Proto() const;
};

// Driver information of one interface; texts are the kernel's fields cut at
// their first zero byte (a full field is taken whole).
struct DrvInfo {
  std::uint32_t Cmd = 0;
  std::string Driver;
  std::string Version;
  std::string FwVersion;
  std::string BusInfo;
  std::string EromVersion;
  std::string Reserved2;
  std::uint32_t NPrivFlags = 0;
  std::uint32_t NStats = 0;
  std::uint32_t TestInfoLen = 0;
  std::uint32_t EedumpLen = 0;
  std::uint32_t RegdumpLen = 0;

  ::ethtool::DrvInfo Proto() const;
};

struct FeatureState {
  bool Available = false;     // the device can change it
  bool Requested = false;     // the state asked for
  bool Active = false;        // the state in force
  bool NeverChanged = false;  // the feature cannot be changed

  bool operator==(const FeatureState&) const = default;
};

// Go's %q form of a text: double quotes, special characters escaped.
using ::corvane::strconv::Quote;

// "n/a" for 0, otherwise the number.
std::string nAorInt(std::uint32_t value);

// The kernel end of a request. Production sends SIOCETHTOOL on a socket; tests
// answer from recorded replies.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the command record for the interface; the answer is written into
  // the record. Returns 0 or the system error number.
  virtual int Request(std::string_view if_name, void* record) = 0;
};

class Ethtool {
 public:
  explicit Ethtool(std::unique_ptr<Transport> transport);
  ~Ethtool();
  Ethtool(const Ethtool&) = delete;
  Ethtool& operator=(const Ethtool&) = delete;

  // Releases the socket; later calls fail. Reports nothing.
  void Close();

  DrvInfo DriverInfo(std::string_view name);
  Channels GetChannels(std::string_view name);
  // Feature name -> its index in the kernel's feature list.
  std::map<std::string, std::uint32_t> GetFeatureNames(std::string_view name);
  // Feature name -> active.
  std::map<std::string, bool> GetFeatures(std::string_view name);
  std::map<std::string, FeatureState> GetFeaturesWithState(std::string_view name);
  // Sets the named features on or off in one request; a name the interface
  // does not list fails with "unsupported feature %q" and nothing is sent.
  void Change(std::string_view name, const std::map<std::string, bool>& wanted);
  LinkSettings GetLinkSettings(std::string_view name);

 private:
  // One request; throws the system error.
  void ioctl(std::string_view name, void* record);
  std::map<std::string, std::uint32_t> getNames(std::string_view name, std::uint32_t set);
  // The feature blocks (available, requested, active, never-changed) of
  // enough words for the listed names.
  std::vector<std::array<std::uint32_t, 4>> getFeatureBlocks(
      std::string_view name, const std::map<std::string, std::uint32_t>& names);

  std::unique_ptr<Transport> transport_;
};

// Opens a handle over a new socket; throws the socket's system error.
std::unique_ptr<Ethtool> NewEthtool();

}  // namespace corvane::ethtool
