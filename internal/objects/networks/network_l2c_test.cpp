// Which port names are a network's uplink patch.
#include <gtest/gtest.h>

#include "internal/objects/networks/patch_names.h"

namespace corvane::objects::networks {
namespace {

TEST(PatchNames, UplinkOf) {
  const auto upper = uuid::UUID::Parse("c2c2c2c2-0000-4000-8000-000000000002");
  struct Case {
    std::string name;
    bool uplink;
  } cases[] = {
      {"uplink-d1d1d1-c2c2c2", true},
      {"uplink-x-c2c2c2", true},
      {"uplink-A_9-c2c2c2-anything", true},  // only the start must match
      {"uplink-d1d1d1-c2c2c3", false},
      {"uplink--c2c2c2", false},        // no word character between
      {"uplink-d1.d1-c2c2c2", false},   // "." is no word character
      {"uplink-a-b-c2c2c2", false},     // "-" ends the run
      {"uplink-c2c2c2", false},
      {"downlink-d1d1d1-c2c2c2", false},
      {"xuplink-d1d1d1-c2c2c2", false},
      {"uplink-d1d1d1-c2c2c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUplinkOf(c.name, upper), c.uplink) << c.name;
}

}  // namespace
}  // namespace corvane::objects::networks
