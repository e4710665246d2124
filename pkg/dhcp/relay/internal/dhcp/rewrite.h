// Rewriting of captured DHCP messages: requests from a downlink toward the
// server, replies from the server toward the downlink's client.
#pragma once

#include <memory>
#include <utility>

#include "pkg/dhcp/relay/internal/dhcp/packet.h"
#include "pkg/dhcp/relay/internal/dhcp/state.h"

namespace corvane::dhcp::relay::dhcp {

inline constexpr size_t kBootpMinimumSize = 300;
// A request that has already passed this many relays is dropped (RFC 1542,
// 4.1.1): a loop of relays would otherwise forward it for ever.
inline constexpr uint8_t kMaxHops = 16;

// The next hop toward the server has no complete neighbour entry yet: the
// request can go out once the kernel has resolved it.
class UnresolvedNextHop : public errors::Error {
 public:
  using errors::Error::Error;
  CORVANE_ERROR_CLONEABLE(UnresolvedNextHop)
};

// The frame to inject on the uplink for a request captured on the downlink
// of network `uuid`. Throws errors::Error; changes no shared state.
Packet NewDhcpPacketFromDownlink(State& state, Packet& packet, const UUID& uuid);

// The frame to inject toward the client for a reply captured on the uplink,
// and the record of the downlink it belongs to. Throws errors::Error.
std::pair<Packet, std::shared_ptr<Metadata>> NewDhcpPacketFromUplink(State& state, Packet& packet);

// The record of the downlink named by option 82's data.
std::shared_ptr<Metadata> DecodeDhcpOption82(const State& state, const std::vector<uint8_t>& data);

// Where frames for `target` go: its own ARP entry, else the default
// gateway's. Only complete entries count; when neither has one the error is
// an UnresolvedNextHop.
Mac getArp(const State& state, const IP& target);
IP getDefaultRoute(const State& state);

// Pads the option list with Pad entries so that the message with its End
// option is at least 300 bytes.
void AddDhcpPadding(DhcpV4& message);

std::vector<uint8_t> NewAgentCircuitId(const UUID& uuid);
DhcpOption NewDhcpOption82(std::vector<uint8_t> suboptions);

}  // namespace corvane::dhcp::relay::dhcp
