// The packet handlers: one on the uplink, one on each downlink. They pass
// rewritten packets to each other only through bounded queues.
#pragma once

#include <memory>

#include "pkg/context/context.h"
#include "pkg/dhcp/relay/internal/dhcp/capture.h"
#include "pkg/dhcp/relay/internal/dhcp/state.h"

namespace corvane::dhcp::relay::dhcp {

// Run until the context ends or the capture stops delivering. The caller
// owns and closes the capture.
void UplinkHandler(const context::Context& ctx, State& state, const std::shared_ptr<Capture>& capture,
                   const Interface& iface);
void DownlinkHandler(const context::Context& ctx, State& state, const std::shared_ptr<Capture>& capture,
                     const Interface& iface, const IP& gateway, const UUID& uuid);

}  // namespace corvane::dhcp::relay::dhcp
