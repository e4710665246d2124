/*
 * Unit tests for the IP helpers: comparison and integer conversion, range expansion and its
 * errors, table-driven aggregation, and a randomized check that AggregateRange matches Aggregate
 * over the listed hosts. They also cover the network, broadcast and mask checks. Inputs are
 * written as text and parsed through small helpers.
 */
#include "internal/common/utils/ip.h"

#include <gtest/gtest.h>

#include <random>

namespace corvane::common::utils {
namespace {

// These helpers dereference parse results without checking, so every literal passed to them must
// be valid; M builds a 4-byte prefix mask.
net::IP A(const std::string& s) { return *net::ParseIP(s); }
net::IPNet N(const std::string& s) { return net::ParseCIDR(s)->second; }
net::IPMask M(int ones) { return net::IPMask::CIDRMask(ones, 32); }

std::vector<std::string> Texts(const std::vector<net::IPNet>& nets) {
  std::vector<std::string> out;
  for (const auto& n : nets) out.push_back(n.String());
  return out;
}

TEST(IPTest, CompareAndConvert) {
  EXPECT_EQ(IPCompare(net::IP(), net::IP()), 0);
  EXPECT_EQ(IPCompare(net::IP(), A("0.0.0.0")), -1);
  EXPECT_EQ(IPCompare(A("10.0.0.2"), A("10.0.0.1")), 1);
  EXPECT_EQ(IPCompare(A("10.0.0.1"), A("::ffff:10.0.0.1")), 0);
  EXPECT_EQ(IPCompare(A("10.0.0.1"), A("2001:db8::1")), -1);
  EXPECT_EQ(IPv4ToUint32(A("10.0.0.5")), 0x0A000005u);
  EXPECT_EQ(IPv4ToUint32(A("::ffff:10.0.0.5")), 0x0A000005u);
  EXPECT_EQ(Uint32ToIPv4(0xC0A80101).String(), "192.168.1.1");
}

TEST(IPTest, RangeMakeIPNet) {
  EXPECT_EQ(Texts(RangeMakeIPNet(A("10.0.0.1"), A("10.0.0.1"))), (std::vector<std::string>{"10.0.0.1/32"}));
  EXPECT_EQ(Texts(RangeMakeIPNet(A("255.255.255.254"), A("255.255.255.255"))),
            (std::vector<std::string>{"255.255.255.254/32", "255.255.255.255/32"}));
  // Each bad pair must throw an error wrapping ErrInvalidRange from RangeMakeIPNet and must also
  // throw from AggregateRange.
  for (auto [first, last] : std::vector<std::pair<std::string, std::string>>{
           {"10.0.0.2", "10.0.0.1"}, {"2001:db8::1", "2001:db8::2"}}) {
    try {
      RangeMakeIPNet(A(first), A(last));
      // Reached only when no exception was thrown.
      ADD_FAILURE() << first << " - " << last;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidRange())) << e.Message();
    }
    EXPECT_THROW(AggregateRange(A(first), A(last)), errors::Error);
  }
}

TEST(IPTest, Aggregate) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {{}, {}},
      {{"10.0.0.1/24"}, {"10.0.0.1/24"}},  // fewer than two: unchanged, host bits kept
      {{"10.0.0.0/32", "10.0.0.1/32", "10.0.0.2/32", "10.0.0.3/32", "10.0.0.4/32", "10.0.0.5/32",
        "10.0.0.6/32", "10.0.0.7/32"},
       {"10.0.0.0/29"}},
      {{"10.0.0.1/32", "10.0.0.2/32"}, {"10.0.0.1/32", "10.0.0.2/32"}},  // not halves of one /31
      {{"10.0.0.4/32", "10.0.0.4/32"}, {"10.0.0.4/32"}},                // equal: kept once, never the parent
      {{"10.0.0.7/32", "10.0.0.6/32", "10.0.0.5/32", "10.0.0.4/32"}, {"10.0.0.4/30"}},  // unsorted input
      {{"10.0.1.0/24", "10.0.0.0/24", "10.0.2.0/23"}, {"10.0.0.0/22"}},
      {{"10.0.0.0/1", "128.0.0.0/1"}, {"0.0.0.0/0"}},
      {{"10.0.0.9/31", "10.0.0.10/31"}, {"10.0.0.8/30"}},  // host bits cleared in the result
      {{"2001:db8::/65", "2001:db8::8000:0:0:0/65", "10.0.0.0/32"}, {"10.0.0.0/32", "2001:db8::/64"}},
  };
  for (const auto& c : cases) {
    std::vector<net::IPNet> in;
    for (const auto& s : c.in) {
      auto r = net::ParseCIDR(s);
      // Keeps the address as written, host bits and all, so the table can show Aggregate clearing
      // them.
      in.push_back(net::IPNet{r->first, r->second.mask});
    }
    EXPECT_EQ(Texts(Aggregate(in)), c.want) << ::testing::PrintToString(c.in);
  }
  const uint8_t holes[4] = {255, 0, 255, 0};
  // A mask with holes has no prefix length, so Aggregate throws instead of merging.
  EXPECT_THROW(Aggregate({N("10.0.0.0/8"), net::IPNet{A("10.0.0.0"), net::IPMask(std::span<const uint8_t>(holes, 4))}}),
               errors::Error);
}

TEST(IPTest, AggregateRangeMatchesAggregateOfHosts) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    uint32_t lo = 0x0A000000 + rng() % 600;
    uint32_t hi = lo + rng() % 300;
    auto want = Aggregate(RangeMakeIPNet(Uint32ToIPv4(lo), Uint32ToIPv4(hi)));
    EXPECT_EQ(Texts(AggregateRange(Uint32ToIPv4(lo), Uint32ToIPv4(hi))), Texts(want)) << lo << "-" << hi;
  }
}

// Ranges too large to list host by host, checked against known covers.
TEST(IPTest, AggregateRangeOfHugeRangesIsDirect) {
  struct Case {
    std::string first, last;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"10.0.0.0", "10.255.255.255", {"10.0.0.0/8"}},
      {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
      {"10.0.0.1", "10.255.255.254", {}},
      {"255.255.255.255", "255.255.255.255", {"255.255.255.255/32"}},
      {"192.0.2.4", "192.0.2.7", {"192.0.2.4/30"}},
  };
  for (const auto& c : cases) {
    auto got = Texts(AggregateRange(A(c.first), A(c.last)));
    if (c.want.empty()) {
      // The /8 less its two ends: 23 blocks on each side.
      EXPECT_EQ(got.size(), 46u);
      EXPECT_EQ(got.front(), "10.0.0.1/32");
      EXPECT_EQ(got.back(), "10.255.255.254/32");
    } else {
      EXPECT_EQ(got, c.want) << c.first;
    }
  }
}

TEST(IPTest, NetworkAndBroadcast) {
  struct Case {
    net::IPNet in;
    std::string net, bcast;
  };
  std::vector<Case> cases = {
      {net::IPNet{A("192.168.1.77"), M(24)}, "192.168.1.0", "192.168.1.255"},
      {net::IPNet{A("192.168.1.77"), M(31)}, "0.0.0.0", "0.0.0.0"},
      {net::IPNet{A("192.168.1.77"), M(32)}, "0.0.0.0", "0.0.0.0"},
      {net::IPNet{}, "0.0.0.0", "0.0.0.0"},
      {net::IPNet{A("2001:db8::1"), net::IPMask::CIDRMask(64, 128)}, "<nil>", "<nil>"},
  };
  for (const auto& c : cases) {
    auto [n, b] = ResolveNetworkAndBroadcastAddressFromIPNet(c.in);
    EXPECT_EQ(n.String(), c.net) << c.in.String();
    EXPECT_EQ(b.String(), c.bcast) << c.in.String();
  }
  // The zero answer must be in 16-byte form, not merely print as 0.0.0.0.
  EXPECT_EQ(ResolveNetworkAndBroadcastAddressFromIPNet(net::IPNet{}).first.size(), 16u);
}

TEST(IPTest, AddressChecks) {
  struct Case {
    std::string ip;
    int ones;
    bool broadcast, network;
  };
  std::vector<Case> cases = {
      {"10.0.0.255", 24, true, false}, {"10.0.0.0", 24, false, true}, {"10.0.0.7", 32, true, false},
      {"10.0.0.0", 32, true, false},   {"10.0.0.1", 31, true, false}, {"10.0.0.0", 31, false, false},
      {"10.0.0.5", 24, false, false},  {"0.0.0.0", 0, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIPv4Broadcast(A(c.ip), M(c.ones)), c.broadcast) << c.ip << "/" << c.ones;
    EXPECT_EQ(IsIPv4NetworkAddress(A(c.ip), M(c.ones)), c.network) << c.ip << "/" << c.ones;
  }
  EXPECT_FALSE(IsIPv4Broadcast(A("2001:db8::ff"), M(24)));
  // A 16-byte mask is refused outright.
  EXPECT_FALSE(IsIPv4Broadcast(A("10.0.0.255"), net::IPMask::CIDRMask(120, 128)));

  EXPECT_TRUE(IsValidNetmask(M(1)));
  EXPECT_TRUE(IsValidNetmask(M(32)));
  // /0 is contiguous but still not a valid netmask.
  EXPECT_FALSE(IsValidNetmask(M(0)));
  // A 128-bit mask is not a 4-byte mask, so it fails.
  EXPECT_FALSE(IsValidNetmask(net::IPMask::CIDRMask(64, 128)));
  const uint8_t holes[4] = {255, 0, 255, 0};
  EXPECT_FALSE(IsValidNetmask(net::IPMask(std::span<const uint8_t>(holes, 4))));
}

}  // namespace
}  // namespace corvane::common::utils
