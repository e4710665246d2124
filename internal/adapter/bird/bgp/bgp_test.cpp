/*
 * Checks the BGP readers against captured BIRD replies from Fixture and against hand-built reply
 * text. ParseProtocol and ParseRoutes are called directly with fixed input. ShowRoute and
 * ShowProtocol run against a testing::FakeBird socket that replays one reply and records the last
 * command it got. The protocol cases cover the 1006 detail gating, state names matched with their
 * case, per-channel counters and timers. The route cases cover the 1007/1008/1012 sequence, the
 * prefix-argument selection, the old attribute names, the generated command text and the name
 * checks made before anything is sent.
 */
#include "internal/adapter/bird/bgp/bgp.h"

#include <gtest/gtest.h>

#include "internal/adapter/bird/fake_bird_test.h"
#include "internal/adapter/bird/testdata_test.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::bgp {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
// A fixed query time passed as ParseRoutes' now, so the date of a route whose bracket has no
// readable date can be compared exactly.
const auto kNow = std::chrono::system_clock::time_point(1000h);

// Dereferences the parse result directly, so it is only given valid CIDR literals.
net::IPNet Net(const char* s) { return net::ParseCIDR(s)->second; }

TEST(ProtocolTest, EstablishedSessionFromRealBird) {
  auto p = ParseProtocol(Fixture("protocol_established.txt"));
  EXPECT_EQ(String(p->State), "Established");
  EXPECT_EQ(p->NeighborAddress.String(), "10.99.0.2");
  EXPECT_EQ(p->NeighborAS, 65002u);
  EXPECT_EQ(p->LocalAS, 65001u);
  EXPECT_EQ(p->NeighborID.String(), "10.99.0.2");
  // Timers come out in nanoseconds, so a current value of 156.675 seconds reads as 156675000000ns.
  EXPECT_EQ(p->HoldTimer, (Timer{156675000000ns, 240000000000ns}));
  EXPECT_EQ(p->KeepaliveTimer, (Timer{61303000000ns, 80000000000ns}));
  ASSERT_EQ(p->Channel.size(), 1u);
  const Channel& ch = *p->Channel[0];
  EXPECT_EQ(String(ch.Type), "ipv4");
  EXPECT_EQ(String(ch.State), "UP");
  EXPECT_EQ(ch.Table, "Table12");
  EXPECT_EQ(ch.Route.Imported, 2u);
  EXPECT_EQ(ch.Route.Exported, 5u);
  EXPECT_EQ(ch.Route.Preferred, 2u);
  // BIRD 2's five columns: received, rejected, filtered, ignored, accepted.
  EXPECT_EQ(ch.Route.ImportStat.Update, (ImportUpdateRouteStat{2, 0, 0, 0, 0, 0, 2}));
  // The five-column withdraw row fills Received, Rejected and Ignored; InLimit has no column in
  // that layout and stays 0.
  EXPECT_EQ(ch.Route.ImportStat.Withdraw, (ImportWithdrawRouteStat{2, 0, 2, 0}));
  EXPECT_EQ(ch.Route.ExportStat.Update, (ExportUpdateRouteStat{7, 2, 0, 0, 0}));
  // Compared with a default-constructed value, in which every counter is 0.
  EXPECT_EQ(ch.Route.ExportStat.Withdraw, ExportWithdrawRouteStat{});
}

TEST(ProtocolTest, DisabledProtocolWithVrf) {
  auto p = ParseProtocol(Fixture("protocol_disabled_vrf.txt"));
  // VrfID is the number at the end of the Vrf line's name, taken by the pattern's (\d+)$ capture.
  EXPECT_EQ(p->VrfID, 7u);
  // BIRD says "Down", which is no session state name.
  EXPECT_EQ(String(p->State), "Unknown");
  EXPECT_EQ(p->NeighborAddress.String(), "10.99.0.9");
  ASSERT_EQ(p->Channel.size(), 1u);
  EXPECT_EQ(String(p->Channel[0]->State), "DOWN");
}

TEST(ProtocolTest, LineCases) {
  // Wraps each body in a greeting line and the 0000 end line, so every case is a complete reply.
  auto parse = [](const std::string& body) { return ParseProtocol("0001 BIRD ready.\n" + body + "0000 \n"); };
  // Lines before 1006 and after 0 are not details.
  auto p = parse("1002-peer BGP --- up\n  BGP state: Established\n1006-  Local AS: 1\n   Neighbor AS: 2\n");
  // The BGP state line came before the 1006 line, so it was skipped and State keeps its zero
  // value; the code-less Neighbor AS line after 1006 is still read.
  EXPECT_EQ(p->State, State{0});
  EXPECT_EQ(p->LocalAS, 1u);
  EXPECT_EQ(p->NeighborAS, 2u);
  // State words are matched with their case.
  p = parse("1006-  BGP state: established\n   Channel ipv4\n   State: up\n   State: FLUSHING\n");
  // StateFromString does not match lowercase "established", so State is the zero value and not
  // Established.
  EXPECT_EQ(p->State, State{0});
  ASSERT_EQ(p->Channel.size(), 1u);
  // The "up" line is read first and the FLUSHING line then overwrites it: the last channel state
  // line wins.
  EXPECT_EQ(String(p->Channel[0]->State), "FLUSHING");
  // A channel state before any channel is ignored; routes with two counts.
  p = parse("1006-  State: UP\n   Channel ipv6\n   Routes: 3 imported, 4 exported\n   Import limit: 9\n"
            "   Import updates: 1 2 3 4 5\n   Export withdraws: 7 --- --- --- 8\n"
            "   Connect delay: 1.5/5\n   Last error:  Received: Bad peer AS\n   Send hold timer: 1/2/3\n"
            "   Vrf: vrf12\n");
  ASSERT_EQ(p->Channel.size(), 1u);
  const Route& r = p->Channel[0]->Route;
  // The Routes text is split on commas and each piece is keyed by its trailing word, so "3
  // imported" and "4 exported" set those counters and Filtered keeps 0.
  EXPECT_EQ(r.Imported, 3u);
  EXPECT_EQ(r.Exported, 4u);
  EXPECT_EQ(r.Filtered, 0u);
  EXPECT_EQ(p->Channel[0]->ImportLimit, 9u);
  // Five numbers match import_updates5, which maps them to Received, Rejected, Filtered, Ignored
  // and Accepted; RxLimit and InLimit stay 0.
  EXPECT_EQ(r.ImportStat.Update, (ImportUpdateRouteStat{1, 2, 3, 4, 0, 0, 5}));
  // Three dashes fit only export_withdraws5, whose last capture has no field, so 7 becomes
  // Received, 8 is not kept and InLimit is 0.
  EXPECT_EQ(r.ExportStat.Withdraw, (ExportWithdrawRouteStat{7, 0}));
  // 1.5/5 seconds becomes 1500000000ns current and 5000000000ns timeout.
  EXPECT_EQ(p->ConnectDelay, (Timer{1500000000ns, 5000000000ns}));
  // The label and the blanks around the message are cut; the colon inside the message stays.
  EXPECT_EQ(p->LastError, "Received: Bad peer AS");
  // The timer pattern allows exactly one slash, so 1/2/3 is not read as a timer and the field
  // keeps its zero default.
  EXPECT_EQ(p->SendHoldTimer, Timer{});
  // The lazy \w+? gives up the letters of vrf12, and (\d+)$ captures 12.
  EXPECT_EQ(p->VrfID, 12u);
}

TEST(ProtocolTest, EmptyLineDoesNotShiftLaterLines) {
  // The blank line carries no code, so the detail block stays open and both AS lines after it are
  // still parsed.
  auto p = ParseProtocol("1006-  BGP state: Established\n\n   Neighbor AS: 65002\n   Local AS: 65001\n0000 \n");
  EXPECT_EQ(String(p->State), "Established");
  EXPECT_EQ(p->NeighborAS, 65002u);
  EXPECT_EQ(p->LocalAS, 65001u);
}

TEST(TimerTest, Cases) {
  struct Case {
    std::vector<std::string> in;
    Timer want;
  } cases[] = {
      {{"161.589", "240"}, {161589000000ns, 240000000000ns}},
      {{"0.1", "x"}, {100000000ns, 0ns}},
      {{"1"}, {}},
      {{"1", "2", "3"}, {}},
  };
  // A piece that is not a number gives 0 only for its own half; any count of pieces other than two
  // gives the zero timer.
  for (const Case& c : cases) EXPECT_EQ(parseTimer(c.in), c.want);
}

TEST(RouteTest, BgpRoutesFromRealBird) {
  auto routes = ParseRoutes(Fixture("route_bgp.txt"), false, false, kNow);
  ASSERT_EQ(routes.size(), 2u);
  const BGPRoute& r = *routes[0];
  EXPECT_EQ(r.Prefix.String(), "10.70.0.0/24");
  EXPECT_EQ(routes[1]->Prefix.String(), "10.70.1.0/24");
  EXPECT_TRUE(r.Best);
  EXPECT_FALSE(r.Hidden);
  EXPECT_EQ(r.Distance, 100);
  EXPECT_EQ(r.From.String(), "10.99.0.2");
  EXPECT_EQ(r.Interface, "va");
  EXPECT_EQ(String(r.Origin), "IGP");
  EXPECT_EQ(r.AsPath, std::vector<uint32_t>{65002});
  EXPECT_EQ(r.NextHop.String(), "10.99.0.3");
  EXPECT_EQ(r.Med, 10u);
  EXPECT_EQ(r.LocalPref, 100u);
  EXPECT_EQ(r.Community, std::vector<std::string>{"65000:100"});
  EXPECT_EQ(r.ExtCommunity, std::vector<std::string>{"rt:65000:1"});
  EXPECT_EQ(r.LargeCommunity, std::vector<std::string>{"65000:1:2"});
  // "Thu, 17 Dec 2026 04:11:15 +0000"
  EXPECT_EQ(r.Date, *ParseRFC1123Z("Thu, 17 Dec 2026 04:11:15 +0000"));
  // Date was read from the bracket, so it differs from the query time used as the fallback.
  EXPECT_NE(r.Date, kNow);
}

// The captured replies with their final line cut off, as when BIRD stops
// mid-reply: both readers fail instead of returning what arrived.
TEST(RouteTest, CutRepliesAreErrors) {
  const auto ctx = context::Context::Background();
  // Each reply is cut just after the newline that comes before its final 0000 line, so the end
  // marker never arrives.
  for (const char* name : {"route_bgp.txt", "protocol_established.txt"}) {
    std::string full = Fixture(name);
    ASSERT_NE(full.rfind("\n0000"), std::string::npos) << name;
    testing::FakeBird bird(full.substr(0, full.rfind("\n0000") + 1));
    Client client(bird.Path());
    // Both readers are expected to throw errors::Error instead of returning the partial reply.
    EXPECT_THROW(ShowRoute(ctx, client, "Table12", std::nullopt, 0, "", false), errors::Error) << name;
    EXPECT_THROW(ShowProtocol(ctx, client, "peer1"), errors::Error) << name;
  }
}

TEST(RouteTest, DefaultTimeFormatKeepsQueryTime) {
  auto routes = ParseRoutes(Fixture("route_bgp_default_time.txt"), false, false, kNow);
  ASSERT_EQ(routes.size(), 2u);
  // The bracket has no readable date here, so Date keeps the query time passed as now.
  EXPECT_EQ(routes[0]->Date, kNow);
  EXPECT_EQ(routes[0]->Interface, "vb");
  // From is set only by " from " in the bracket or by a from: attribute, so here it stays empty.
  EXPECT_TRUE(routes[0]->From.empty());
}

TEST(RouteTest, StateMachineCases) {
  // A header tail shared by the cases: a bracket with protocol and date, the star, preference 100
  // and an AS path.
  const std::string hdr = " unicast [p1 Tue, 05 Mar 2024 14:07:09 +0100] * (100) [AS65001i]\n";
  // Filtered: hidden, never best.
  auto routes = ParseRoutes("1007-10.1.0.5/24" + hdr + "1008-\tType: BGP univ\n0000 \n", false, true, kNow);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_TRUE(routes[0]->Hidden);
  EXPECT_FALSE(routes[0]->Best);
  EXPECT_EQ(routes[0]->Prefix.String(), "10.1.0.0/24");
  // A second route for the same prefix; attributes after 1008 still fill it.
  routes = ParseRoutes("1007-10.1.0.0/24" + hdr + "1008-\tType: BGP univ\n1007-unicast [p2 x] (90) [AS65002i]\n" +
                           "1008-\tType: BGP univ\n1012-\tBGP.as_path: 65001 {65003 65004} 65002\n \tBGP.med: 7\n0000 \n",
                       false, false, kNow);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[1]->Prefix.String(), "10.1.0.0/24");
  // The second header has no star, so Best is false.
  EXPECT_FALSE(routes[1]->Best);
  EXPECT_EQ(routes[1]->Distance, 90);
  // Split on blanks, the braced pieces "{65003" and "65004}" fail ParseUint32, which leaves 65001
  // and 65002.
  EXPECT_EQ(routes[1]->AsPath, (std::vector<uint32_t>{65001, 65002}));
  EXPECT_EQ(routes[1]->Med, 7u);
  // The med line follows the second route, so only routes[1] gets it.
  EXPECT_EQ(routes[0]->Med, 0u);
  // A 1008 after a 1007 that matched nothing drops the route; an invalid
  // prefix has no effect.
  routes = ParseRoutes("1007-Table T:\n1008-\tType: x\n1007-10.1.0.0/33" + hdr + "1008-\n0000 \n", false, false, kNow);
  EXPECT_TRUE(routes.empty());
  // With a prefix argument: the longest prefix, the earliest on a tie.
  routes = ParseRoutes("1007-10.0.0.0/8" + hdr + "1008-\n1007-10.1.0.0/16" + hdr + "1008-\n1007-10.2.0.0/16" + hdr +
                           "1008-\n0000 \n",
                       true, false, kNow);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]->Prefix.String(), "10.1.0.0/16");
  // The old attribute names.
  routes = ParseRoutes("1007-10.0.0.0/8" + hdr + "1008-\n1012-\tbgp_path: 1 2\n \tbgp_origin: EGP\n \tfrom: 1.2.3.4\n" +
                           " \tpreference: 120\n \tbgp_community: (1,2) (3,4)\n \tbgp_next_hop: 1.1.1.1 fe80::1\n0000 \n",
                       false, false, kNow);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]->AsPath, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(String(routes[0]->Origin), "EGP");
  EXPECT_EQ(routes[0]->From.String(), "1.2.3.4");
  EXPECT_EQ(routes[0]->Distance, 120);
  // "(1,2) (3,4)" is split on ") (" and each piece goes through PrepareCommunity, giving 1:2 and
  // 3:4.
  EXPECT_EQ(routes[0]->Community, (std::vector<std::string>{"1:2", "3:4"}));
  // The two-address value is not read as a single IP, so NextHop is left empty.
  EXPECT_TRUE(routes[0]->NextHop.empty());
}

TEST(RouteTest, Commands) {
  auto p = Net("10.1.0.0/24");
  struct Case {
    std::optional<net::IPNet> prefix;
    RouteDirection dir;
    std::string peer;
    bool filtered;
    std::string want;
  } cases[] = {
      {std::nullopt, 0, "", false, "show route all table T1 where source = RTS_BGP"},
      {p, 0, "peer1", true, "show route all table T1 where source = RTS_BGP for 10.1.0.0/24 filtered"},
      {std::nullopt, 1, "peer1", true, "show route all table T1 where source = RTS_BGP protocol peer1 filtered"},
      {p, 2, "peer1", true, "show route all table T1 where source = RTS_BGP for 10.1.0.0/24 export peer1"},
  };
  // A prefix adds "for", direction 1 adds "protocol", direction 2 adds "export" and drops
  // "filtered"; direction 0 ignores the peer.
  for (const Case& c : cases) EXPECT_EQ(RouteCommand("T1", c.prefix, c.dir, c.peer, c.filtered), c.want);
}

TEST(RouteTest, NamesAreCheckedBeforeConnecting) {
  testing::FakeBird bird("0000 \n");
  Client client(bird.Path());
  auto ctx = context::Context::Background();
  // Names with a newline, a blank or no characters at all must be refused.
  for (std::string_view bad : {"T1\ndown", "T 1", ""}) {
    EXPECT_THROW(ShowRoute(ctx, client, bad, std::nullopt, 0, "", false), errors::Error) << bad;
    EXPECT_THROW(ShowProtocol(ctx, client, bad), errors::Error) << bad;
  }
  EXPECT_THROW(ShowRoute(ctx, client, "T1", std::nullopt, 1, "p\nrestart all", false), errors::Error);
  // None of the refused calls reached the fake socket, since LastCommand is still empty.
  EXPECT_EQ(bird.LastCommand(), "");
  // A valid name goes through, and the bare 0000 reply gives no routes.
  EXPECT_TRUE(ShowRoute(ctx, client, "T1", std::nullopt, 1, "p1", false).empty());
  EXPECT_EQ(bird.LastCommand(), "show route all table T1 where source = RTS_BGP protocol p1");
}

TEST(RouteTest, NetworkNotFound) {
  testing::FakeBird bird(Fixture("route_not_found.txt"));
  Client client(bird.Path());
  try {
    ShowRoute(context::Context::Background(), client, "Table12", Net("10.90.0.0/24"), 0, "", false);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    // The error's message is BIRD's own text taken from the reply.
    EXPECT_EQ(e.Message(), "Network not found");
  }
}

TEST(EnumTest, NamesAndCommunities) {
  EXPECT_EQ(String(StateFromString("OpenConfirm")), "OpenConfirm");
  // Name lookups match case, so lowercase input falls to the zero value.
  EXPECT_EQ(StateFromString("openconfirm"), State{0});
  EXPECT_EQ(String(State{9}), "Unknown");
  EXPECT_EQ(String(ChannelStateFromString("START")), "START");
  EXPECT_EQ(String(ChannelTypeFromString("ipv6")), "ipv6");
  EXPECT_EQ(ChannelTypeFromString("IPv6"), ChannelType{0});
  EXPECT_EQ(String(Origin{}), "IGP");
  // Origin names match case too: "igp" gives Unknown, not IGP.
  EXPECT_EQ(String(OriginFromString("igp")), "Unknown");
  EXPECT_EQ(PrepareCommunity("(65000,100)"), "65000:100");
  // The blanks after the commas are dropped as well.
  EXPECT_EQ(PrepareCommunity("(rt, 65000, 1)"), "rt:65000:1");
}

}  // namespace
}  // namespace corvane::adapter::bird::bgp
