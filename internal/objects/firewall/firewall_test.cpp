/*
 * Checks that calling Register twice is harmless and that logging is then found under firewall,
 * with a nonzero ID and no factory.
 */
#include "internal/objects/firewall/firewall.h"

#include <gtest/gtest.h>

namespace corvane::objects::firewall {
namespace {

TEST(Firewall, LoggingTypeIsRegisteredUnderFirewall) {
  Register();
  Register();  // once per process, however often called
  EXPECT_EQ(TypeLogging().GetPackage(), "firewall");
  EXPECT_EQ(GetType("firewall", "logging"), &TypeLogging());
  EXPECT_NE(TypeLogging().GetID(), 0);
  EXPECT_FALSE(TypeLogging().Factory().has_value());
}

}  // namespace
}  // namespace corvane::objects::firewall
