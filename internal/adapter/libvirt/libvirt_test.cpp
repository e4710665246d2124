/*
 * Tests the NIC model table, the error texts and their wrapping, and the behaviour of an empty
 * client slot.
 */
#include "internal/adapter/libvirt/libvirt.h"

#include <gtest/gtest.h>

namespace corvane::adapter::libvirt {
namespace {

TEST(LibvirtModelTest, NameTable) {
  struct Case {
    std::string name;
    uint8_t code;
    bool multiqueue, driver;
  } cases[] = {
      {"virtio", 24, true, true},         {"virtio-transitional", 26, false, false},
      {"virtio-non-transitional", 25, false, false},
      {"e1000", 1, false, false},         {"vmxnet3", 27, false, false},
      {"ne2k_pci", 20, false, false},     {"hypervisor-default", 0, false, false},
      {"VIRTIO", 0, false, false},        {"", 0, false, false},
  };
  // Each case checks that the multiqueue and driver flags follow code 24 alone and that Xml exists
  // exactly for nonzero codes; "VIRTIO" shows that lookup is case-sensitive.
  for (const auto& c : cases) {
    Model m = ModelFromString(c.name);
    EXPECT_EQ(m.Code(), c.code) << c.name;
    EXPECT_EQ(m.SupportMultiQueue(), c.multiqueue) << c.name;
    EXPECT_EQ(m.Driver().has_value(), c.driver) << c.name;
    EXPECT_EQ(m.IsUnknown(), c.code == 0) << c.name;
    EXPECT_EQ(m.Xml().has_value(), c.code != 0) << c.name;
  }
  EXPECT_EQ(Model(24).Xml()->String(), "<model type=\"virtio\"/>");
  EXPECT_EQ(Model(24).Driver()->String(), "<driver name=\"vhost\"/>");
  // Code 19 has an empty name and 28 is past the table; both print as "", unlike 18.
  EXPECT_EQ(Model(19).String(), "");
  EXPECT_EQ(Model(28).String(), "");
  EXPECT_EQ(Model(18).String(), "igb");
  EXPECT_EQ(String(LinkState::kUp), "up");
  // Any value other than kUp, here an out-of-range 2, prints as "down".
  EXPECT_EQ(String(static_cast<LinkState>(2)), "down");
}

TEST(LibvirtErrorsTest, TextsAndChains) {
  using namespace errors;
  EXPECT_EQ(ErrDomainNotFound().Message(), "domain not found");
  EXPECT_EQ(ErrClientNotInitialized().Message(), "client not initialized");
  EXPECT_EQ(ErrVCPUNotFound().Message(), "VCPU not found");
  EXPECT_TRUE(corvane::errors::Is(ErrInterfaceNotFound(), ErrNotFound()));
  EXPECT_TRUE(corvane::errors::Is(ErrClientAlreadyExists(), ErrAlreadyExists()));
  // Both wrap ErrNotFound, yet neither is the other.
  EXPECT_FALSE(corvane::errors::Is(ErrDomainNotFound(), ErrInterfaceNotFound()));
  EXPECT_FALSE(ErrDomainNotFound().HasFrames());
}

TEST(LibvirtSlotTest, EmptySlotRefusesResolution) {
  auto ctx = context::Context::Background();
  // Empties the slot first, so the test does not depend on a client installed elsewhere.
  SetClient(nullptr);
  try {
    NewDomain(uuid::UUID::New()).Resolve(ctx);
    FAIL();
  } catch (const corvane::errors::Error& e) {
    EXPECT_TRUE(corvane::errors::Is(e, errors::ErrClientNotInitialized()));
  }
  EXPECT_THROW(FindDomains(ctx, nullptr), corvane::errors::Error);
  DomainRef r;
  EXPECT_FALSE(r.HasID());
  EXPECT_FALSE(r.HasName());
  // An empty name still counts as set, since HasName tests presence, not content.
  r.SetName("");
  EXPECT_TRUE(r.HasName());
}

}  // namespace
}  // namespace corvane::adapter::libvirt
