// IPv4 routes of the kernel's main table over rtnetlink, in the network
// namespace of the calling thread: what the management network lists, adds
// and deletes through its port. Every call opens its own socket, so nothing
// is shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/net/ip.h"

namespace corvane::objects::networks::kernel {

// RTNH_F_ONLINK: the gateway is reachable on the link whatever its
// addresses say.
inline constexpr uint32_t kNextHopOnlink = 4;

struct Route {
  net::IPNet dst;        // 0.0.0.0/0 for a default route
  net::IP gw;            // empty: no gateway
  int link_index = 0;    // the output link; 0: none given
  uint32_t priority = 0; // the metric
  uint32_t flags = 0;    // next-hop flags (kNextHopOnlink)
  uint8_t type = 1;      // RTN_UNICAST; a listed route keeps its own

  // The destination in CIDR text ("0.0.0.0/0" for the default route).
  std::string Dst() const { return dst.String(); }
};

// The default destination, 0.0.0.0/0.
net::IPNet DefaultDst();

// The IPv4 routes of the main table that leave through the link (any of
// their next hops), in the kernel's order.
std::vector<Route> ListByLink(int link_index);
// The IPv4 routes of the main table with exactly that destination, on any
// link, in the kernel's order.
std::vector<Route> ListByDst(const net::IPNet& dst);
// Adds the route to the main table; an existing one of the same key is an
// error ("file exists").
void Add(const Route& route);
// Deletes the route of the main table that matches destination, metric,
// gateway and link.
void Del(const Route& route);

}  // namespace corvane::objects::networks::kernel
