// The reply readers over texts captured from Debian 12's ovs-vswitchd and
// over the damaged lines they must pass over.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/application/client.h"

namespace corvane::adapter::ovs::application {
namespace {

// fdb/show of a bridge with one learned and two static entries, as the
// daemon prints it.
constexpr std::string_view kFDBShow =
    " port  VLAN  MAC                Age\n"
    "    1    10  52:54:00:aa:bb:cc  static\n"
    "LOCAL     0  52:54:00:aa:bb:01  static\n"
    "    2     0  52:54:00:aa:bb:02    17\n";

TEST(ParseLookupFDB, ReadsTheDaemonsTable) {
  auto [macs, err] = parseLookupFDB("br0", kFDBShow);
  ASSERT_FALSE(err);
  ASSERT_EQ(macs.size(), 3u);
  EXPECT_EQ(macs[0].Bridge, "br0");
  EXPECT_EQ(macs[0].OfPort, 1u);
  EXPECT_EQ(macs[0].Vlan, 10);
  EXPECT_EQ(macs[0].Mac->String(), "52:54:00:aa:bb:cc");
  EXPECT_TRUE(macs[0].Static());
  EXPECT_EQ(macs[0].Age(), UINT64_MAX);
  EXPECT_EQ(macs[1].OfPort, 65534u);
  EXPECT_EQ(macs[2].OfPort, 2u);
  EXPECT_FALSE(macs[2].Static());
  EXPECT_EQ(macs[2].Age(), 17u);
}

TEST(ParseLookupFDB, LinesTakenOrSkipped) {
  struct Case {
    std::string line;
    bool taken;
  } cases[] = {
      {" port  VLAN  MAC                Age", false},
      {"", false},
      {"    1    10  52:54:00:aa:bb:cc  static  ", false},  // blanks after the age
      {"\t  7   4095   52-54-00-AA-BB-CC   3", true},        // hyphens, upper case
      {"    7    1  52:54-00:aa:bb:cc  3", false},           // mixed separators
      {"    4294967296    1  52:54:00:aa:bb:cc  3", false},  // port past 32 bits
      {"    1    65536  52:54:00:aa:bb:cc  3", false},       // VLAN past 16 bits
      {"    1    1  52:54:00:aa:bb:cc  18446744073709551616", false},
      {"    1    1  52:54:00:aa:bb:cc  18446744073709551615", true},
      {"    1    1  52:54:00:aa:bb:cc  3\r", true},  // CRLF lines
      {"  x 1    1  52:54:00:aa:bb:cc  3", false},
  };
  for (const auto& c : cases) {
    auto [macs, err] = parseLookupFDB("br", c.line + "\n");
    EXPECT_FALSE(err);
    EXPECT_EQ(macs.size(), c.taken ? 1u : 0u) << c.line;
  }
}

TEST(ParseLookupFDB, OverlongLineIsAnError) {
  std::string text = "    1    10  52:54:00:aa:bb:cc  static\n" + std::string(70000, ' ') + "\n";
  auto [macs, err] = parseLookupFDB("br", text);
  EXPECT_TRUE(err);
  EXPECT_EQ(macs.size(), 1u);
}

// Long runs of blanks inside a line within the 64 KiB limit: the reader
// keeps to its pace and its stack, whatever a line holds.
TEST(ParseLookupFDB, LongRunsOfBlanks) {
  const std::string gap(30000, ' ');
  struct Case {
    std::string line;
    size_t taken;
  } cases[] = {
      {"    1" + gap + "10  52:54:00:aa:bb:cc  static", 1},
      {gap.substr(0, 16000) + "2  0" + gap.substr(0, 16000) + "52:54:00:aa:bb:02" + gap.substr(0, 16000) + "17", 1},
      {"    1    10  52:54:00:aa:bb:cc  static" + gap, 0},  // trailing blanks
      {"    1" + gap + "x" + gap + "52:54:00:aa:bb:cc  3", 0},
      {std::string(65000, ' '), 0},
  };
  for (const auto& c : cases) {
    auto [macs, err] = parseLookupFDB("br", c.line + "\n");
    EXPECT_FALSE(err);
    EXPECT_EQ(macs.size(), c.taken) << c.line.size();
  }
}

// ovs/route/show after two ovs/route/add calls, one with pkt_mark.
constexpr std::string_view kRouteShow =
    "Route Table:\n"
    "User: 10.2.0.0/24 MARK 1001 dev br0 GW 10.1.0.254 SRC 10.1.0.1\n"
    "User: 10.3.0.0/24 dev br0 GW 10.1.0.253 SRC 10.1.0.1\n"
    "User: 10.4.0.0/24 MARK 1002 dev br0 GW 10.1.0.252 SRC 10.1.0.1\n"
    "Cached: 127.0.0.1/32 dev lo SRC 127.0.0.1 local\n"  // 7 fields: skipped
    "Cached: 10.1.0.7/24 dev br0 SRC 10.1.0.1 local x\n"
    "User: not-a-prefix dev br0 GW 10.1.0.1\n"
    "Other: fd00::/64 dev br1 GW fd00::1 MARK x\n";

TEST(ParseShowRoutes, FiltersByMarkAndReadsFields) {
  auto [routes, err] = parseShowRoutes(kRouteShow, 1001);
  ASSERT_FALSE(err);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].Source, "User");
  EXPECT_EQ(routes[0].Dst->String(), "10.2.0.0/24");
  EXPECT_EQ(routes[0].Mark, 1001u);
  EXPECT_EQ(routes[0].Dev, "br0");
  EXPECT_EQ(routes[0].Gateway->String(), "10.1.0.254");
  EXPECT_EQ(routes[0].Src->String(), "10.1.0.1");
  EXPECT_EQ(routes[1].Dst->String(), "10.3.0.0/24");  // no MARK: kept, mark 0
  EXPECT_EQ(routes[1].Mark, 0u);
  EXPECT_EQ(routes[2].Source, "Cached");
  EXPECT_EQ(routes[2].Dst->String(), "10.1.0.0/24");  // host bits cleared
  EXPECT_TRUE(routes[2].Local);

  // A MARK that is no number counts as 0.
  auto [zero, err0] = parseShowRoutes(kRouteShow, 0);
  ASSERT_EQ(zero.size(), 3u);
  EXPECT_EQ(zero[2].Source, "");
  EXPECT_EQ(zero[2].Dst->String(), "fd00::/64");
  EXPECT_EQ(zero[2].Gateway->String(), "fd00::1");
}

TEST(ParseShowRoutes, KeywordWithoutValueStaysInItsLine) {
  auto [routes, err] = parseShowRoutes("User: 10.2.0.0/24 x GW\n", 0);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_FALSE(routes[0].Gateway);
}

TEST(ParseLookupRoute, CompletesTheGivenRecord) {
  Route r;
  r.Mark = 7;
  Route& out = parseLookupRoute("src 10.1.0.1\ngateway 10.1.0.254\ndev br0\nsrc a b\ngateway nope\n", r);
  EXPECT_EQ(&out, &r);
  EXPECT_EQ(r.Dev, "br0");
  EXPECT_EQ(r.Src->String(), "10.1.0.1");
  EXPECT_FALSE(r.Gateway);  // the later unparsable gateway line wins
  EXPECT_EQ(r.Mark, 7u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::application
