/*
 * Tests the hardware address generators and the zero check, plus UUIDText and IsNil.
 */
#include "internal/common/utils/mac.h"

#include <gtest/gtest.h>

#include "internal/common/utils/reflect.h"
#include "internal/common/utils/uuid.h"

namespace corvane::common::utils {
namespace {

TEST(MacTest, GeneratedAddressesHaveTheFixedPrefix) {
  // Repeats to sample the random part; each address must keep the prefix and a fourth byte of 0x80
  // or above.
  for (int i = 0; i < 50; ++i) {
    auto a = GenerateHwAddr();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a.String().substr(0, 8), "00:23:20");
    EXPECT_GE(a[3], 0x80);
  }
  EXPECT_EQ(GenerateBviHwAddr(NewUint12(100)).String(), "00:23:20:7f:00:64");
  EXPECT_EQ(GenerateBviHwAddr(NewUint12(4095)).String(), "00:23:20:7f:0f:ff");
  EXPECT_TRUE(IsHwAddrZero(net::HardwareAddr()));
  EXPECT_TRUE(IsHwAddrZero(net::HardwareAddr({0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(IsHwAddrZero(net::HardwareAddr({0, 0, 0, 0, 0, 1})));
}

TEST(ValueTest, UUIDTextAndIsNil) {
  auto id = uuid::UUID::Parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  // Upper-case input comes out as lower-case hex without hyphens.
  EXPECT_EQ(UUIDText(id), "6ba7b8109dad11d180b400c04fd430c8");

  int* null_ptr = nullptr;
  std::shared_ptr<int> null_shared;
  std::vector<int> empty;
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(null_ptr));
  EXPECT_TRUE(IsNil(null_shared));
  EXPECT_TRUE(IsNil(std::optional<int>()));
  // An empty list is a value, not nil; only nullptr, null pointers and empty optionals are nil.
  EXPECT_FALSE(IsNil(empty));
  EXPECT_FALSE(IsNil(New<int>()));
}

}  // namespace
}  // namespace corvane::common::utils
