// Static routes: the ones BIRD holds in a routing table ("show route all
// table <T> where source = RTS_STATIC"), and the ones written in a router's
// static-protocol file, read back by GetStaticRouteConfig.
//
// The namespace is static_ (static is a C++ keyword).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/bird/client.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::bird {
template <typename Route, typename Kind>
struct RouteListing;
}  // namespace corvane::adapter::bird

namespace corvane::adapter::bird::static_ {

struct NextHop {
  net::IP Address;
  std::string Interface;
};

struct StaticRoute {
  uint16_t Distance = 0;
  std::chrono::system_clock::time_point Date;
  net::IPNet Prefix;
  bool Best = false;
  std::vector<static_::NextHop> NextHop;
  bool Recursive = false;
  net::IP Hostentry;

 private:
  template <typename Route, typename Kind>
  friend struct ::corvane::adapter::bird::RouteListing;
  bool completed = false;
};

std::vector<std::shared_ptr<StaticRoute>> ShowRoute(const context::Context& ctx, const Client& client,
                                                    std::string_view table, const std::optional<net::IPNet>& prefix);
std::vector<std::shared_ptr<StaticRoute>> ParseRoutes(std::string_view raw, bool has_prefix,
                                                      std::chrono::system_clock::time_point now);

// The recursive routes of a "show static <protocol>" reply: network ->
// the gateway it is resolved through. StaticProtocolLine reads one line's
// text, `net` carrying the network of the lines before it.
std::map<std::string, net::IP> ParseStaticProtocol(std::string_view raw);
void StaticProtocolLine(std::string_view text, std::optional<net::IPNet>& net, std::map<std::string, net::IP>& out);

// Prefix text as written in the file -> its route; nullopt when the file
// cannot be read (a router without configured static routes).
std::optional<std::map<std::string, std::shared_ptr<StaticRoute>>> GetStaticRouteConfig(const std::string& path);

}  // namespace corvane::adapter::bird::static_
