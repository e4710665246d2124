/*
 * Tests the static-route reader. ShowRoute runs against FakeBird serving captured output for both
 * the listing and 'show static'. The other tests cover ParseStaticProtocol alone, a listing cut
 * partway through, ParseRoutes on hand-written lines and GetStaticRouteConfig on a file written to
 * a temporary directory.
 */
#include "internal/adapter/bird/static/static.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/adapter/bird/fake_bird_test.h"
#include "internal/adapter/bird/static/every_kind_test.h"
#include "internal/adapter/bird/testdata_test.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::static_ {
namespace {

// A fixed time point, so a route whose header carries no full date can be seen to keep the parse
// time.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::hours(1000));

TEST(StaticTest, RoutesFromRealBird) {
  // Captured from BIRD 2.0.12 with the protocol of EveryKindProtocol("d0").
  testing::FakeBird bird(std::map<std::string, std::string>{
      {"show route all table Table12 where source = RTS_STATIC", testing::Fixture("route_static.txt")},
      {"show static static12", testing::Fixture("static_protocol.txt")},
  });
  Client client(bird.Path());
  // Two commands are sent: the listing, then 'show static static12' for the protocol its headers
  // name, each answered from a fixture.
  auto routes = ShowRoute(context::Context::Background(), client, "Table12", std::nullopt);
  // 'd1' is the interface of the gateways in the captured output.
  testing::ExpectEveryKind(routes, "d0", "d1");
  for (const auto& r : routes) {
    if (r->Prefix.String() == "10.50.0.0/24") {
      EXPECT_EQ(r->Date, *ParseRFC1123Z("Thu, 17 Dec 2026 14:37:11 +0000"));
    }
  }
}

TEST(StaticTest, RecursiveRoutesOfStaticProtocol) {
  auto got = ParseStaticProtocol(testing::Fixture("static_protocol.txt"));
  EXPECT_EQ(got, (std::map<std::string, net::IP>{{"10.51.0.0/24", *net::ParseIP("10.60.0.5")}}));
  // A gateway line is no recursion; a recursion line with no network
  // before it names nothing.
  EXPECT_TRUE(ParseStaticProtocol("1009-\trecursive 10.0.0.1\n \tvia 10.0.0.2\n0000 \n").empty());
}

TEST(StaticTest, CutListingIsAnError) {
  std::string full = testing::Fixture("route_static.txt");
  std::string half = full.substr(0, full.find("1007-10.55.0.0/24"));
  testing::FakeBird bird(half);
  Client client(bird.Path());
  EXPECT_THROW(ShowRoute(context::Context::Background(), client, "Table12", std::nullopt), errors::Error);
}

TEST(StaticTest, LineCases) {
  std::string raw =
      "1007-10.1.0.0/24         unicast [s1 12:00:00.000] (200)\n"
      " \tvia 10.0.0.1 on eth0 weight 1\n \tvia 10.0.0.2 on eth1\n1008-\tType: static univ\n"
      "1012-\tpreference: 150\n \thostentry: via 10.0.0.9 table master4\n"
      "1007-10.2.0.0/16 unicast [s1 12:00:00.000] * (200)\n1008-\n0000 \n";
  // The first route has no star, so Best is false, and a clock-only bracket, so Date stays kNow;
  // preference 150 overrides the header's 200, and its hostentry line makes it recursive.
  auto routes = ParseRoutes(raw, false, kNow);
  ASSERT_EQ(routes.size(), 2u);
  const StaticRoute& r = *routes[0];
  EXPECT_FALSE(r.Best);
  EXPECT_EQ(r.Date, kNow);
  ASSERT_EQ(r.NextHop.size(), 2u);
  EXPECT_EQ(r.NextHop[0].Interface, "eth0");
  EXPECT_EQ(r.NextHop[1].Interface, "eth1");
  EXPECT_EQ(r.Distance, 150);
  EXPECT_TRUE(r.Recursive);
  EXPECT_EQ(r.Hostentry.String(), "10.0.0.9");
  // With has_prefix set, the /24 is kept over the /16 because its mask is longer.
  auto one = ParseRoutes(raw, true, kNow);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->Prefix.String(), "10.1.0.0/24");
}

TEST(StaticTest, ConfigFile) {
  char tmpl[] = "/tmp/corvane-static.XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/net1-static.conf";
  // The file holds a 'via' before any route, a route with a nonzero host part, a route spread over
  // three lines, a repeated prefix and an invalid prefix.
  std::ofstream(path) << "protocol static static12 {\n"
                         "  via 10.9.9.9;\n"
                         "  ipv4 { table Table12; };\n"
                         "  route 10.50.0.0/24 via 10.99.0.2;\n"
                         "  route 10.51.0.1/24 recursive 10.99.0.3;\n"
                         "  route 10.53.0.0/24\n    via 10.99.0.2 via 10.99.0.4\n    via 10.99.0.5;\n"
                         "  route 10.50.0.0/24 via 10.99.0.6;\n"
                         "  route 300.0.0.0/24 via 10.99.0.7;\n"
                         "}\n";
  auto cfg = GetStaticRouteConfig(path);
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->size(), 3u);
  auto hops = [&](const std::string& k) {
    std::vector<std::string> out;
    for (auto& h : cfg->at(k)->NextHop) out.push_back(h.Address.String());
    return out;
  };
  // Written twice: both lines' hops. The unreadable prefix 300.0.0.0/24
  // leaves the current prefix as it was, so its hop joins 10.50.0.0/24.
  EXPECT_EQ(hops("10.50.0.0/24"), (std::vector<std::string>{"10.99.0.2", "10.99.0.6", "10.99.0.7"}));
  EXPECT_EQ(hops("10.51.0.1/24"), std::vector<std::string>{"10.99.0.3"});
  // The file reader records 'recursive' only as a hop, never as the Recursive flag.
  EXPECT_FALSE(cfg->at("10.51.0.1/24")->Recursive);
  EXPECT_EQ(cfg->at("10.51.0.1/24")->Prefix.ip.String(), "10.51.0.1");
  EXPECT_EQ(cfg->at("10.51.0.1/24")->Prefix.mask.Size().first, 24);
  // Only the first via of a line counts.
  EXPECT_EQ(hops("10.53.0.0/24"), (std::vector<std::string>{"10.99.0.2", "10.99.0.5"}));
  // A file that does not exist gives nullopt.
  EXPECT_FALSE(GetStaticRouteConfig(dir + "/missing.conf"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::adapter::bird::static_
