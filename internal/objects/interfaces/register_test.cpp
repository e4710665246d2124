// Registration in its own process: the registry is process-wide.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface.h"

namespace corvane::objects::interfaces {
namespace {

TEST(Register, FixedOrderAndFactories) {
  // Register fills the process-wide registry; every check below reads it back through GetType and
  // GetFactory.
  Register();
  // The order of this list is the order the registry assigns IDs in, so it must match the
  // registration order.
  const std::vector<const objects::Type*> kinds{&DeviceType(), &BondType(),    &VethType(),
                                                &InternalType(), &VxlanType(), &TapType(),
                                                &LibvirtType(),  &PatchType(), &ErspanType()};
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i]->GetPackage(), "interfaces");
    EXPECT_EQ(GetType("interfaces", kinds[i]->GetName()), kinds[i]);
    if (i > 0) {
      // Each kind's ID is exactly one above the previous kind's ID.
      EXPECT_EQ(kinds[i]->GetID(), kinds[i - 1]->GetID() + 1) << kinds[i]->GetName();
    }
    // Every kind except libvirt carries a factory.
    EXPECT_EQ(kinds[i]->Factory().has_value(), kinds[i] != &LibvirtType()) << kinds[i]->GetName();
  }
  using F = objects::Factory<Interface, Interface>;
  auto* internal = GetFactory<F>(InternalType());
  ASSERT_NE(internal, nullptr);
  // Called with an empty option list, the internal factory builds an object whose Type is
  // "internal".
  EXPECT_EQ((*internal)(context::Context::Background(), {})->Type(), "internal");
  // The tap factory exists, but the same empty call gives null.
  EXPECT_EQ((*GetFactory<F>(TapType()))(context::Context::Background(), {}), nullptr);
}

}  // namespace
}  // namespace corvane::objects::interfaces
