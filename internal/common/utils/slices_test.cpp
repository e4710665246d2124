/*
 * Tests the list helpers, that is hole finding and deletion by value and by index, plus
 * AtomicSwap.
 */
#include "internal/common/utils/slices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/common/utils/atomic.h"

namespace corvane::common::utils {
namespace {

TEST(SlicesTest, FindHoleInRange) {
  struct Case {
    std::vector<uint32_t> in;
    bool sorted;
    uint32_t want;
  };
  std::vector<Case> cases = {
      {{}, false, 0},         {{7}, false, 8},        {{3, 1, 2}, false, 4}, {{5, 6, 8}, true, 7},
      {{5, 6, 7}, true, 8},   {{5, 5, 6, 9}, true, 7}, {{1, 3}, true, 2},     {{0xffffffff}, true, 0},
  };
  // {5, 5, 6, 9} gives 7 because the duplicate continues the run, and {0xffffffff} gives 0 because
  // the sum wraps.
  for (auto c : cases) {
    EXPECT_EQ(FindHoleInRange(c.in, c.sorted), c.want) << ::testing::PrintToString(c.in);
  }
  std::vector<uint32_t> unsorted{3, 1, 2};
  FindHoleInRange(unsorted, false);
  EXPECT_EQ(unsorted, (std::vector<uint32_t>{1, 2, 3})) << "sorted in place";
  std::vector<uint16_t> ports{4789, 4790, 65535};
  // The run 4789, 4790 stops before 65535, so the hole is 4791.
  EXPECT_EQ(FindHoleInRange(ports, true), 4791);
  std::vector<uint16_t> top{65534, 65535};
  EXPECT_EQ(FindHoleInRange(top, true), 0) << "wraps in the element width";
}

TEST(SlicesTest, DeleteMovesTheLastIntoPlace) {
  std::vector<std::string> v{"a", "b", "c", "b"};
  // The first "b" is overwritten by the last element, itself a "b", which leaves a, b, c.
  EXPECT_TRUE(DeleteValueFromSlice(v, std::string("b")));
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(DeleteValueFromSlice(v, std::string("x")));
  EXPECT_EQ(v.size(), 3u);

  auto p1 = std::make_shared<int>(1);
  auto p2 = std::make_shared<int>(1);
  std::vector<std::shared_ptr<int>> ptrs{p1, p2};
  // p1 and p2 point to equal ints, but only p2 itself matches.
  EXPECT_TRUE(DeleteValueFromSlice(ptrs, p2));
  ASSERT_EQ(ptrs.size(), 1u);
  EXPECT_EQ(ptrs[0], p1) << "references compare by identity";

  std::vector<int> nums{1, 2, 3, 4};
  // Index 0 takes the last element, 4, so the order is not kept.
  DeleteValueFromSliceByIndex(nums, 0);
  EXPECT_EQ(nums, (std::vector<int>{4, 2, 3}));
  // Removing the last index only shortens the list.
  DeleteValueFromSliceByIndex(nums, 2);
  EXPECT_EQ(nums, (std::vector<int>{4, 2}));
  // Index 2 is now past the end of a two-element list.
  EXPECT_THROW(DeleteValueFromSliceByIndex(nums, 2), errors::Error);
}

TEST(AtomicTest, SwapReplacesWhole) {
  std::atomic<std::shared_ptr<std::string>> ref(std::make_shared<std::string>("old"));
  // AtomicSwap hands back the value held before the swap.
  auto old = AtomicSwap(ref, std::make_shared<std::string>("new"));
  EXPECT_EQ(*old, "old");
  EXPECT_EQ(*ref.load(), "new");
}

}  // namespace
}  // namespace corvane::common::utils
