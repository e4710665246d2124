/*
 * Implements the ethtool client. Each public call fills a kernel command record and sends it
 * through ioctl, which checks the name length and the open transport before the Transport sends
 * it; the reply is then copied into plain structs or maps. Feature calls first read the name list
 * (a string-set count, then the strings) and size their feature request from the highest index.
 * Change builds one set-features record and sends it only after every wanted name resolves.
 * SocketTransport owns the socket descriptor and closes it when destroyed, which Close triggers by
 * dropping the transport.
 */
#include "pkg/ethtool/ethtool.h"

#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/ethtool/records.h"
#include "pkg/syserr/syserr.h"

namespace corvane::ethtool {
namespace {

// A kernel text field: cut at the first zero byte, taken whole without one.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  // strnlen stops at N, so a field with no zero byte is taken whole, all N bytes.
  return std::string(field, strnlen(field, N));
}

class SocketTransport : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { ::close(fd_); }

  int Request(std::string_view if_name, void* record) override {
    ifreq ifr{};
    // The caller has checked the length, so a terminator always fits.
    std::memcpy(ifr.ifr_name, if_name.data(), std::min(if_name.size(), sizeof ifr.ifr_name - 1));
    // ifr_data points at the caller's record: the kernel reads the command from it and writes the
    // answer into it.
    ifr.ifr_data = static_cast<char*>(record);
    if (::ioctl(fd_, SIOCETHTOOL, &ifr) != 0) return errno;
    return 0;
  }

 private:
  int fd_;
};

// Bits of `index` in the feature blocks.
std::size_t Block(std::uint32_t index) { return index / 32; }
// Example: index 33 gives block 1 and bit 1 << 1, which is 0x2.
std::uint32_t Bit(std::uint32_t index) { return std::uint32_t{1} << (index % 32); }

// Feature words to ask for: enough blocks for the highest index (the count
// of names when the kernel's list has no gaps).
std::uint32_t FeatureWords(const std::map<std::string, std::uint32_t>& names) {
  // Example: a top index of 39 makes highest 40, and (40 + 31) / 32 gives 2 words. An empty map
  // gives 0.
  std::uint32_t highest = 0;
  for (const auto& [_, index] : names) highest = std::max(highest, index + 1);
  return (highest + 31) / 32;
}

}  // namespace

std::string nAorInt(std::uint32_t value) { return value == 0 ? "n/a" : std::to_string(value); }

std::string Channels::String() const {
  // Only the combined counts skip nAorInt, so a zero there prints as 0.
  return fmt::format(
      "\nChannel parameters for {}:\nPre-set maximums:\nRX:       {}\nTX:       {}\nOther:    {}\n"
      "Combined: {}\nCurrent hardware settings:\nRX:       {}\nTX:       {}\nOther:    {}\n"
      "Combined: {}\n",
      ifName, nAorInt(RxMax), nAorInt(TxMax), nAorInt(OtherMax), CombinedMax, nAorInt(RxCount),
      nAorInt(TxCount), nAorInt(OtherCount), CombinedCount);
}

Ethtool::Ethtool(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
Ethtool::~Ethtool() = default;

// Destroying the transport closes the socket, and ioctl then throws EBADF for any later request.
void Ethtool::Close() { transport_.reset(); }

std::unique_ptr<Ethtool> NewEthtool() {
  // SOCK_CLOEXEC keeps the descriptor out of programs this process later executes.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw syserr::Errno(errno);
  return std::make_unique<Ethtool>(std::make_unique<SocketTransport>(fd));
}

void Ethtool::ioctl(std::string_view name, void* record) {
  // The length check comes before the transport check, so an overlong name fails the same way on a
  // closed handle, and nothing reaches the transport either way.
  if (name.size() > kMaxInterfaceName) {
    throw errors::Errorf("invalid interface name {}: longer than {} bytes", Quote(name), kMaxInterfaceName);
  }
  if (!transport_) throw syserr::Errno(EBADF);
  if (int code = transport_->Request(name, record); code != 0) throw syserr::Errno(code);
}

DrvInfo Ethtool::DriverInfo(std::string_view name) {
  records::DrvInfo rec{};
  rec.cmd = records::kGDrvInfo;
  // The reply overwrites the record in place, and cmd is copied back as the kernel left it.
  ioctl(name, &rec);
  DrvInfo info;
  info.Cmd = rec.cmd;
  info.Driver = Field(rec.driver);
  info.Version = Field(rec.version);
  info.FwVersion = Field(rec.fw_version);
  info.BusInfo = Field(rec.bus_info);
  info.EromVersion = Field(rec.erom_version);
  info.Reserved2 = Field(rec.reserved2);
  info.NPrivFlags = rec.n_priv_flags;
  info.NStats = rec.n_stats;
  info.TestInfoLen = rec.testinfo_len;
  info.EedumpLen = rec.eedump_len;
  info.RegdumpLen = rec.regdump_len;
  return info;
}

Channels Ethtool::GetChannels(std::string_view name) {
  records::ChannelsRec rec{};
  rec.cmd = records::kGChannels;
  ioctl(name, &rec);
  Channels ch;
  ch.ifName = std::string(name);
  ch.RxMax = rec.max_rx;
  ch.TxMax = rec.max_tx;
  ch.OtherMax = rec.max_other;
  ch.CombinedMax = rec.max_combined;
  ch.RxCount = rec.rx_count;
  ch.TxCount = rec.tx_count;
  ch.OtherCount = rec.other_count;
  ch.CombinedCount = rec.combined_count;
  return ch;
}

std::map<std::string, std::uint32_t> Ethtool::getNames(std::string_view name, std::uint32_t set) {
  records::SsetInfo info{};
  info.cmd = records::kGSsetInfo;
  // A set number of 64 or more would not fit the shift, so the request is made with an empty mask.
  // data[0] then holds the count for the single set asked for.
  info.sset_mask = set < 64 ? std::uint64_t{1} << set : 0;
  ioctl(name, &info);
  const std::uint32_t n = info.data[0];
  std::map<std::string, std::uint32_t> names;
  // An empty set returns before the strings record is allocated or sent.
  if (n == 0) return names;
  // The limit is checked before the strings request, so an oversized count sends only the count
  // request.
  if (n > kMaxFeatureCount) {
    throw errors::Errorf("ethtool currently doesn't support more than {} entries, received {}",
                         kMaxFeatureCount, n);
  }
  // 1 MiB, zeroed: built afresh on the heap for each call.
  auto strings = std::make_unique<records::GStrings>();
  strings->cmd = records::kGStrings;
  strings->string_set = set;
  strings->len = n;
  ioctl(name, strings.get());
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each name occupies a fixed kStringLen slot. A name that fills its slot has no zero byte and
    // is taken whole.
    const auto* p = reinterpret_cast<const char*>(strings->data + i * records::kStringLen);
    std::string s(p, strnlen(p, records::kStringLen));
    if (!s.empty()) names[s] = i;  // a repeated name keeps its later index
  }
  return names;
}

std::map<std::string, std::uint32_t> Ethtool::GetFeatureNames(std::string_view name) {
  return getNames(name, records::kSetFeatures);
}

std::vector<std::array<std::uint32_t, 4>> Ethtool::getFeatureBlocks(
    std::string_view name, const std::map<std::string, std::uint32_t>& names) {
  auto rec = std::make_unique<records::GFeatures>();
  rec->cmd = records::kGFeatures;
  // size is the number of 32-bit words asked for, derived from the highest listed index. The reply
  // may change it, and the loop below is also capped at the record's block count.
  rec->size = FeatureWords(names);
  ioctl(name, rec.get());
  std::vector<std::array<std::uint32_t, 4>> blocks;
  blocks.reserve(rec->size);
  for (std::uint32_t b = 0; b < rec->size && b < records::kFeatureBlocks; ++b) {
    const auto& f = rec->features[b];
    blocks.push_back({f.available, f.requested, f.active, f.never_changed});
  }
  return blocks;
}

std::map<std::string, bool> Ethtool::GetFeatures(std::string_view name) {
  const auto names = GetFeatureNames(name);
  std::map<std::string, bool> out;
  if (names.empty()) return out;
  const auto blocks = getFeatureBlocks(name, names);
  // Element 2 of a block is the active word. For example, index 33 reads bit 0x2 of blocks[1][2].
  for (const auto& [feature, i] : names) out[feature] = (blocks[Block(i)][2] & Bit(i)) != 0;
  return out;
}

std::map<std::string, FeatureState> Ethtool::GetFeaturesWithState(std::string_view name) {
  const auto names = GetFeatureNames(name);
  std::map<std::string, FeatureState> out;
  if (names.empty()) return out;
  const auto blocks = getFeatureBlocks(name, names);
  for (const auto& [feature, i] : names) {
    const auto& b = blocks[Block(i)];
    out[feature] = FeatureState{(b[0] & Bit(i)) != 0, (b[1] & Bit(i)) != 0, (b[2] & Bit(i)) != 0,
                                (b[3] & Bit(i)) != 0};
  }
  return out;
}

void Ethtool::Change(std::string_view name, const std::map<std::string, bool>& wanted) {
  const auto names = GetFeatureNames(name);
  auto rec = std::make_unique<records::SFeatures>();
  rec->cmd = records::kSFeatures;
  // make_unique value-initializes the record, so only the bits set in the loop below are non-zero.
  rec->size = FeatureWords(names);
  for (const auto& [feature, on] : wanted) {
    auto it = names.find(feature);
    // Throwing here, before the ioctl, means one unknown name leaves every feature as it was.
    if (it == names.end()) throw errors::Errorf("unsupported feature {}", Quote(feature));
    auto& block = rec->features[Block(it->second)];
    block.valid |= Bit(it->second);
    if (on) {
      block.requested |= Bit(it->second);
    } else {
      block.requested &= ~Bit(it->second);
    }
  }
  // Features left out have their valid bit clear: the kernel keeps them.
  ioctl(name, rec.get());
}

LinkSettings Ethtool::GetLinkSettings(std::string_view name) {
  std::array<std::uint8_t, kLinkSettingsRecordSize> rec{};
  const std::uint32_t cmd = records::kGLinkSettings;
  std::memcpy(rec.data(), &cmd, sizeof cmd);
  rec[15] = 4;  // link-mode words per bitmap: the request is made once, with 4
  // Only system errors from the request get the prefix. A name-length error passes through with
  // its own message.
  try {
    ioctl(name, rec.data());
  } catch (const syserr::Errno& e) {
    throw errors::Errorf("ETHTOOL_GLINKSETTINGS ioctl failed: {}", e);
  }
  return DecodeLinkSettings(rec);
}

}  // namespace corvane::ethtool
