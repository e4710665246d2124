// Resolution of the next hop toward the server. The relay injects its frames
// past the kernel's IP stack, so nothing of its own traffic ever makes the
// kernel resolve (or refresh) a neighbour entry; this asks for it.
#pragma once

#include <string>

#include "pkg/net/ip.h"

namespace corvane::dhcp::relay::dhcp {

// Sends one empty datagram to the discard port of `target` out of `device`.
// The kernel routes it as it routes any datagram and so resolves the next
// hop it would use (the target itself when it is on the link, else the
// gateway); the datagram waits in the kernel until then. Best effort: a
// failure is returned as its text, empty on success, and never thrown.
std::string ResolveNextHop(const std::string& device, const net::IP& target);

}  // namespace corvane::dhcp::relay::dhcp
