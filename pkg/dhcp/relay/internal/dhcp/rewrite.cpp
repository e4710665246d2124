#include "pkg/dhcp/relay/internal/dhcp/rewrite.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

namespace {

// Only complete entries (ATF_COM) name a usable next hop; an entry still
// being resolved, or one that failed, shows the all-zero address.
constexpr unsigned kArpComplete = 0x2;

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

std::ifstream Open(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw errors::Errorf("open {}: {}", path, std::strerror(errno));
  return in;
}

std::optional<Mac> ParseMac(const std::string& s) {
  Mac m{};
  unsigned v[6];
  char tail;
  if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) m[i] = uint8_t(v[i]);
  return m;
}

std::optional<IpAddress> RouteField(const std::string& hex) {
  if (hex.size() != 8) return std::nullopt;
  for (char c : hex) {
    if (!std::isxdigit(uint8_t(c))) return std::nullopt;
  }
  std::vector<uint8_t> b = FromHex(hex);
  return IpAddress::V4(std::array<uint8_t, 4>{b[3], b[2], b[1], b[0]});
}

Ip4 Ip4Of(const IpAddress& a, const char* what) {
  if (!a.Is4()) throw errors::Errorf("invalid {} IP: {}", what, a.ToString());
  return a.To4();
}

std::string QuotedUuid(const UuidBytes& u) { return configuration::Quote(configuration::FormatUuid(u)); }

}  // namespace

IpAddress getDefaultRoute(const State& state) {
  std::ifstream in = Open(state.route_path);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (f.size() < 8) continue;
    auto dst = RouteField(f[1]), gw = RouteField(f[2]), mask = RouteField(f[7]);
    if (!dst || !gw || !mask) continue;
    IpAddress zero = IpAddress::V4(uint32_t(0));
    if (*dst == zero && *mask == zero) return *gw;
  }
  throw errors::New("default route not found");
}

Mac getArp(const State& state, const IpAddress& target) {
  std::optional<Interface> uplink = state.UplinkInterface();
  if (!uplink) throw errors::New("uplink interface is not ready");
  if (target == state.RelayAgentAddress()) return uplink->hardware_address;
  std::ifstream in = Open(state.arp_path);
  auto find = [&](const IpAddress& want) -> std::optional<Mac> {
    in.clear();
    in.seekg(0);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      auto f = Fields(line);
      if (f.size() < 4) continue;
      auto ip = IpAddress::Parse(f[0]);
      if (!ip || !(*ip == want)) continue;
      unsigned flags = unsigned(std::strtoul(f[2].c_str(), nullptr, 0));
      if (!(flags & kArpComplete)) continue;
      auto mac = ParseMac(f[3]);
      if (!mac) throw errors::Errorf("address {}: invalid MAC address", f[3]);
      return mac;
    }
    return std::nullopt;
  };
  if (auto mac = find(target)) return *mac;
  IpAddress gateway = getDefaultRoute(state);
  if (auto mac = find(gateway)) return *mac;
  throw errors::New("ARP entry for default route not found");
}

void AddDhcpPadding(DhcpV4& message) {
  size_t size = message.EncodedSize();
  if (size >= kBootpMinimumSize) return;
  message.options.insert(message.options.end(), kBootpMinimumSize - size, DhcpOption{kOptionPad, {}});
}

std::vector<uint8_t> NewAgentCircuitId(const UuidBytes& uuid) {
  std::vector<uint8_t> out(2 + uuid.size());
  out[0] = 1;  // sub-option Agent Circuit ID
  out[1] = uint8_t(uuid.size());
  std::copy(uuid.begin(), uuid.end(), out.begin() + 2);
  return out;
}

DhcpOption NewDhcpOption82(std::vector<uint8_t> suboptions) {
  return DhcpOption{kOptionRelayAgentInformation, std::move(suboptions)};
}

Packet NewDhcpPacketFromDownlink(State& state, Packet& packet, const UuidBytes& uuid) {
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
  IpAddress relay = state.RelayAgentAddress();
  IpAddress server = state.ServerAddress();
  Mac dst = getArp(state, server);

  eth.src = uplink->hardware_address;
  eth.dst = dst;
  ip.src = Ip4Of(relay, "src");
  ip.dst = Ip4Of(server, "dst");
  udp.src_port = kClientPort;
  udp.dst_port = kServerPort;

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
  dhcp.giaddr = relay.To4();
  dhcp.options.push_back(NewDhcpOption82(NewAgentCircuitId(uuid)));
  AddDhcpPadding(dhcp);
  return Decode(Serialize(eth, ip, udp, dhcp));
}

std::shared_ptr<Metadata> DecodeDhcpOption82(const State& state, const std::vector<uint8_t>& data) {
  if (data.empty() || data[0] != 1) throw errors::New("failed to decode DHCP option 82");
  size_t got = data.size() >= 2 ? data.size() - 2 : 0;
  if (got != 16) throw errors::Errorf("invalid DHCP option 82: invalid UUID (got {} bytes)", got);
  UuidBytes uuid;
  std::memcpy(uuid.data(), data.data() + 2, 16);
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
  IpAddress server = state.ServerAddress();
  if (!(IpAddress::V4(ip.src) == server)) {
    throw errors::Errorf("DHCP reply from {} is not from the configured server {}", FormatIp4(ip.src),
                         server.ToString());
  }

  bool broadcast = dhcp.flags & kBroadcastFlag;
  std::optional<Mac> dst;
  if (broadcast) {
    dst = Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ip.dst = {255, 255, 255, 255};
  } else {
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
    if (o.code == kOptionServerIdentifier) server_id = &o;
    if (o.code == kOptionRelayAgentInformation) {
      record = DecodeDhcpOption82(state, o.data);
      if (record->iface) eth.src = record->iface->hardware_address;
    }
  }
  if (!record) throw errors::New("DHCP option 82 is missing");
  IpAddress gateway = record->customServerID.value_or(IpAddress());
  ip.src = gateway.Is4() ? gateway.To4() : Ip4{};
  if (server_id) {
    state.SetRealServerID(*record, server_id->data);
    server_id->data.clear();
    if (record->customServerID && record->customServerID->Is4()) {
      Ip4 g = record->customServerID->To4();
      server_id->data.assign(g.begin(), g.end());
    }
  }
  std::erase_if(dhcp.options, [](const DhcpOption& o) { return o.code == kOptionRelayAgentInformation; });
  if (!dst) throw errors::Errorf("invalid dst MAC: {}", FormatMac(dhcp.chaddr));
  eth.dst = *dst;
  if (!record->customServerID || !record->customServerID->Is4()) {
    throw errors::Errorf("invalid src IP: {}", record->customServerID ? record->customServerID->ToString() : "<nil>");
  }
  return {Decode(Serialize(eth, ip, udp, dhcp)), record};
}

}  // namespace corvane::dhcp::relay::dhcp
