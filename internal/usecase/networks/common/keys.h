// The lock key of a network: every use case on one uplink serialises on the
// key of the external network it hangs off (an overlay through its
// datalink), so a create, an update and a delete on that uplink's trunk,
// datalinks, BGP instances and BVI VLANs never interleave.
#pragma once

#include <string>
#include <string_view>

#include "pkg/context/context.h"

namespace corvane::usecase::networks {

// The keyed lock name the network rows use.
inline constexpr std::string_view kNetworkKey = "network";

// "network:<external network id>" for the network `subject` (a UUID in
// text): the external network itself, the external network an L2-based
// network hangs off, or the one behind an overlay's datalink. A network that
// cannot be read (not made yet, gone) is its own key.
std::string NetworkKey(const context::Context& ctx, const std::string& subject);

}  // namespace corvane::usecase::networks
