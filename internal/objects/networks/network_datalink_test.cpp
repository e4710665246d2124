// The datalink network in memory: where its ports go, its API message, and
// what it does (and refuses) without the parts a read-back would give it.
#include <gtest/gtest.h>

#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/fakes_test.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "networks/datalink.pb.h"

namespace corvane::objects::networks {
namespace {

namespace ifs = interfaces;
using common::utils::NewUint12;

// Parses dotted text and converts it with To4. The parse result is dereferenced without a check,
// so only valid addresses may be passed.
net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }

// Builds a datalink network with a fixed ID and MTU 1500, and an OvS switch tied to both its L2
// base and the datalink itself. The switch carries a VRF of index 1001. The SVI and VRRP pointers
// stay null until AddSVI runs.
struct Fixture {
  context::Context ctx = context::Context::Background();
  // External network ID. The message test sets it on the base network and it forms the uplink
  // patch's name.
  uuid::UUID ext = uuid::UUID::Parse("e0e0e0e0-0000-4000-8000-000000000001");
  std::shared_ptr<Datalink> dl = New<Datalink>(ctx, {WithID(uuid::UUID::Parse("d1d1d1d1-0000-4000-8000-000000000002")),
                                                     WithMTU(1500)});
  std::shared_ptr<switches::OvS> sw = switches::New<switches::OvS>(
      ctx, {switches::WithNetwork(dl->Base()), switches::WithOverlayNetwork(dl),
            switches::WithVrf(vrf::New<vrf::Entry>(ctx, {vrf::WithVrfID(1001)}))});
  std::shared_ptr<vrrp::Datalink> vr;
  std::shared_ptr<ifs::Internal> svi;

  // The SVI at 192.0.2.2/24 with a VRRP instance whose peers are `peers`.
  void AddSVI(std::vector<net::IP> peers) {
    vr = vrrp::New<vrrp::Datalink>(ctx, {vrrp::WithPriority(120), vrrp::WithMasterAddress(Ip("192.0.2.1"), net::IPMask::CIDRMask(24, 32)),
                                         vrrp::WithPeers(std::move(peers))});
    // The SVI is named after the switch. The datalink reaches it through the switch's SVI(), which
    // is how the first test finds it as dl->SVI(). It sits untagged on VLAN 100.
    svi = ifs::New<ifs::Internal>(
        ctx, {ifs::WithName(sw->GetName()), ifs::WithSwitch(sw), ifs::WithAddress({Ip("192.0.2.2"), net::IPMask::CIDRMask(24, 32)}),
              ifs::WithVlan(ifs::NewVlan(VlanMode::kNativeUntagged, {NewUint12(100)})), ifs::WithVrrp(vr)});
  }
  // Same template Datalink::Proto uses to find its uplink patch: "uplink-" plus the first six
  // characters of each ID, here "uplink-e0e0e0-d1d1d1".
  std::string Uplink() const {
    return common::utils::NameByTemplate("uplink-%.6s-%.6s", ext.String(), dl->NetworkID().String());
  }
};

// Internal ports named bvi- land in the datalink's own table, patches in the L2 part's. SVI, VRF
// and VRRP are all reached through the switch.
TEST(Datalink, PortsGoWhereTheyBelong) {
  Fixture f;
  f.AddSVI({});
  EXPECT_EQ(f.dl->SVI(), f.svi);  // the bridge's own port
  ASSERT_TRUE(f.dl->Vrf());
  EXPECT_EQ(f.dl->Vrf()->Index(), 1001u);
  EXPECT_EQ(f.dl->Vrrp(), f.vr);

  // An Internal kind goes to the BVI table through Datalink::AddInterface, not to the L2 part.
  auto bvi = ifs::New<ifs::Internal>(f.ctx, {ifs::WithName("bvi-000001"), ifs::WithNetwork(f.dl)});
  auto patch = ifs::New<ifs::Patch>(f.ctx, {ifs::WithName(f.Uplink()), ifs::WithNetwork(f.dl)});
  const auto bvis = f.dl->BVIInterfaces();
  ASSERT_EQ(bvis.size(), 1u);
  EXPECT_EQ(bvis.begin()->second, bvi);
  // Only the patch shows here; the BVI is held apart and the SVI hangs off the switch.
  const auto l2 = f.dl->GetInterfaces();
  ASSERT_EQ(l2.size(), 1u);
  EXPECT_EQ(l2.begin()->second, patch);
  EXPECT_TRUE(f.dl->GetUsedVlans().empty());  // filled by a read-back only
  EXPECT_TRUE(f.dl->AttachedVirtualNetworks().empty());  // the uplink patch leads to no overlay
}

TEST(Datalink, MessageListsTheSVIFirstAndLeavesItsOwnAddressOutOfThePeers) {
  Fixture f;
  f.AddSVI({Ip("192.0.2.3"), Ip("192.0.2.2"), net::IP(), Ip("192.0.2.4")});
  f.dl->Base()->SetExternalNetworkID(f.ext);
  // Trunk VLANs 100 and 7 on the uplink patch become two vlan entries in that order, each naming
  // the patch as device.
  auto up = ifs::New<ifs::Patch>(f.ctx, {ifs::WithName(f.Uplink()),
                                         ifs::WithVlan(ifs::NewVlan(VlanMode::kTrunk, {NewUint12(100), NewUint12(7)})),
                                         ifs::WithSwitch(f.sw), ifs::WithNetwork(f.dl)});
  // On the switch but named bvi-, so Proto leaves it out of the interface list.
  ifs::New<ifs::Internal>(f.ctx, {ifs::WithName("bvi-000001"), ifs::WithSwitch(f.sw), ifs::WithNetwork(f.dl)});

  auto m = std::dynamic_pointer_cast<::datalinkNetwork::DatalinkNet>(f.dl->Proto(f.ctx));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->summary().type(), ::common::Datalink);
  EXPECT_EQ(m->vrf_id(), 1001u);
  ASSERT_EQ(m->interface_size(), 2);  // the SVI and the patch, never a BVI
  // The SVI is added before walking the switch's interfaces, so it is always entry 0.
  EXPECT_EQ(m->interface(0).name(), f.sw->GetName());
  EXPECT_EQ(m->interface(1).name(), f.Uplink());
  ASSERT_EQ(m->vlan_size(), 2);
  EXPECT_EQ(m->vlan(0).vlan_id(), 100u);
  EXPECT_EQ(m->vlan(1).vlan_id(), 7u);
  EXPECT_EQ(m->vlan(1).device(), f.Uplink());
  EXPECT_EQ(m->external_uuid(), f.ext.String());
  EXPECT_EQ(std::vector<std::string>(m->peers().begin(), m->peers().end()),
            (std::vector<std::string>{"192.0.2.3", "192.0.2.4"}));
  EXPECT_EQ(m->master_address(), "192.0.2.1");
  EXPECT_EQ(m->uplink_priority(), 120u);
  // No virtual router is bound, since only Get binds one.
  EXPECT_FALSE(m->has_router_uuid());
  // No QoS egress was given, so the field keeps its empty default.
  EXPECT_EQ(m->qos_egress_uuid(), "");
}

// What it does without the parts a read-back gives it.
TEST(Datalink, WithoutItsParts) {
  Fixture f;
  const auto ctx = f.ctx;
  // No SVI: no MAC entry to add or remove, no VRRP instance to rewrite.
  EXPECT_NO_THROW(f.dl->CreateFDBEntry(ctx));
  EXPECT_NO_THROW(f.dl->DeleteFDBEntry(ctx));
  // Update returns early when there is no VRRP instance.
  EXPECT_NO_THROW(f.dl->Update(ctx));
  EXPECT_EQ(f.dl->Vrrp(), nullptr);

  // Each call must throw errors::Error with exactly this message. A call that returns normally
  // counts as a failure. Datalinks made without WithID print the nil UUID.
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"route without SVI", [&] { f.dl->AddRoute(ctx, net::ParseCIDR("198.51.100.0/24")->second); },
       "datalink network d1d1d1d1-0000-4000-8000-000000000002 has no SVI"},
      {"routes without VRF", [&] { New<Datalink>(ctx)->ShowRoutes(ctx); },
       "datalink network 00000000-0000-0000-0000-000000000000 has no vrf"},
      {"MTU without bridge", [&] { New<Datalink>(ctx)->UpdateMTU(ctx, 9000); },
       "ovs bridge not found for datalink network 00000000-0000-0000-0000-000000000000"},
      {"create without L2 part",
       [&] {
         auto bare = New<Datalink>(ctx);
         // With no L2 part, Create throws before handled(), so the message carries no "create
         // network:" prefix.
         bare->SetBase(nullptr);
         bare->Create(ctx, false);
       },
       "base network not exists"},
      {"delete without L2 part",
       [&] {
         auto bare = New<Datalink>(ctx);
         bare->SetBase(nullptr);
         // Under force, a missing L2 part is skipped silently; without force it fails with the
         // delete prefix.
         EXPECT_NO_THROW(bare->Delete(ctx, true));
         bare->Delete(ctx, false);
       },
       "delete network: base network not exists"},
      // The L2 part's own failure, inside the datalink's.
      {"create without bridge", [&] { New<Datalink>(ctx)->Create(ctx, false); },
       "create network: create network: network has no bridge"},
      {"delete without bridge", [&] { New<Datalink>(ctx)->Delete(ctx, false); },
       "delete network: delete network: network has no bridge"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const errors::Error& e) {
      // The case name tags a mismatch so the failing entry can be identified.
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::objects::networks
