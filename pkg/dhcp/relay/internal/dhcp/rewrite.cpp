/*
 * Turns captured DHCP frames into frames to inject. A request from a downlink gets the relay's
 * addresses, one more hop, an option 82 naming the downlink's UUID and padding, and is sent to the
 * next hop's MAC. A reply from the server is checked against the relay's own addresses, matched to
 * its downlink through that option 82, given the downlink's custom server ID as source, and sent
 * to the client. Next-hop MACs come from the kernel's neighbour and route tables, read whole on
 * each call through a descriptor each thread keeps open. The record's real server ID links the two
 * directions: a reply's option 54 is stored there, and a later request's first option 54 gets that
 * value back.
 */
#include "pkg/dhcp/relay/internal/dhcp/rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

namespace {

// Only complete entries (ATF_COM) name a usable next hop; an entry still
// being resolved, or one that failed, shows the all-zero address.
constexpr unsigned kArpComplete = 0x2;

// A kernel table read whole for every request. Each thread keeps its
// descriptor open, so a read is a few preads from offset 0 (which makes the
// kernel generate the text anew) rather than a path lookup, an open and a
// close per request.
class TableFile {
 public:
  // Not copyable, because the destructor closes fd_ and a copy would close it a second time.
  TableFile() = default;
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
  ~TableFile() { Reset(); }

  // The lines after the heading line.
  std::vector<std::string_view> Lines(const std::string& path) {
    // The file is reopened only when the path differs from the last one. A read error clears fd_,
    // which also forces a reopen on the next call.
    if (fd_ < 0 || path != path_) {
      Reset();
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw errors::Errorf("open {}: {}", path, std::strerror(errno));
      path_ = path;
    }
    // Only an empty read is the end: the kernel hands these tables out at
    // most one page per read (about 50 neighbours or 30 routes), so a host
    // with more entries than that has them on later reads.
    text_.clear();
    char buf[16384];
    // Each pass reads at the running offset, so the whole table is collected even when the kernel
    // splits it over several reads.
    for (off_t off = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, off);
      // An interrupted read is retried at the same offset.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        Reset();
        throw errors::Errorf("read {}: {}", path, std::strerror(err));
      }
      if (n == 0) break;
      text_.append(buf, size_t(n));
      off += n;
    }
    std::vector<std::string_view> lines;
    std::string_view rest = text_;
    // A trailing newline leaves rest empty and so adds no empty line. A last line without a
    // newline is still returned.
    for (bool heading = true; !rest.empty(); heading = false) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      // The views point into text_, so they stay valid only until the next Lines call on the same
      // TableFile.
      if (!heading) lines.push_back(line);
    }
    return lines;
  }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }
  int fd_ = -1;
  std::string path_;
  std::string text_;
};

// The neighbour and route tables use separate objects, so reading one never invalidates views into
// the other.
TableFile& ArpFile() {
  thread_local TableFile f;
  return f;
}
TableFile& RouteFile() {
  thread_local TableFile f;
  return f;
}

// Splits on runs of whitespace, which covers both the space-aligned neighbour table and the
// tab-separated route table. An empty or blank line yields no fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(uint8_t(line[i]))) ++i;
    size_t b = i;
    while (i < line.size() && !std::isspace(uint8_t(line[i]))) ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

std::optional<Mac> ParseMac(std::string_view s) {
  Mac m{};
  unsigned v[6];
  char tail;
  std::string text(s);
  // The trailing %c makes sscanf return 7 when anything follows the sixth byte, so only exactly
  // six colon-separated groups pass.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) m[i] = uint8_t(v[i]);
  return m;
}

// The route table prints each address as 8 hex digits with the byte order reversed. Hex text
// AABBCCDD becomes the address DD.CC.BB.AA. Any other length, or a non-hex digit, is rejected.
std::optional<IP> RouteField(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  for (char c : hex) {
    if (!std::isxdigit(uint8_t(c))) return std::nullopt;
  }
  std::vector<uint8_t> b = FromHex(hex);
  return IP::V4(b[3], b[2], b[1], b[0]);
}

// what names the address in the error text. An address with no IPv4 form throws.
Ip4 Ip4Of(const IP& a, const char* what) {
  IP v4 = a.To4();
  if (v4.empty()) throw errors::Errorf("invalid {} IP: {}", what, a.String());
  return {v4[0], v4[1], v4[2], v4[3]};
}

IP IPOf(const Ip4& a) { return IP::V4(a[0], a[1], a[2], a[3]); }

std::string QuotedUuid(const UUID& u) { return configuration::Quote(u.String()); }

}  // namespace

// Lines are taken in file order, so the first default route wins whatever its metric. Lines that
// are short or malformed are skipped.
IP getDefaultRoute(const State& state) {
  for (std::string_view line : RouteFile().Lines(state.route_path)) {
    auto f = Fields(line);
    if (f.size() < 8) continue;
    auto dst = RouteField(f[1]), gw = RouteField(f[2]), mask = RouteField(f[7]);
    if (!dst || !gw || !mask) continue;
    // A default route is one whose destination and mask are both 0.0.0.0.
    if (dst->IsUnspecified() && mask->IsUnspecified()) return *gw;
  }
  throw UnresolvedNextHop("default route not found");
}

Mac getArp(const State& state, const IP& target) {
  std::optional<Interface> uplink = state.UplinkInterface();
  if (!uplink) throw errors::New("uplink interface is not ready");
  // When the server is the relay's own address, the uplink's MAC is returned before any table is
  // opened.
  if (target.Equal(state.RelayAgentAddress())) return uplink->hardware_address;
  std::vector<std::string_view> lines = ArpFile().Lines(state.arp_path);
  // lines is still valid inside find after getDefaultRoute runs, because that call reads the other
  // TableFile.
  auto find = [&](const IP& want) -> std::optional<Mac> {
    for (std::string_view line : lines) {
      auto f = Fields(line);
      if (f.size() < 4) continue;
      auto ip = net::ParseIP(f[0]);
      if (!ip || !ip->Equal(want)) continue;
      // Base 0 lets strtoul read the table's 0x-prefixed flags as hex.
      unsigned flags = unsigned(std::strtoul(std::string(f[2]).c_str(), nullptr, 0));
      if (!(flags & kArpComplete)) continue;
      auto mac = ParseMac(f[3]);
      // A complete entry with an unreadable MAC throws a plain errors::Error, not
      // UnresolvedNextHop.
      if (!mac) throw errors::Errorf("address {}: invalid MAC address", f[3]);
      return mac;
    }
    return std::nullopt;
  };
  if (auto mac = find(target)) return *mac;
  // When the default route itself is missing, getDefaultRoute throws its own UnresolvedNextHop, so
  // this line is not reached.
  IP gateway = getDefaultRoute(state);
  if (auto mac = find(gateway)) return *mac;
  throw UnresolvedNextHop("ARP entry for default route not found");
}

void AddDhcpPadding(DhcpV4& message) {
  size_t size = message.EncodedSize();
  if (size >= kBootpMinimumSize) return;
  // Each Pad adds one byte. Example: a 246-byte message gets 54 Pads and ends at exactly 300.
  message.options.insert(message.options.end(), kBootpMinimumSize - size, DhcpOption{kOptionPad, {}});
}

// Builds sub-option 1, then a length byte equal to the UUID's byte count, then those bytes: 18
// bytes for a 16-byte UUID.
std::vector<uint8_t> NewAgentCircuitId(const UUID& uuid) {
  const auto& b = uuid.bytes();
  std::vector<uint8_t> out(2 + b.size());
  out[0] = 1;  // sub-option Agent Circuit ID
  out[1] = uint8_t(b.size());
  std::copy(b.begin(), b.end(), out.begin() + 2);
  return out;
}

DhcpOption NewDhcpOption82(std::vector<uint8_t> suboptions) {
  return DhcpOption{kOptionRelayAgentInformation, std::move(suboptions)};
}

// eth, ip, udp and dhcp refer into the caller's packet, so the caller's packet is edited in place.
// If the option 54 lookup below throws, its headers have already been rewritten.
Packet NewDhcpPacketFromDownlink(State& state, Packet& packet, const UUID& uuid) {
  if (!packet.HasDhcp()) throw errors::New("not a DHCP packet");
  Ethernet& eth = *packet.eth;
  IPv4& ip = *packet.ip;
  Udp& udp = *packet.udp;
  DhcpV4& dhcp = *packet.dhcp;

  std::optional<Interface> uplink = state.UplinkInterface();
  if (!uplink) throw errors::New("uplink interface is not ready");
  // A client on an untrusted downlink cannot speak for the relay: a request
  // that brings its own option 82 is dropped (RFC 3046, 2.1).
  for (const auto& o : dhcp.options) {
    if (o.code == kOptionRelayAgentInformation) throw errors::New("DHCP request already carries option 82");
  }
  // The check is strictly greater, so a request arriving with 16 hops still leaves with 17. It
  // runs before getArp, so a dropped request never reads the tables.
  if (dhcp.hops > kMaxHops) throw errors::Errorf("DHCP request has passed {} relays already", dhcp.hops);
  IP relay = state.RelayAgentAddress();
  IP server = state.ServerAddress();
  // May throw UnresolvedNextHop, which lets the caller retry once the kernel has resolved the
  // neighbour.
  Mac dst = getArp(state, server);

  eth.src = uplink->hardware_address;
  eth.dst = dst;
  ip.src = Ip4Of(relay, "src");
  ip.dst = Ip4Of(server, "dst");
  udp.src_port = kClientPort;
  udp.dst_port = kServerPort;

  // Only the first option 54 is touched, because of the break. A request without option 54 needs
  // no registered downlink at all.
  for (auto& o : dhcp.options) {
    if (o.code != kOptionServerIdentifier) continue;
    std::shared_ptr<Metadata> record;
    try {
      record = state.GetMetadata(FilterOption82(uuid));
    } catch (const errors::Error&) {
      throw errors::Errorf("DHCP option 82 {} not binded to any downlink interface", QuotedUuid(uuid));
    }
    o.data = state.RealServerID(*record);
    break;
  }
  // giaddr takes the relay's address and overwrites whatever the client put there.
  dhcp.giaddr = ip.src;
  ++dhcp.hops;
  dhcp.options.push_back(NewDhcpOption82(NewAgentCircuitId(uuid)));
  // Padding goes after option 82, so the option list ends with the Pad entries.
  AddDhcpPadding(dhcp);
  // Serialising and decoding again gives a packet whose bytes and parsed layers agree.
  return Decode(Serialize(eth, ip, udp, dhcp));
}

// Accepts only a Circuit ID sub-option in first place. The UUID length is taken from the size of
// the whole option, not from data[1], so an extra sub-option fails. Example: 22 bytes of data give
// 20.
std::shared_ptr<Metadata> DecodeDhcpOption82(const State& state, const std::vector<uint8_t>& data) {
  if (data.empty() || data[0] != 1) throw errors::New("failed to decode DHCP option 82");
  size_t got = data.size() >= 2 ? data.size() - 2 : 0;
  if (got != 16) throw errors::Errorf("invalid DHCP option 82: invalid UUID (got {} bytes)", got);
  UUID uuid;
  std::memcpy(uuid.bytes().data(), data.data() + 2, 16);
  return state.GetMetadata(FilterOption82(uuid));
}

std::pair<Packet, std::shared_ptr<Metadata>> NewDhcpPacketFromUplink(State& state, Packet& packet) {
  if (!packet.HasDhcp()) throw errors::New("not a DHCP packet");
  Ethernet& eth = *packet.eth;
  IPv4& ip = *packet.ip;
  Udp& udp = *packet.udp;
  DhcpV4& dhcp = *packet.dhcp;

  // Anyone on the uplink can send a BOOTREPLY; only the configured server's
  // are relayed to the clients.
  IP server = state.ServerAddress();
  if (!IPOf(ip.src).Equal(server)) {
    throw errors::Errorf("DHCP reply from {} is not from the configured server {}", FormatIp4(ip.src),
                         server.String());
  }
  // The uplink is captured promiscuously, so the frame may have been meant
  // for another host: a server answers the relay at giaddr (RFC 2131, 4.1).
  std::optional<Interface> uplink = state.UplinkInterface();
  if (!uplink) throw errors::New("uplink interface is not ready");
  IP relay = state.RelayAgentAddress();
  if (!IPOf(ip.dst).Equal(relay) || eth.dst != uplink->hardware_address) {
    throw errors::Errorf("DHCP reply to {} at {} is not addressed to the relay {} at {}", FormatIp4(ip.dst),
                         FormatMac(eth.dst), relay.String(), FormatMac(uplink->hardware_address));
  }

  // With the broadcast flag set, the reply is broadcast whatever yiaddr holds. Otherwise it goes
  // to yiaddr, even when that is 0.0.0.0.
  bool broadcast = dhcp.flags & kBroadcastFlag;
  std::optional<Mac> dst;
  if (broadcast) {
    dst = Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ip.dst = {255, 255, 255, 255};
  } else {
    // A chaddr that is not 6 bytes leaves dst empty. The error is raised only after the options
    // are processed, below.
    if (dhcp.chaddr.size() == 6) {
      Mac m;
      std::copy(dhcp.chaddr.begin(), dhcp.chaddr.end(), m.begin());
      dst = m;
    }
    ip.dst = dhcp.yiaddr;
  }
  udp.src_port = kServerPort;
  udp.dst_port = kClientPort;

  DhcpOption* server_id = nullptr;
  std::shared_ptr<Metadata> record;
  for (auto& o : dhcp.options) {
    // When option 54 appears more than once, the pointer ends on the last one.
    if (o.code == kOptionServerIdentifier) server_id = &o;
    if (o.code == kOptionRelayAgentInformation) {
      record = DecodeDhcpOption82(state, o.data);
      if (record->iface) eth.src = record->iface->hardware_address;
    }
  }
  if (!record) throw errors::New("DHCP option 82 is missing");
  // The downlink's custom server ID becomes both the reply's IPv4 source and its option 54.
  IP gateway = record->customServerID.To4();
  if (!gateway.empty()) ip.src = {gateway[0], gateway[1], gateway[2], gateway[3]};
  if (server_id) {
    // This runs before the MAC and source checks below, so a reply refused there has still updated
    // the record.
    state.SetRealServerID(*record, server_id->data);
    server_id->data.assign(gateway.bytes().begin(), gateway.bytes().end());
  }
  // Option 82 is removed only after the write through server_id, because erasing shifts the
  // elements and would leave that pointer dangling.
  std::erase_if(dhcp.options, [](const DhcpOption& o) { return o.code == kOptionRelayAgentInformation; });
  if (!dst) throw errors::Errorf("invalid dst MAC: {}", FormatMac(dhcp.chaddr));
  eth.dst = *dst;
  if (gateway.empty()) throw errors::Errorf("invalid src IP: {}", record->customServerID.String());
  return {Decode(Serialize(eth, ip, udp, dhcp)), record};
}

}  // namespace corvane::dhcp::relay::dhcp
