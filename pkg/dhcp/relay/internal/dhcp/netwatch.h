// Waiting for an interface (and an address on it) to appear, and watching
// for it to go away, driven by the kernel's link and address notifications.
#pragma once

#include <optional>
#include <string>

#include "pkg/context/context.h"
#include "pkg/dhcp/relay/internal/dhcp/state.h"

namespace corvane::dhcp::relay::dhcp {

// A subscription to link and IPv4/IPv6 address notifications of the
// caller's network namespace; ends when destroyed.
class InterfaceUpdates {
 public:
  InterfaceUpdates();  // throws the subscribe errors
  ~InterfaceUpdates();
  InterfaceUpdates(const InterfaceUpdates&) = delete;
  InterfaceUpdates& operator=(const InterfaceUpdates&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for any notification (or a subscription error, which is logged).
// Returns nothing for a notification; the context's end reason when the
// context ends first.
std::optional<errors::Error> waitInterfaceEvent(const context::Context& ctx, InterfaceUpdates& updates);

// The interface when it exists and carries `address` (any prefix length).
// Throws errors::Error when its addresses cannot be listed.
std::optional<Interface> lookupInterfaceAddress(const std::string& name, const IP& address);

// Each throws errors::Error: the subscription's or the context's.
Interface WaitInterface(const context::Context& ctx, const std::string& name);
Interface WaitInterfaceAddress(const context::Context& ctx, const std::string& name, const IP& address);
// Return the reason once the interface (or the address) is gone, or the
// context's end reason; never return without an error.
errors::Error WatchInterface(const context::Context& ctx, const std::string& name);
errors::Error WatchInterfaceAddress(const context::Context& ctx, const std::string& name, const IP& address);

}  // namespace corvane::dhcp::relay::dhcp
