// The client and the readers against real BIRD daemons: two namespaces over a
// veth pair with a BGP session, BFD and static routes in a named table.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <fstream>
#include <set>

#include "internal/adapter/bird/bfd/bfd.h"
#include "internal/adapter/bird/bgp/bgp.h"
#include "internal/adapter/bird/bird_netns_test.h"
#include "internal/adapter/bird/client.h"
#include "internal/adapter/bird/static/static.h"
#include "internal/adapter/bird/static/every_kind_test.h"

namespace corvane::adapter::bird {
namespace {

using testing::BirdPair;
// A background context with no deadline: ExecuteCommand then falls back to its 10 s default, while
// Show and Configure add their own shorter time-outs.
const auto bg = context::Context::Background();

const char* kConfigA = R"(router id 10.99.0.1;
timeformat route "%a, %d %b %Y %T %z";
ipv4 table Table12;
protocol device {}
protocol direct { ipv4 { table Table12; }; interface "va"; }
protocol static static12 {
  ipv4 { table Table12; };
  igp table Table12;
  route 10.50.0.0/24 via 10.99.0.2;
  route 10.51.0.0/24 recursive 10.99.0.2;
  route 10.52.0.0/24 blackhole;
  route 10.53.0.0/24 via 10.99.0.2;
}
protocol bfd Bfd12 { interface "va" { interval 100 ms; }; neighbor 10.99.0.2; }
protocol bgp peer1 {
  local 10.99.0.1 as 65001; neighbor 10.99.0.2 as 65002;
  bfd on;
  ipv4 { table Table12; import keep filtered on;
         import filter { if net = 10.70.1.0/24 then reject; accept; }; export none; };
}
protocol bgp down1 { disabled; vrf "vrf7"; local as 65001; neighbor 10.99.0.9 as 65009;
  ipv4 { table Table12; import all; export none; }; }
)";

// Side b exports three static routes to a. Its export filter adds the community (65000,100), the
// large community (65000,1,2) and MED 10, which the BGP expectations below check.
const char* kConfigB = R"(router id 10.99.0.2;
protocol device {}
protocol static { ipv4; route 10.70.0.0/24 via 10.99.0.3; route 10.70.1.0/24 via 10.99.0.3;
  route 10.70.0.0/16 via 10.99.0.3; }
protocol bfd { interface "vb" { interval 100 ms; }; neighbor 10.99.0.1; }
protocol bgp peer2 {
  local 10.99.0.2 as 65002; neighbor 10.99.0.1 as 65001; bfd on;
  ipv4 { import all; export filter { bgp_community.add((65000,100)); bgp_large_community.add((65000,1,2));
         bgp_med = 10; accept; }; };
}
)";

// The prefixes birdc lists at the start of a line, the independent reading.
std::multiset<std::string> BirdcPrefixes(const std::string& out) {
  // Multiline mode anchors ^ at every line, so only a dotted IPv4 prefix that starts a line and is
  // followed by white space is captured. A multiset keeps a prefix that is listed twice as two
  // entries.
  static const RE2 re(R"((?m)^(\d+\.\d+\.\d+\.\d+/\d+)\s)");
  std::multiset<std::string> got;
  re2::StringPiece in(out);
  std::string p;
  while (RE2::FindAndConsume(&in, re, &p)) got.insert(p);
  return got;
}

template <typename R>
std::multiset<std::string> Prefixes(const std::vector<std::shared_ptr<R>>& routes) {
  std::multiset<std::string> got;
  for (auto& r : routes) got.insert(r->Prefix.String());
  return got;
}

// Only the network part of ParseCIDR's result is kept; the tests pass only well-formed literals.
net::IPNet Net(const char* s) { return net::ParseCIDR(s)->second; }

TEST(BirdSystemTest, ReadersAgainstTwoPeers) {
  CORVANE_REQUIRE_BIRD();
  BirdPair pair;
  pair.Start(0, kConfigA);
  pair.Start(1, kConfigB);
  // The three waits cover the session reaching Established, b's last route (the /16) arriving in
  // Table12, and the BFD session coming up. On failure, the full birdc output is printed.
  ASSERT_TRUE(pair.WaitFor(0, "show protocols peer1", "Established")) << pair.Birdc(0, "show protocols all peer1");
  ASSERT_TRUE(pair.WaitFor(0, "show route table Table12", "10.70.0.0/16")) << pair.Birdc(0, "show route table Table12");
  ASSERT_TRUE(pair.WaitFor(0, "show bfd sessions", " Up "));
  Client client(pair.Socket(0));

  // Configure re-reads the unchanged file, which BIRD accepts.
  EXPECT_NO_THROW(client.HealthCheck(bg));
  EXPECT_NO_THROW(client.Configure(bg));

  auto p = bgp::ShowProtocol(bg, client, "peer1");
  EXPECT_EQ(String(p->State), "Established");
  EXPECT_EQ(p->NeighborAddress.String(), "10.99.0.2");
  EXPECT_EQ(p->NeighborID.String(), "10.99.0.2");
  EXPECT_EQ(p->LocalAS, 65001u);
  EXPECT_GT(p->HoldTimer.Timeout.count(), 0);
  ASSERT_EQ(p->Channel.size(), 1u);
  EXPECT_EQ(p->Channel[0]->Table, "Table12");
  EXPECT_EQ(String(p->Channel[0]->State), "UP");
  EXPECT_EQ(p->Channel[0]->Route.Imported, 2u);
  EXPECT_EQ(p->Channel[0]->Route.Filtered, 1u);
  EXPECT_GE(p->Channel[0]->Route.ImportStat.Update.Received, 3u);  // three routes, each at least once
  // The test expects the VRF named "vrf7" in down1's configuration to be read as 7, even though
  // the session is disabled.
  EXPECT_EQ(bgp::ShowProtocol(bg, client, "down1")->VrfID, 7u);
  // An unknown protocol is a syntax error to BIRD 2.
  EXPECT_THROW(bgp::ShowProtocol(bg, client, "nosuch"), errors::Error);

  const std::string base = "show route all table Table12 where source = RTS_BGP";
  auto routes = bgp::ShowRoute(bg, client, "Table12", std::nullopt, 0, "", false);
  // The single quotes keep the whole birdc command one shell word. The reader's prefixes must
  // equal those that birdc itself prints for the same query.
  EXPECT_EQ(Prefixes(routes), BirdcPrefixes(pair.Birdc(0, "'" + base + "'")));
  EXPECT_EQ(Prefixes(routes), (std::multiset<std::string>{"10.70.0.0/16", "10.70.0.0/24"}));
  for (auto& r : routes) {
    EXPECT_TRUE(r->Best);
    EXPECT_EQ(r->Interface, "va");
    // Only the standard community shows here, in colon form. The AS path is b's AS alone, and the
    // MED is the 10 set by b's export filter.
    EXPECT_EQ(r->Community, std::vector<std::string>{"65000:100"});
    EXPECT_EQ(r->AsPath, std::vector<uint32_t>{65002});
    EXPECT_EQ(r->Med, 10u);
    EXPECT_EQ(r->Distance, 100);
  }
  // With a prefix: the longest match only.
  routes = bgp::ShowRoute(bg, client, "Table12", Net("10.70.0.0/24"), 0, "", false);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]->Prefix.String(), "10.70.0.0/24");
  // Filtered by the import filter: hidden, never best.
  routes = bgp::ShowRoute(bg, client, "Table12", std::nullopt, 1, "peer1", true);
  EXPECT_EQ(Prefixes(routes), BirdcPrefixes(pair.Birdc(0, "'" + base + " protocol peer1 filtered'")));
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]->Prefix.String(), "10.70.1.0/24");
  EXPECT_TRUE(routes[0]->Hidden);
  EXPECT_FALSE(routes[0]->Best);
  // Exported to the peer: nothing of its own routes goes back to it.
  routes = bgp::ShowRoute(bg, client, "Table12", std::nullopt, 2, "peer1", true);
  EXPECT_EQ(Prefixes(routes), BirdcPrefixes(pair.Birdc(0, "'" + base + " export peer1'")));
  try {
    bgp::ShowRoute(bg, client, "Table12", Net("10.90.0.0/24"), 0, "", false);
    ADD_FAILURE() << "no error for a missing network";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "Network not found");
  }

  // One neighbor is configured, so there is one session; its interval is the configured 100 ms.
  auto sessions = bfd::ShowSessions(bg, client, "Bfd12");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->NeighborAddress.String(), "10.99.0.2");
  EXPECT_EQ(String(sessions[0]->State), "Up");
  EXPECT_EQ(sessions[0]->Interval, std::chrono::milliseconds(100));
  // An empty protocol name lists the sessions of every BFD protocol, and there is still only one.
  EXPECT_EQ(bfd::ShowSessions(bg, client, "").size(), 1u);

  auto statics = static_::ShowRoute(bg, client, "Table12", std::nullopt);
  EXPECT_EQ(Prefixes(statics),
            BirdcPrefixes(pair.Birdc(0, "'show route all table Table12 where source = RTS_STATIC'")));
  // All four static routes are listed, the blackhole one included, even though it has no next hop.
  EXPECT_EQ(statics.size(), 4u);
  auto one = static_::ShowRoute(bg, client, "Table12", Net("10.50.0.0/24"));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0]->NextHop.size(), 1u);
  EXPECT_EQ(one[0]->NextHop[0].Address.String(), "10.99.0.2");
  EXPECT_EQ(one[0]->NextHop[0].Interface, "va");
  // This reads the configuration file itself, not BIRD, keyed by prefix. The recursive route's
  // next hop is its configured gateway 10.99.0.2.
  auto cfg = static_::GetStaticRouteConfig(pair.Config(0));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->size(), 4u);
  EXPECT_EQ(cfg->at("10.51.0.0/24")->NextHop.at(0).Address.String(), "10.99.0.2");

  // A name that smuggles a second command is refused before BIRD sees it.
  EXPECT_THROW(bgp::ShowProtocol(bg, client, "peer1\ndisable peer1"), errors::Error);
  // A space also fails the symbol check, so the name is refused before any connection is made.
  EXPECT_THROW(bgp::ShowProtocol(bg, client, "peer1 disable"), errors::Error);
  // ExecuteCommand refuses the line break itself and answers with kLocalFailureCode instead of
  // sending anything.
  EXPECT_EQ(client.ExecuteCommand(bg, "show status\ndisable peer1", {1000}).Code, kLocalFailureCode);
  // peer1 still Established shows that "disable peer1" never reached BIRD.
  EXPECT_NE(pair.Birdc(0, "show protocols peer1").find("Established"), std::string::npos);
}

TEST(BirdSystemTest, StaticRoutesOfEveryKind) {
  CORVANE_REQUIRE_BIRD();
  BirdPair pair;
  // The static protocol comes from EveryKindProtocol; the wait is for one of its prefixes to
  // appear in Table12.
  pair.Start(0, "router id 10.99.0.1;\ntimeformat route \"%a, %d %b %Y %T %z\";\nipv4 table Table12;\n"
                "protocol device {}\nprotocol direct { ipv4 { table Table12; }; interface \"va\"; }\n" +
                    testing::EveryKindProtocol("va"));
  ASSERT_TRUE(pair.WaitFor(0, "show route table Table12", "10.51.0.0/24"))
      << pair.Birdc(0, "show route all table Table12");
  Client client(pair.Socket(0));
  auto routes = static_::ShowRoute(bg, client, "Table12", std::nullopt);
  EXPECT_EQ(Prefixes(routes),
            BirdcPrefixes(pair.Birdc(0, "'show route all table Table12 where source = RTS_STATIC'")));
  testing::ExpectEveryKind(routes, "va", "va");
  auto one = static_::ShowRoute(bg, client, "Table12", Net("10.51.0.7/32"));
  ASSERT_EQ(one.size(), 1u);
  // The test expects this /32 to be read as recursive, with its host entry 10.60.0.5.
  EXPECT_TRUE(one[0]->Recursive);
  EXPECT_EQ(one[0]->Hostentry.String(), "10.60.0.5");
}

// BIRD dies while it lists a large table: the reader must not hand back the
// part that arrived as if it were the table.
TEST(BirdSystemTest, ListingCutByBirdsDeathIsAnError) {
  CORVANE_REQUIRE_BIRD();
  BirdPair pair;
  std::string config = "router id 10.99.0.1;\nipv4 table Table12;\nprotocol device {}\n"
                       "protocol static static12 {\n  ipv4 { table Table12; };\n";
  for (int i = 0; i < 60000; ++i) config += fmt::format("  route 10.{}.{}.0/24 blackhole;\n", i / 256, i % 256);
  config += "}\n";
  pair.Start(0, config);
  // The wait is for "60000 of 60000" in birdc's count, so the whole table is loaded before the
  // listing starts.
  ASSERT_TRUE(pair.WaitFor(0, "show route table Table12 count", "60000 of 60000"));
  Client client(pair.Socket(0));
  EXPECT_EQ(static_::ShowRoute(bg, client, "Table12", std::nullopt).size(), 60000u);

  int pid = 0;
  // BIRD's pid is read from the pid file written by the -P option.
  std::ifstream(pair.Path(0, "bird.pid")) >> pid;
  ASSERT_GT(pid, 0);
  size_t lines = 0;
  try {
    client.Show(bg, "show route all table Table12 where source = RTS_STATIC", [&](std::string_view) {
      // BIRD is killed while the sink is still receiving. Lines already buffered keep arriving, so
      // the count goes on past 1000.
      if (++lines == 1000) ::kill(pid, SIGKILL);
    });
    ADD_FAILURE() << "a listing cut after " << lines << " lines was taken whole";
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("ended before its final line"), std::string::npos) << e.Message();
  }
  // The count must be at least the kill point and below three lines for each of the 60000 routes.
  EXPECT_GE(lines, 1000u);
  EXPECT_LT(lines, 3u * 60000u);
}

TEST(BirdSystemTest, ConfigureAndErrors) {
  CORVANE_REQUIRE_BIRD();
  BirdPair pair;
  pair.Start(0, "router id 10.99.0.1;\nprotocol device {}\n");
  Client client(pair.Socket(0));
  EXPECT_NO_THROW(client.Configure(bg));
  // "configure check" is run with 20 accepted, and BIRD must answer with code 20.
  Response r = client.ExecuteCommand(bg, "configure check", {0, 20});
  EXPECT_EQ(r.Code, 20);
  // An unknown command ends the reply on BIRD's error code 9001.
  r = client.ExecuteCommand(bg, "show nonsense", {0});
  EXPECT_EQ(r.Code, 9001);

  // The missing closing brace leaves a file that BIRD cannot parse.
  std::ofstream(pair.Config(0)) << "router id 10.99.0.1;\nprotocol device {\n";
  try {
    client.Configure(bg);
    ADD_FAILURE() << "Configure accepted a broken file";
  } catch (const errors::Error& e) {
    // The same command is rerun with Configure's accepted codes. Its 8000-range code and message
    // must match the error Configure threw, and that message names the configuration file.
    r = client.ExecuteCommand(bg, "configure", {3, 4, 5, 6});
    EXPECT_GE(r.Code, 8000);
    EXPECT_LT(r.Code, 9000);
    EXPECT_EQ(e.Message(), r.Message);
    EXPECT_NE(e.Message().find(pair.Config(0)), std::string::npos) << e.Message();
  }
  // BIRD still runs its old configuration.
  EXPECT_NO_THROW(client.HealthCheck(bg));
}

}  // namespace
}  // namespace corvane::adapter::bird
