// Ethernet II, IPv4, UDP and DHCPv4 decoding and building for the relay.
//
// A frame decodes layer by layer; a layer that does not decode leaves the
// ones above it absent and says why in `error`. Building recomputes every
// length and checksum from the layers, so rewriting code only edits fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::dhcp::relay::dhcp {

using Mac = std::array<uint8_t, 6>;
using Ip4 = std::array<uint8_t, 4>;

inline constexpr uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr uint8_t kProtocolUdp = 17;
inline constexpr uint16_t kServerPort = 67;
inline constexpr uint16_t kClientPort = 68;
inline constexpr size_t kDhcpFixedSize = 240;  // BOOTP fields and the magic cookie
inline constexpr uint16_t kBroadcastFlag = 0x8000;

enum OptionCode : uint8_t {
  kOptionPad = 0,
  kOptionServerIdentifier = 54,
  kOptionRelayAgentInformation = 82,
  kOptionEnd = 255,
};

struct Ethernet {
  Mac dst{};
  Mac src{};
  uint16_t type = kEtherTypeIPv4;
};

struct IPv4 {
  uint8_t tos = 0;
  uint16_t id = 0;
  uint8_t flags = 0;  // the top three bits of the fragment word
  uint16_t fragment_offset = 0;
  uint8_t ttl = 64;
  uint8_t protocol = kProtocolUdp;
  Ip4 src{};
  Ip4 dst{};
  std::vector<uint8_t> options;  // padded to a multiple of 4 when built
};

struct Udp {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
};

// One entry of the option list: a Pad entry is code 0 with no data; End is
// never an entry (one is written after the list).
struct DhcpOption {
  uint8_t code = 0;
  std::vector<uint8_t> data;
  friend bool operator==(const DhcpOption&, const DhcpOption&) = default;
};

struct DhcpV4 {
  uint8_t op = 0;
  uint8_t htype = 1;
  uint8_t hops = 0;
  uint32_t xid = 0;
  uint16_t secs = 0;
  uint16_t flags = 0;
  Ip4 ciaddr{}, yiaddr{}, siaddr{}, giaddr{};
  std::vector<uint8_t> chaddr;  // hlen bytes
  std::array<uint8_t, 64> sname{};
  std::array<uint8_t, 128> file{};
  std::vector<DhcpOption> options;

  // Size of the message as built: fixed part, the list and End.
  size_t EncodedSize() const;
};

struct Packet {
  std::optional<Ethernet> eth;
  std::optional<IPv4> ip;
  std::optional<Udp> udp;
  std::optional<DhcpV4> dhcp;
  // Why the frame stopped decoding before DHCP; empty when it decoded whole
  // or simply is not DHCP (another protocol or port).
  std::string error;
  std::vector<uint8_t> data;  // the frame's bytes

  bool HasDhcp() const { return eth && ip && udp && dhcp; }
  // One line per layer with its fields.
  std::string Summary() const;
};

// Decodes a frame from the Ethernet layer up.
Packet Decode(std::span<const uint8_t> frame);
// Builds the frame from the layers; throws errors::Error when a layer
// cannot be built.
std::vector<uint8_t> Serialize(const Ethernet& eth, const IPv4& ip, const Udp& udp, const DhcpV4& dhcp);

std::string FormatMac(std::span<const uint8_t> mac);
std::string FormatIp4(const Ip4& ip);
std::string Hex(std::span<const uint8_t> bytes);
std::vector<uint8_t> FromHex(std::string_view hex);  // blanks ignored

}  // namespace corvane::dhcp::relay::dhcp
