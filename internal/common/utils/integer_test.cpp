/*
 * Checks clamping, least-significant-first byte order, formatting, and ParseUint24's pairs of
 * value and error. Errors are matched with errors::Is against the shared ErrSyntax and ErrRange
 * objects.
 */
#include "internal/common/utils/integer.h"

#include <gtest/gtest.h>

namespace corvane::common::utils {
namespace {

TEST(Uint12Test, ClampsAndStoresLeastSignificantFirst) {
  struct Case {
    uint16_t in;
    uint16_t want;
  };
  // 4096 and 65535 must give 4095, which shows the value is clamped and not masked to 12 bits.
  for (auto c : std::vector<Case>{{0, 0}, {1, 1}, {100, 100}, {4095, 4095}, {4096, 4095}, {5000, 4095}, {65535, 4095}}) {
    Uint12 v = NewUint12(c.in);
    EXPECT_EQ(v.Uint16(), c.want) << c.in;
    EXPECT_EQ(v.bytes()[0], c.want & 0xff);
    EXPECT_EQ(v.bytes()[1], c.want >> 8);
  }
  EXPECT_TRUE(NewUint12(0).IsNil());
  EXPECT_FALSE(NewUint12(1).IsNil());
  EXPECT_EQ(NewUint12(100).String(), "100");
  EXPECT_EQ(fmt::format("{}", NewUint12(42)), "42");
  // 9000 clamps to 4095 on the way in, so the list converts to 3, 4095, 1.
  EXPECT_EQ(Uint12ToUint32({NewUint12(3), NewUint12(9000), NewUint12(1)}), (std::vector<uint32_t>{3, 4095, 1}));
}

TEST(Uint24Test, ClampsAndParses) {
  EXPECT_EQ(NewUint24(16777215).Uint32(), 16777215u);
  EXPECT_EQ(NewUint24(16777216).Uint32(), 16777215u);
  EXPECT_EQ(NewUint24(0x123456).bytes(), (std::array<uint8_t, 3>{0x56, 0x34, 0x12}));
  EXPECT_EQ(NewUint24(5001).String(), "5001");

  struct Case {
    std::string text;
    uint32_t want;
    const errors::Error* err;
  };
  std::vector<Case> cases = {
      {"abc", 0, &ErrSyntax()},
      {"", 0, &ErrSyntax()},
      {"-1", 0, &ErrSyntax()},
      {"4294967296", 16777215, &ErrRange()},
      {"99999999999999999999999", 16777215, &ErrRange()},
      {"4294967295", 16777215, nullptr},
      {"20000000", 16777215, nullptr},
      {"100", 100, nullptr},
  };
  for (const auto& c : cases) {
    auto [v, err] = ParseUint24(c.text);
    EXPECT_EQ(v.Uint32(), c.want) << c.text;
    // A case with no expected error must produce none, and each error case must produce one.
    ASSERT_EQ(err.has_value(), c.err != nullptr) << c.text;
    if (err) {
      EXPECT_TRUE(errors::Is(*err, *c.err)) << err->Message();
    }
  }
}

}  // namespace
}  // namespace corvane::common::utils
