// The uplink of an external network as the use cases see it: a device or a
// bond, and nothing else.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/external_uplink.h"

namespace corvane::objects::networks {
namespace {

namespace itf = interfaces;

// Checks that a device and a bond each convert to an external uplink that points back at the same
// interface and writes its own VLAN changes into the Port row named after it. A patch, an internal
// interface and a null pointer are each refused with the same error.
TEST(ExternalUplinkTest, DevicesAndBondsAreUplinksWithTheirOwnVlans) {
  const auto ctx = context::Context::Background();
  const std::vector<std::shared_ptr<objects::Interface>> uplinks{
      itf::New<itf::Device>(ctx, {itf::WithName("nic0")}),
      itf::New<itf::Bond>(ctx, {itf::WithID(uuid::UUID::New())}),
  };
  for (const auto& iface : uplinks) {
    auto uplink = AsExternalUplink(iface);
    // Streaming the type names which interface of the loop failed.
    ASSERT_TRUE(uplink) << iface->Type();
    EXPECT_EQ(uplink->Uplink(), iface);
    // The trunk VIDs go from {5} to {5, 7} after the add, then to {7} after the delete, which is
    // the trunk list asserted below.
    uplink->SetVlan(itf::NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(5)}));
    uplink->AddVids({common::utils::NewUint12(7)});
    uplink->DelVids({common::utils::NewUint12(5)});
    // The object's own VLANs changed: its Port row carries them.
    const auto trunks = uplink->OvsPort().GetTrunks();
    ASSERT_TRUE(trunks) << iface->Type();
    EXPECT_EQ(*trunks, (std::vector<int64_t>{7})) << iface->Type();
    EXPECT_EQ(uplink->GetVlan().Mode(), VlanMode::kTrunk);
    EXPECT_EQ(uplink->OvsPort().GetName(), iface->GetName());
  }
  const std::vector<std::shared_ptr<objects::Interface>> others{
      itf::New<itf::Patch>(ctx, {itf::WithName("downlink-a-b")}), itf::New<itf::Internal>(ctx), nullptr};
  for (const auto& iface : others) {
    try {
      AsExternalUplink(iface);
      // Reached only when the conversion returns instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), "uplink interface does not implement ExternalUplink interface");
    }
  }
}

}  // namespace
}  // namespace corvane::objects::networks
