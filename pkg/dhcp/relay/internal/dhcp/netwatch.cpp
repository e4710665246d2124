/*
 * Tracks whether a named interface, optionally carrying a given address, is present. It pairs a
 * netlink route socket subscribed to link and IPv4/IPv6 address groups with fresh lookups. Each
 * Wait or Watch function opens its own InterfaceUpdates before its first lookup, then alternates a
 * lookup with waitInterfaceEvent, so any change made after subscribing wakes the wait and is
 * tested again. Notification content is never parsed; only the lookup decides. Wait functions
 * return the interface once present and throw otherwise; Watch functions return an error once it
 * is gone or the context ends.
 */
#include "pkg/dhcp/relay/internal/dhcp/netwatch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/dhcp/relay/internal/dhcp/capture.h"
#include "pkg/dhcp/relay/internal/log/log.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

namespace rlog = ::corvane::dhcp::relay::log;
using configuration::Quote;

InterfaceUpdates::InterfaceUpdates() {
  // Non-blocking so the drain loop in waitInterfaceEvent can stop at EAGAIN; nl_groups below is
  // the bitmask form for link messages, while the address groups are joined by group number with
  // setsockopt.
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) throw errors::Errorf("failed to subscribe to netlink link messages: {}", std::strerror(errno));
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // errno is saved first because close may overwrite it before the message is built.
    int e = errno;
    ::close(fd_);
    throw errors::Errorf("failed to subscribe to netlink link messages: {}", std::strerror(e));
  }
  for (int group : {RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR}) {
    if (::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      int e = errno;
      ::close(fd_);
      throw errors::Errorf("failed to subscribe to netlink address messages: {}", std::strerror(e));
    }
  }
}

InterfaceUpdates::~InterfaceUpdates() { ::close(fd_); }

std::optional<errors::Error> waitInterfaceEvent(const context::Context& ctx, InterfaceUpdates& updates) {
  // The second descriptor becomes readable when the context is woken, so an ended context
  // interrupts the otherwise unbounded poll (timeout -1).
  pollfd fds[2] = {{updates.Fd(), POLLIN, 0}, {ctx.WakeFd(), POLLIN, 0}};
  for (;;) {
    if (ctx.Done()) return *ctx.Err();
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Checked again after poll so a context that ended while waiting wins over a notification
    // arriving at the same moment.
    if (ctx.Done()) return *ctx.Err();
    if (n < 0) return errors::Errorf("poll: {}", std::strerror(errno));
    // Woken only by the context's descriptor while the context is not done; poll rewrites revents
    // each call, so waiting again is harmless.
    if (fds[0].revents == 0) continue;
    // The content is not examined: the caller tests the interface again.
    char buf[16384];
    bool got = false;
    // Drains every queued message so a burst of notifications yields one return; if nothing was
    // read before EAGAIN, the outer loop polls again.
    for (;;) {
      ssize_t r = ::recv(updates.Fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        got = true;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r < 0) {
        // ENOBUFS: notifications were lost; testing again covers them.
        rlog::Warn(fmt::format("netlink subscription error: {}", std::strerror(errno)));
        return std::nullopt;
      }
      // A zero-length read ends the subscription, which the caller receives as an error rather
      // than as a notification.
      return errors::New("netlink link subscription closed");
    }
    if (got) return std::nullopt;
  }
}

std::optional<Interface> lookupInterfaceAddress(const std::string& name, const IP& address) {
  Interface iface;
  try {
    iface = LookupInterface(name);
  } catch (const errors::Error&) {
    return std::nullopt;
  }
  ifaddrs* list = nullptr;
  // A listing failure throws instead of returning nothing, so WaitInterfaceAddress propagates it
  // and WatchInterfaceAddress returns it.
  if (::getifaddrs(&list) != 0) throw errors::Errorf("route ip+net: {}", std::strerror(errno));
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // Entries without an address or of other interfaces are skipped; families other than IPv4 and
    // IPv6 leave ip empty and never match.
    if (!a->ifa_addr || name != a->ifa_name) continue;
    IP ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      ip = IP(std::span(reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      ip = IP(std::span(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), 16));
    }
    found = !ip.empty() && ip.Equal(address);
  }
  ::freeifaddrs(list);
  if (!found) return std::nullopt;
  return iface;
}

Interface WaitInterface(const context::Context& ctx, const std::string& name) {
  // Subscribed before the first lookup so an interface appearing between lookup and poll still
  // wakes the wait.
  InterfaceUpdates updates;
  rlog::Info(fmt::format("Waiting for interface {}", Quote(name)));
  for (;;) {
    try {
      Interface iface = LookupInterface(name);
      rlog::Info(fmt::format("Interface {} is ready", Quote(name)));
      return iface;
    } catch (const errors::Error&) {
    }
    if (auto err = waitInterfaceEvent(ctx, updates)) throw *err;
  }
}

Interface WaitInterfaceAddress(const context::Context& ctx, const std::string& name, const IP& address) {
  InterfaceUpdates updates;
  rlog::Info(fmt::format("Waiting for interface {} with IP address {}", Quote(name), address.String()));
  for (;;) {
    if (auto iface = lookupInterfaceAddress(name, address)) {
      rlog::Info(fmt::format("Interface {} is ready with IP address {}", Quote(name), address.String()));
      return *iface;
    }
    if (auto err = waitInterfaceEvent(ctx, updates)) throw *err;
  }
}

errors::Error WatchInterface(const context::Context& ctx, const std::string& name) {
  try {
    // Inside the try so a subscription error thrown by the constructor is returned as the result,
    // keeping the promise that the function always returns an error.
    InterfaceUpdates updates;
    for (;;) {
      try {
        LookupInterface(name);
      } catch (const errors::Error&) {
        return ErrInterfaceNotReady();
      }
      if (auto err = waitInterfaceEvent(ctx, updates)) return *err;
    }
  } catch (const errors::Error& e) {
    return e;
  }
}

errors::Error WatchInterfaceAddress(const context::Context& ctx, const std::string& name, const IP& address) {
  try {
    // Inside the try so both a subscription error and an address-listing error from
    // lookupInterfaceAddress are returned rather than thrown.
    InterfaceUpdates updates;
    for (;;) {
      if (!lookupInterfaceAddress(name, address)) {
        return errors::Wrapf(ErrInterfaceNotReady(), "ip address {} is not configured on interface {}",
                             address.String(), Quote(name));
      }
      if (auto err = waitInterfaceEvent(ctx, updates)) return *err;
    }
  } catch (const errors::Error& e) {
    return e;
  }
}

}  // namespace corvane::dhcp::relay::dhcp
