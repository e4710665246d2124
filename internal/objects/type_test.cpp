/*
 * Tests the type registry, then the mode, VLAN-mode and constant helpers. Tests that register run
 * inside EXPECT_EXIT children and report through the exit status, so each one starts from an empty
 * registry. Tests that only make types or set factories run in the parent process.
 */
#include "internal/objects/type.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/objects/mode.h"
#include "internal/objects/objects.h"

namespace corvane::objects {
namespace {

class TypeTest : public ::testing::Test {
 protected:
  // Each death test re-runs the binary, so it starts with an empty registry.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// NewType takes this file's directory, internal/objects, so the package is objects.
TEST_F(TypeTest, PackageComesFromTheCallersDirectory) {
  Type& t = NewType("create-network-l2");
  EXPECT_EQ(t.GetPackage(), "objects");
  EXPECT_EQ(t.GetID(), 0) << "made, not registered";
  EXPECT_EQ(t.String(), "create-network-l2/objects");
  // An empty name, as a package marker has, leaves the string starting with the slash.
  EXPECT_EQ(NewTypeInPackage("", "qos").String(), "/qos");
  auto [pkg, fn] = GetCallingFunction();
  EXPECT_EQ(pkg, "objects");
  // gtest puts a test's code in a TestBody member, so the caller's function name contains it.
  EXPECT_NE(fn.find("TestBody"), std::string::npos) << fn;
}

TEST_F(TypeTest, IdsFollowRegistrationOrderAndMarkersKeepZero) {
  // Markers are only filed with RegisterPackage and keep ID 0. The counter runs across packages,
  // so c in qos gets 3 after a and b in usecase. The child cannot report EXPECT failures, so the
  // result goes out as the exit status.
  EXPECT_EXIT(
      {
        const Type& marker = NewTypeInPackage("", "usecase");
        const Type& a = NewTypeInPackage("create-network-l2", "usecase");
        const Type& b = NewTypeInPackage("get-fdb", "usecase");
        const Type& other_marker = NewTypeInPackage("", "qos");
        const Type& c = NewTypeInPackage("egress", "qos");
        RegisterPackage(marker);
        RegisterType(a);
        RegisterType(b);
        RegisterPackage(other_marker);
        RegisterType(c);
        bool ok = marker.GetID() == 0 && a.GetID() == 1 && b.GetID() == 2 && c.GetID() == 3 &&
                  GetType("usecase", "get-fdb") == &b && GetType("qos", "get-fdb") == nullptr &&
                  GetType("nope", "x") == nullptr;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TypeTest, DuplicatesStopTheProcess) {
  EXPECT_EXIT(
      {
        RegisterPackage(NewTypeInPackage("", "usecase"));
        RegisterType(NewTypeInPackage("create-network-l2", "usecase"));
        RegisterType(NewTypeInPackage("create-network-l2", "usecase"));
      },
      ::testing::ExitedWithCode(2), "type: Register called twice for name create-network-l2 in package usecase");
  // Each EXPECT_EXIT is its own child, so here the second RegisterPackage of qos is the first
  // duplicate.
  EXPECT_EXIT(
      {
        RegisterPackage(NewTypeInPackage("", "qos"));
        RegisterPackage(NewTypeInPackage("", "qos"));
      },
      ::testing::ExitedWithCode(2), "type: Register called twice for package qos");
  // The match is on part of the message: a type whose package has no registered marker is refused.
  EXPECT_EXIT(RegisterType(NewTypeInPackage("ovs", "never")), ::testing::ExitedWithCode(2), "unregistered package never");
}

TEST_F(TypeTest, FactorySlot) {
  Type& t = NewTypeInPackage("device", "interfaces");
  using F = std::function<int()>;
  // Before any RegisterFactory the slot is empty, so the any_cast gives nullptr.
  EXPECT_EQ(GetFactory<F>(t), nullptr);
  // RegisterFactory ignores its int, int template arguments; only the stored type F matters to
  // GetFactory.
  RegisterFactory<int, int>(t, F([] { return 1; }));
  RegisterFactory<int, int>(t, F([] { return 2; }));
  ASSERT_NE(GetFactory<F>(t), nullptr);
  EXPECT_EQ((*GetFactory<F>(t))(), 2) << "a later factory replaces the earlier";
}

TEST(ModeTest, NamesAndPermissions) {
  struct Case {
    uint8_t v;
    std::string name;
  };
  for (auto c : std::vector<Case>{{0, "disabled"}, {1, "agent"}, {2, "controller"}, {3, "agent-controller"},
                                  {255, "enabled"}, {4, ""}, {7, ""}}) {
    // Values 4 and 7 have no name and print as empty strings.
    EXPECT_EQ(Mode(c.v).String(), c.name) << int(c.v);
  }
  EXPECT_TRUE(Mode(3).IsPermitted(1));
  EXPECT_FALSE(Mode(1).IsPermitted(3));
  EXPECT_TRUE(Mode(0).IsPermitted(0));
  EXPECT_TRUE(kModeEnabled.IsPermitted(kModeAgentController));
  EXPECT_TRUE(Mode(2).Is(kModeController));
  EXPECT_EQ(VlanModeName(VlanMode::kNativeUntagged), "native-untagged");
  EXPECT_EQ(VlanModeName(static_cast<VlanMode>(3)), std::nullopt);
  EXPECT_EQ(VlanModeByName("trunk"), VlanMode::kTrunk);
  EXPECT_EQ(VlanModeByName("dot1q-tunnel"), std::nullopt);
}

TEST(ConstantsTest, JumboFrameAndQoSRates) {
  EXPECT_EQ(JumboFrame(true), 9698);
  EXPECT_EQ(JumboFrame(false), 16384);
  // Input above the cap comes back as 1000000000, while a smaller input such as 5 comes back
  // unchanged.
  EXPECT_EQ(GetDefaultQoSSchedulerMaxRatePriority0(1000000001), 1000000000u);
  EXPECT_EQ(GetDefaultQoSSchedulerMinRatePriority0(1000000001), 1000000000u);
  EXPECT_EQ(GetDefaultQoSSchedulerMaxRatePriority0(5), 5u);
  EXPECT_EQ(IPv4ZeroNet().String(), "0.0.0.0/0");
  EXPECT_EQ(IPv4ZeroNet().mask.size(), 4u);
}

}  // namespace
}  // namespace corvane::objects
