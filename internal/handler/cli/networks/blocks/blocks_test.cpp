#include "internal/handler/cli/networks/blocks/blocks.h"

#include <gtest/gtest.h>

#include "internal/objects/networks/allocation.h"

namespace corvane::handler::cli::networks::blocks {
namespace {

// The printers take the remote VTEP out of a VXLAN port's name the way the
// engine reads it back: one rule for the name, on both sides.
TEST(PortNames, VxlanRemoteIsWhatTheEngineReadsBack) {
  for (const std::string name : {"vxlan-9c4fe0-172.16.3.4", "vxlan-abcdef-fd00::12"}) {
    auto ip = objects::networks::VtepFromPortName(name);
    ASSERT_TRUE(ip.has_value()) << name;
    EXPECT_EQ(VxlanRemote(name), ip->String()) << name;
  }
  // Too short to hold an address: no remote, and no failure.
  EXPECT_EQ(VxlanRemote("vxlan-x"), "");
  EXPECT_FALSE(objects::networks::VtepFromPortName("vxlan-x").has_value());
  EXPECT_EQ(BviName("9c4fe0e5-66ba-40d3-bda2-01233d157a56"), "bvi-9c4fe0");
  EXPECT_EQ(WithoutPrefixLength("10.1.0.5/24"), "10.1.0.5");
  EXPECT_EQ(WithoutPrefixLength("10.1.0.5"), "10.1.0.5");
}

}  // namespace
}  // namespace corvane::handler::cli::networks::blocks
