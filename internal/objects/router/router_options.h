// The options of the router factories. Each acts only on the kinds its
// comment names and leaves any other kind unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "internal/objects/router/router_entry_bgp.h"
#include "internal/objects/router/router_types.h"

namespace corvane::objects::router {

class VirtualRouter;

using Option = std::function<void(Entry&)>;

// One peer group as the BGP create use case describes it.
struct PeerGroupSpec {
  PeerGroupType Type = PeerGroupType::Other;
  uint32_t PeerASN = 0;
  uint32_t PrefixLimit = 0;
  net::IP LocalAddress;
  router::RouteReflector RouteReflector;
  std::vector<net::IP> Peer;
};

Option WithID(const uuid::UUID& id);                                  // every kind
Option WithSettings(const Settings& settings);                        // every kind
Option WithDatalinkNetwork(std::shared_ptr<objects::Network> network);  // VirtualRouter
Option WithVirtualRouter(std::shared_ptr<VirtualRouter> router);      // BGP, Static
Option WithLocalASN(uint32_t asn);                                    // BGP
Option WithPrefixLimit(uint32_t limit);                               // BGP
Option WithMultihop(uint8_t hops);                                    // BGP
Option WithBFDEnabled(bool enabled);                                  // BGP
Option WithBFDMinRxInterval(std::chrono::nanoseconds d);              // BGP
Option WithBFDMinTxInterval(std::chrono::nanoseconds d);              // BGP
Option WithBFDIdleTxInterval(std::chrono::nanoseconds d);             // BGP
Option WithBFDMultiplier(uint32_t multiplier);                        // BGP
// Appends the groups in order; an Uplink group takes the instance's prefix
// limit as set so far.
Option WithPeerGroup(std::vector<PeerGroupSpec> groups);              // BGP
// Stores the route under the prefix's text, replacing one stored there.
Option WithStaticRoute(const net::IPNet& prefix, std::vector<net::IP> next_hops);  // Static

}  // namespace corvane::objects::router
