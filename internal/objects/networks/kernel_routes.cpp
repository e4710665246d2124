/*
 * Reads, adds and deletes IPv4 routes of the kernel's main routing table through libnl on a route
 * socket. A listing fills a route cache and turns each kept entry into a Route; an add or delete
 * builds a request route with Build and sends it through Change, which waits for the kernel's
 * answer. Each call opens its own socket, and the unique_ptr deleters release every libnl object,
 * also when a step throws.
 */
#include "internal/objects/networks/kernel_routes.h"

#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "pkg/errors/error.h"

namespace corvane::objects::networks::kernel {

namespace {

struct SockDel {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheDel {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct RouteDel {
  void operator()(rtnl_route* r) const { rtnl_route_put(r); }
};
struct AddrDel {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using SockPtr = std::unique_ptr<nl_sock, SockDel>;
using CachePtr = std::unique_ptr<nl_cache, CacheDel>;
using RoutePtr = std::unique_ptr<rtnl_route, RouteDel>;
using AddrPtr = std::unique_ptr<nl_addr, AddrDel>;

// nl_geterror turns libnl's negative code into text for the message.
[[noreturn]] void Throw(std::string_view what, int err) { throw errors::Errorf("{}: {}", what, nl_geterror(err)); }

SockPtr Open() {
  SockPtr sk(nl_socket_alloc());
  if (!sk) throw errors::New("netlink: out of memory");
  if (int err = nl_connect(sk.get(), NETLINK_ROUTE); err < 0) Throw("netlink connect", err);
  return sk;
}

// Sends a change and waits for its acknowledgement. libnl folds many of the
// kernel's answers into "Unspecific failure", so the kernel's own error
// number is caught on the way and named instead.
template <typename Fn>
void Change(std::string_view what, Fn&& send) {
  auto sk = Open();
  int kernel_errno = 0;
  nl_socket_modify_err_cb(
      sk.get(), NL_CB_CUSTOM,
      [](sockaddr_nl*, nlmsgerr* e, void* arg) {
        *static_cast<int*>(arg) = -e->error;
        return static_cast<int>(NL_STOP);
      },
      &kernel_errno);
  const int err = send(sk.get());
  // kernel_errno stays 0 unless the error callback ran, so a failure without a kernel error
  // message falls back to libnl's own text.
  if (err >= 0) return;
  if (kernel_errno > 0) throw errors::Errorf("{}: {}", what, std::strerror(kernel_errno));
  Throw(what, err);
}

net::IP FromAddr(nl_addr* a) {
  // Anything but a 4-byte AF_INET address, including null, reads as an empty IP.
  if (!a || nl_addr_get_family(a) != AF_INET || nl_addr_get_len(a) != 4) return {};
  return net::IP(std::span<const uint8_t>(static_cast<const uint8_t*>(nl_addr_get_binary_addr(a)), 4));
}

// An IPv4 address for a request; the absent address is refused here rather
// than sent as something the kernel would read as 0.0.0.0.
AddrPtr ToAddr(const net::IP& ip, int prefix_len) {
  const net::IP v4 = ip.To4();
  if (v4.empty()) throw errors::Errorf("not an IPv4 address: {}", ip.String());
  AddrPtr a(nl_addr_build(AF_INET, v4.data(), 4));
  if (!a) throw errors::New("netlink: out of memory");
  nl_addr_set_prefixlen(a.get(), prefix_len);
  return a;
}

Route FromRoute(rtnl_route* r) {
  Route out;
  nl_addr* dst = rtnl_route_get_dst(r);
  const int plen = dst ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
  net::IP ip = FromAddr(dst);
  if (ip.empty()) ip = net::IP::V4(0, 0, 0, 0);
  out.dst = net::IPNet{ip, net::IPMask::CIDRMask(plen, 32)};
  out.priority = rtnl_route_get_priority(r);
  out.flags = rtnl_route_get_flags(r);
  out.type = rtnl_route_get_type(r);
  // Only the first next hop is read; its flags are ORed into the route's own.
  if (rtnl_route_get_nnexthops(r) > 0) {
    rtnl_nexthop* nh = rtnl_route_nexthop_n(r, 0);
    out.gw = FromAddr(rtnl_route_nh_get_gateway(nh));
    out.link_index = rtnl_route_nh_get_ifindex(nh);
    out.flags |= rtnl_route_nh_get_flags(nh);
  }
  return out;
}

bool LeavesThrough(rtnl_route* r, int link_index) {
  for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
    if (rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(r, i)) == link_index) return true;
  }
  return false;
}

std::vector<Route> List(const std::function<bool(rtnl_route*)>& keep) {
  auto sk = Open();
  nl_cache* c = nullptr;
  if (int err = rtnl_route_alloc_cache(sk.get(), AF_INET, 0, &c); err < 0) Throw("list routes", err);
  CachePtr cache(c);
  std::vector<Route> out;
  for (nl_object* o = nl_cache_get_first(c); o != nullptr; o = nl_cache_get_next(o)) {
    auto* r = reinterpret_cast<rtnl_route*>(o);
    // The cache may also hold routes of other tables and families; only the main IPv4 table is
    // kept, before `keep` sees a route.
    if (rtnl_route_get_family(r) != AF_INET || rtnl_route_get_table(r) != RT_TABLE_MAIN) continue;
    if (keep(r)) out.push_back(FromRoute(r));
  }
  return out;
}

// The request form of a route. A delete matches any scope and protocol, as
// `ip route del` does; an add is a plain boot-time unicast route.
RoutePtr Build(const Route& route, bool for_delete) {
  RoutePtr r(rtnl_route_alloc());
  if (!r) throw errors::New("netlink: out of memory");
  rtnl_route_set_family(r.get(), AF_INET);
  rtnl_route_set_table(r.get(), RT_TABLE_MAIN);
  rtnl_route_set_type(r.get(), route.type);
  rtnl_route_set_scope(r.get(), for_delete ? RT_SCOPE_NOWHERE : RT_SCOPE_UNIVERSE);
  rtnl_route_set_protocol(r.get(), for_delete ? RTPROT_UNSPEC : RTPROT_BOOT);
  // A /24 IPv4 mask gives ones 24 and bits 32; the prefix length travels on the destination
  // address.
  auto [ones, bits] = route.dst.mask.Size();
  if (bits != 32) throw errors::Errorf("not an IPv4 destination: {}", route.dst.String());
  auto dst = ToAddr(route.dst.ip, ones);
  if (int err = rtnl_route_set_dst(r.get(), dst.get()); err < 0) Throw("route destination", err);
  rtnl_route_set_priority(r.get(), route.priority);
  if (route.flags != 0) rtnl_route_set_flags(r.get(), route.flags);
  // A next hop is attached only when a gateway or a link is given.
  if (!route.gw.empty() || route.link_index != 0) {
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    if (!nh) throw errors::New("netlink: out of memory");
    if (!route.gw.empty()) rtnl_route_nh_set_gateway(nh, ToAddr(route.gw, 32).get());
    if (route.link_index != 0) rtnl_route_nh_set_ifindex(nh, route.link_index);
    rtnl_route_add_nexthop(r.get(), nh);  // the route owns it from here
  }
  return r;
}

}  // namespace

net::IPNet DefaultDst() { return net::IPNet{net::IP::V4(0, 0, 0, 0), net::IPMask::CIDRMask(0, 32)}; }

std::vector<Route> ListByLink(int link_index) {
  return List([&](rtnl_route* r) { return LeavesThrough(r, link_index); });
}

std::vector<Route> ListByDst(const net::IPNet& dst) {
  const std::string want = dst.String();
  // Matching compares CIDR text, so each cached route is converted in full and must print exactly
  // as `dst` does.
  return List([&](rtnl_route* r) { return FromRoute(r).Dst() == want; });
}

void Add(const Route& route) {
  auto r = Build(route, false);
  // NLM_F_EXCL makes an existing route with the same key fail with EEXIST instead of being
  // replaced.
  Change("add route", [&](nl_sock* sk) { return rtnl_route_add(sk, r.get(), NLM_F_EXCL); });
}

void Del(const Route& route) {
  auto r = Build(route, true);
  Change("delete route", [&](nl_sock* sk) { return rtnl_route_delete(sk, r.get(), 0); });
}

}  // namespace corvane::objects::networks::kernel
