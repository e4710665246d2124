/*
 * Table tests of ParseStringToUint32, IPNetCompare and Title. Each case gives either an expected
 * result or the exact error message expected, and errors are caught as errors::Error.
 */
#include "internal/common/utils/cli_values.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::common::utils {
namespace {

std::vector<uint32_t> Seq(uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> v;
  for (uint32_t i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

// The cases cover trimming, order and duplicates kept, the error of each item kind, and the 65536
// bound reached exactly and exceeded from either side.
TEST(ParseStringToUint32Test, ListsRangesAndTheirErrors) {
  std::vector<uint32_t> ten_to_twenty_and_100 = Seq(10, 20);
  ten_to_twenty_and_100.push_back(100);
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
    std::string err;
  } cases[] = {
      {"", {}, ""},
      {"10-20,100", ten_to_twenty_and_100, ""},
      {" 5 , 7 - 8 ", {5, 7, 8}, ""},
      {"100,10", {100, 10}, ""},
      {"5-5", {5}, ""},
      {"3,3,2-3", {3, 3, 2, 3}, ""},
      {"4294967295", {4294967295u}, ""},
      {"20-10", {}, "invalid range: start should be less than end [20 10]"},
      {"20 - 10", {}, "invalid range: start should be less than end [20   10]"},
      {"10,", {}, "invalid number: "},
      {"-5", {}, "invalid range start: "},
      {"1-2-3", {}, "invalid range end: 2-3"},
      {"4294967296", {}, "invalid number: 4294967296"},
      {"+5", {}, "invalid number: +5"},
      {"0x10", {}, "invalid number: 0x10"},
      {"a-5", {}, "invalid range start: a"},
      // Bounded: a huge range is refused before anything is built.
      {"1-4000000000", {}, "invalid range: 1-4000000000 has more than 65536 numbers"},
      {"0-4294967295", {}, "invalid range: 0-4294967295 has more than 65536 numbers"},
      {"1-65536", Seq(1, 65536), ""},
      {"1-65536,7", {}, "too many numbers: more than 65536"},
      {"7,1-65536", {}, "invalid range: 1-65536 has more than 65536 numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.err.empty()) {
      EXPECT_EQ(ParseStringToUint32(c.text), c.want);
      continue;
    }
    // An error case that returns without throwing is reported as a failure instead of passing
    // silently.
    try {
      ParseStringToUint32(c.text);
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.err);
    }
  }
}

TEST(IPNetCompareTest, OrdersByAddressThenLongerPrefixFirst) {
  auto net = [](std::string_view ip, int ones) {
    return net::IPNet{ip.empty() ? net::IP() : *net::ParseIP(ip), net::IPMask::CIDRMask(ones, 32)};
  };
  // The IPv4 address and its 16-byte form must compare equal, and the mask that is not canonical
  // must tie with /0.
  net::IP v4 = net::IP::V4(10, 0, 0, 1);
  net::IP mapped = v4.To16();
  const uint8_t odd_mask[] = {255, 0, 255, 0};
  struct Case {
    net::IPNet a, b;
    int want;
  } cases[] = {
      {net("10.0.0.2", 32), net("10.0.0.1", 32), 1},
      {net("10.0.0.1", 32), net("10.0.0.2", 32), -1},
      {net("10.0.0.0", 24), net("10.0.0.0", 16), -1},
      {net("10.0.0.0", 16), net("10.0.0.0", 24), 1},
      {net("", 32), net("0.0.0.0", 32), -1},
      {net("0.0.0.0", 32), net("", 32), 1},
      {net("", 32), net("", 24), 0},
      {{v4, net::IPMask::CIDRMask(24, 32)}, {mapped, net::IPMask::CIDRMask(24, 32)}, 0},
      {{v4, net::IPMask(odd_mask)}, {v4, net::IPMask::CIDRMask(0, 32)}, 0},
      {net("255.0.0.0", 32), net("10.0.0.0", 32), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(IPNetCompare(c.a, c.b), c.want);
}

// Only the first byte is upper-cased; a leading digit stays as it is and the rest are lower-cased.
TEST(TitleTest, CapitalisesTheFirstByteOnly) {
  EXPECT_EQ(Title("EXTERNAL"), "External");
  EXPECT_EQ(Title("external"), "External");
  EXPECT_EQ(Title("l2"), "L2");
  EXPECT_EQ(Title("VxLAN"), "Vxlan");
  EXPECT_EQ(Title(""), "");
  EXPECT_EQ(Title("1ABC"), "1abc");
}

}  // namespace
}  // namespace corvane::common::utils
