/*
 * Table and spot tests of the address parsers and printers: which texts parse and to what length,
 * how each form prints, how the 4- and 16-byte forms of one IPv4 address compare, what ParseCIDR
 * keeps and what it masks, when a mask has a size, which addresses count as global unicast, and
 * how MAC text is read and normalised.
 */
#include "pkg/net/ip.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

TEST(IPTest, ParseAndPrint) {
  struct Case {
    std::string text;
    bool ok;
    size_t len;
    std::string printed;
  };
  std::vector<Case> cases = {
      {"10.1.2.3", true, 4, "10.1.2.3"},
      {"255.255.255.255", true, 4, "255.255.255.255"},
      {"::ffff:10.1.2.3", true, 16, "10.1.2.3"},
      {"2001:db8:0:0:1:0:0:1", true, 16, "2001:db8::1:0:0:1"},
      {"fe80::1", true, 16, "fe80::1"},
      {"10.1.2", false, 0, ""},
      {"10.1.2.256", false, 0, ""},
      {"", false, 0, ""},
      {"fe80::1%eth0", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.text);
    ASSERT_EQ(ip.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ip->size(), c.len) << c.text;
    EXPECT_EQ(ip->String(), c.printed) << c.text;
  }
  EXPECT_EQ(IP().String(), "<nil>");
}

TEST(IPTest, FormsCompareEqual) {
  IP v4 = *ParseIP("10.0.0.1");
  IP v6 = *ParseIP("::ffff:10.0.0.1");
  // operator== compares length and bytes, so the two forms differ; Equal does not.
  EXPECT_NE(v4, v6);
  EXPECT_TRUE(v4.Equal(v6));
  EXPECT_EQ(v6.To4(), v4);
  EXPECT_EQ(v4.To16(), v6);
  EXPECT_TRUE(ParseIP("fe80::1")->To4().empty());
}

TEST(IPTest, CIDRKeepsTheWrittenAddressAndMasksTheNetwork) {
  auto r = ParseCIDR("10.1.2.3/24");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.String(), "10.1.2.3");
  EXPECT_EQ(r->second.String(), "10.1.2.0/24");
  EXPECT_EQ(r->second.mask.String(), "ffffff00");
  EXPECT_TRUE(r->second.Contains(*ParseIP("10.1.2.200")));
  EXPECT_FALSE(r->second.Contains(*ParseIP("10.1.3.1")));
  // The bad texts are: no length, a length over 32, an empty length, a non-numeric length, a
  // non-address, and 129 bits for IPv6.
  for (std::string bad : {"10.1.2.3", "10.1.2.3/33", "10.1.2.3/", "10.1.2.3/a", "x/24", "::1/129"}) {
    EXPECT_FALSE(ParseCIDR(bad)) << bad;
  }
  EXPECT_EQ(ParseCIDR("2001:db8::5/64")->second.String(), "2001:db8::/64");
}

TEST(IPTest, MaskSizeRejectsNonCanonical) {
  EXPECT_EQ(IPMask::CIDRMask(24, 32).Size(), std::make_pair(24, 32));
  EXPECT_EQ(IPMask::CIDRMask(0, 32).Size(), std::make_pair(0, 32));
  const uint8_t holes[4] = {255, 0, 255, 0};
  // One bits after a zero bit make no prefix, so Size gives (0, 0).
  EXPECT_EQ(IPMask(std::span<const uint8_t>(holes, 4)).Size(), std::make_pair(0, 0));
  EXPECT_TRUE(IPMask::CIDRMask(33, 32).empty());
}

TEST(IPTest, GlobalUnicast) {
  EXPECT_TRUE(ParseIP("10.0.0.1")->IsGlobalUnicast());
  for (std::string s : {"0.0.0.0", "127.0.0.1", "224.0.0.1", "169.254.1.1", "255.255.255.255", "fe80::1"}) {
    EXPECT_FALSE(ParseIP(s)->IsGlobalUnicast()) << s;
  }
}

TEST(HardwareAddrTest, ParseAndPrint) {
  EXPECT_EQ(ParseMAC("00:23:20:7F:00:64")->String(), "00:23:20:7f:00:64");
  EXPECT_EQ(ParseMAC("00-23-20-7f-00-64")->String(), "00:23:20:7f:00:64");
  for (std::string bad : {"", "00:23:20:7f:00", "00:23:20:7f:00:6", "00:23-20:7f:00:64", "00:23:20:7f:00:64:"}) {
    EXPECT_FALSE(ParseMAC(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::net
