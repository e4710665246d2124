// The management network's refusals, its port, its routes without a port
// and its API view, without touching the system.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/fakes_test.h"
#include "internal/objects/networks/network.h"
#include "networks/mgmt.pb.h"

namespace corvane::objects::networks {
namespace {

namespace ifs = interfaces;
// One background context serves every test here, since none of them touches the system.
const context::Context kCtx = context::Context::Background();
// The network's generated name comes from this ID: ProtoOfANetworkWithoutGateway expects
// "vnet-abcd" for it.
const uuid::UUID kID = uuid::UUID::Parse("abcdef12-0000-4000-8000-000000000003");

// The failure's text, and whether it is a typed failure of the frame.
struct Outcome {
  std::string text;
  bool typed = false;
};
// Catch clauses are tried in order, so the two typed failures are matched before the general
// errors::Error handler. A call that throws nothing yields "no error", which no expected failure
// text equals.
template <typename Fn>
Outcome Attempt(Fn&& fn) {
  try {
    fn();
  } catch (const CreateError& e) {
    return {e.Message(), true};
  } catch (const DeleteError& e) {
    return {e.Message(), true};
  } catch (const errors::Error& e) {
    return {e.Message(), false};
  }
  return {"no error", false};
}

// The name "mgmt0" goes first, and the caller's options, such as a VLAN, follow it.
std::shared_ptr<ifs::Internal> Port(std::vector<ifs::Option> options = {}) {
  options.insert(options.begin(), ifs::WithName("mgmt0"));
  return ifs::New<ifs::Internal>(kCtx, options);
}

// Each case leaves out one prerequisite. Create reports it as a plain error, while delete wraps it
// with "delete network: " as a typed failure, whether forced or not.
TEST(MgmtObject, CreateAndDeleteRefuseWhatIsMissing) {
  struct Case {
    const char* what;
    bool virtualization, base, port;
    std::string create;  // a plain error
    std::string remove;  // a delete failure, forced or not
  } cases[] = {
      {"no virtualization", false, true, true, "virtualization not enabled", "delete network: virtualization not enabled"},
      {"no base", true, false, true, "base network not exists", ""},
      {"no port", true, true, false, "MGMT interface not exists", "delete network: MGMT interface not exists"},
  };
  for (const auto& c : cases) {
    auto mgmt = New<Mgmt>(kCtx, {WithID(kID), WithVirtualization(c.virtualization)});
    if (c.port) mgmt->AddInterface(Port());
    // Clearing the base makes create report "base network not exists".
    if (!c.base) mgmt->SetBase(nullptr);
    auto created = Attempt([&] { mgmt->Create(kCtx, false); });
    EXPECT_EQ(created.text, c.create) << c.what;
    EXPECT_FALSE(created.typed) << c.what;
    // An empty remove text skips the delete checks for that case, as for the missing base.
    if (c.remove.empty()) continue;
    for (bool force : {false, true}) {
      auto removed = Attempt([&] { mgmt->Delete(kCtx, force); });
      EXPECT_EQ(removed.text, c.remove) << c.what << " force " << force;
      EXPECT_TRUE(removed.typed) << c.what;
    }
  }
}

// An internal port becomes the management port and is kept out of GetInterfaces. Any other port,
// like the trail interface here, stays in that table.
TEST(MgmtObject, AnInternalPortIsTheManagementPort) {
  auto mgmt = New<Mgmt>(kCtx, {WithID(kID)});
  EXPECT_FALSE(mgmt->GetMgmtInterface());
  EXPECT_FALSE(mgmt->GetVlanId());
  auto other = std::make_shared<testing::TrailInterface>("uplink-x", nullptr);
  mgmt->AddInterface(other);
  auto port = Port();
  mgmt->AddInterface(port);
  EXPECT_EQ(mgmt->GetMgmtInterface(), port);
  const auto table = mgmt->GetInterfaces();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second, other);
  EXPECT_FALSE(mgmt->GetVlanId());  // a port without VLANs

  // The management port now carries a trunk listing 30 before 20. GetVlanId returns 30, the first
  // one listed, not the smallest.
  mgmt->AddInterface(Port({ifs::WithVlan(ifs::NewVlan(
      VlanMode::kTrunk, {common::utils::NewUint12(30), common::utils::NewUint12(20)}))}));
  ASSERT_TRUE(mgmt->GetVlanId());
  EXPECT_EQ(mgmt->GetVlanId()->Uint16(), 30);
}

// Each route call wraps the failure of the call below it in its own prefix. For example,
// DeleteRoute goes through GetRoute, then ListRoutes, then "no MGMT interface". UpdateMTU fails on
// the missing OvS bridge instead.
TEST(MgmtObject, RoutesNeedThePort) {
  auto mgmt = New<Mgmt>(kCtx, {WithID(kID)});
  const std::string none = "network " + kID.String() + " has no MGMT interface";
  EXPECT_EQ(Attempt([&] { mgmt->ListRoutes(); }).text, none);
  const auto prefix = net::ParseCIDR("198.51.100.0/24")->second;
  EXPECT_EQ(Attempt([&] { mgmt->GetRoute(prefix); }).text, "failed to list routes for mgmt0: " + none);
  EXPECT_EQ(Attempt([&] { mgmt->DeleteRoute(prefix); }).text,
            "failed to get route to 198.51.100.0/24: failed to list routes for mgmt0: " + none);
  EXPECT_EQ(Attempt([&] { mgmt->UpdateDefaultGateway(*net::ParseIP("10.0.0.1"), std::nullopt); }).text,
            "failed to get default route: failed to list routes for mgmt0: " + none);
  EXPECT_EQ(Attempt([&] { mgmt->UpdateMTU(kCtx, 1400); }).text, "ovs bridge not found for mgmt network " + kID.String());
}

TEST(MgmtObject, ProtoOfANetworkWithoutGateway) {
  auto mgmt = New<Mgmt>(kCtx, {WithID(kID), WithMTU(1500), WithVirtualization(true)});
  // The name is generated on demand, so without this call the summary would carry no "vnet-abcd".
  mgmt->Base()->GenName();
  auto msg = std::dynamic_pointer_cast<::mgmt::MgmtNet>(mgmt->Proto(kCtx));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), kID.String());
  EXPECT_EQ(msg->summary().name(), "vnet-abcd");
  EXPECT_EQ(msg->summary().type(), ::common::Mgmt);
  // With no gateway set, the address prints as "<nil>" and the metric stays 0.
  EXPECT_EQ(msg->gateway(), "<nil>");
  EXPECT_EQ(msg->metric(), 0u);
  EXPECT_EQ(msg->external_uuid(), "");
  EXPECT_EQ(msg->vlan_size(), 0);
  EXPECT_FALSE(msg->is_dhcp());
  EXPECT_TRUE(msg->virtualization());
  EXPECT_EQ(msg->mtu(), 1500u);
}

}  // namespace
}  // namespace corvane::objects::networks
