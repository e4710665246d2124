// The static routes of every kind that the fixture and the system test ask
// BIRD for, and what the reader must make of them: blackhole, unreachable,
// prohibited (no next hop), a gateway, two gateways, a device route and a
// recursive route resolved through another static route.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/bird/static/static.h"

namespace corvane::adapter::bird::testing {

using static_::StaticRoute;

// BIRD's configuration of that protocol; `dev` is the interface of the
// device route, the gateways 10.99.0.2 and .3 are on-link.
inline std::string EveryKindProtocol(const std::string& dev) {
  return "protocol static static12 {\n"
         "  ipv4 { table Table12; };\n"
         "  igp table Table12;\n"
         "  route 10.50.0.0/24 via 10.99.0.2;\n"
         "  route 10.51.0.0/24 recursive 10.60.0.5;\n"
         "  route 10.60.0.0/24 via 10.99.0.3;\n"
         "  route 10.52.0.0/24 blackhole;\n"
         "  route 10.54.0.0/24 unreachable;\n"
         "  route 10.55.0.0/24 prohibit;\n"
         "  route 10.56.0.0/24 via 10.99.0.2 via 10.99.0.3;\n"
         "  route 10.57.0.0/24 via \"" +
         dev + "\";\n}\n";
}

// Every prefix and field; `gw_if` is the interface of the gateways.
inline void ExpectEveryKind(const std::vector<std::shared_ptr<StaticRoute>>& routes, const std::string& dev,
                            const std::string& gw_if) {
  struct Want {
    std::vector<std::string> hops;  // "address@interface", "@interface" for a device
    bool recursive = false;
    std::string hostentry;
  };
  const std::string gw = "@" + gw_if;
  const std::map<std::string, Want> want = {
      {"10.50.0.0/24", {{"10.99.0.2" + gw}, false, ""}},
      {"10.51.0.0/24", {{"10.99.0.3" + gw}, true, "10.60.0.5"}},
      {"10.52.0.0/24", {{}, false, ""}},
      {"10.54.0.0/24", {{}, false, ""}},
      {"10.55.0.0/24", {{}, false, ""}},
      {"10.56.0.0/24", {{"10.99.0.2" + gw, "10.99.0.3" + gw}, false, ""}},
      {"10.57.0.0/24", {{"@" + dev}, false, ""}},
      {"10.60.0.0/24", {{"10.99.0.3" + gw}, false, ""}},
  };
  std::map<std::string, std::shared_ptr<StaticRoute>> got;
  for (const auto& r : routes) EXPECT_TRUE(got.emplace(r->Prefix.String(), r).second) << r->Prefix.String();
  std::vector<std::string> want_keys, got_keys;
  for (const auto& [k, v] : want) want_keys.push_back(k);
  for (const auto& [k, v] : got) got_keys.push_back(k);
  ASSERT_EQ(got_keys, want_keys);
  for (const auto& [prefix, w] : want) {
    const StaticRoute& r = *got.at(prefix);
    std::vector<std::string> hops;
    for (const auto& h : r.NextHop) hops.push_back((h.Address.empty() ? "" : h.Address.String()) + "@" + h.Interface);
    EXPECT_EQ(hops, w.hops) << prefix;
    EXPECT_EQ(r.Recursive, w.recursive) << prefix;
    EXPECT_EQ(r.Hostentry.empty() ? "" : r.Hostentry.String(), w.hostentry) << prefix;
    EXPECT_TRUE(r.Best) << prefix;
    EXPECT_EQ(r.Distance, 200) << prefix;
  }
}

}  // namespace corvane::adapter::bird::testing
