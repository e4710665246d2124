// The L2 network against a real ovsdb-server and ovs-vswitchd: created with
// its patch pair to an external bridge, read back every way, refused when
// its bridge is not an L2 network's, deleted with force.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/objects/networks/interface_seams.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/uplink_fixture_test.h"
#include "internal/objects/switches/switches.h"
#include "networks/l2.pb.h"

namespace corvane::objects::networks {
namespace {

namespace pipelines = usecase::networks::pipelines;

const uuid::UUID kExt = uuid::UUID::Parse("e0e0e0e0-0000-4000-8000-000000000001");
const uuid::UUID kNet = uuid::UUID::Parse("a1a1a1a1-0000-4000-8000-000000000002");

class L2ReadBackTest : public testing::UplinkNetworkTest {
 protected:
  void SetUp() override {
    Start();
    MakeExternalBridge(kExt);
  }
  void MakeL2(const uuid::UUID& id, std::initializer_list<uint16_t> vids) {
    auto l2 = New<L2>(ctx_, {WithID(id), WithMTU(1400)});
    auto sw = MakeBridge(l2, pipelines::NewExternal());
    AddUplinkPatch(sw, kExt, id, Vids(vids));
    l2->Create(ctx_, false);
  }
  // The read-back's failure text, or "" when it reads.
  std::string ReadBackError(const uuid::UUID& id) {
    try {
      New<L2>(ctx_, {WithID(id)})->Get(ctx_);
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "";
  }
};

TEST_F(L2ReadBackTest, CreatedReadBackEveryWayAndDeleted) {
  MakeL2(kNet, {10, 20});
  const std::string br = BridgeName(kNet), ext_br = BridgeName(kExt);
  const std::string up = UplinkName(kExt, kNet), down = DownlinkName(kExt, kNet);
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "l2\n");
  EXPECT_EQ(Vsctl({"list-ports", br}), up + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_br}), down + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", up, "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", down, "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Interface", up, "options:peer"}), down + "\n");

  std::weak_ptr<Network> gone;
  // The objects of the read-back: its bridge, the patch end on it, the peer
  // end and the peer's bridge.
  std::vector<std::weak_ptr<void>> parts;
  {
    auto l2 = Get<L2>(ctx_, {WithID(kNet)});
    ASSERT_TRUE(l2);
    gone = l2;
    EXPECT_EQ(l2->GetName(), "vnet-a1a1");
    EXPECT_EQ(l2->MTU(), 1400);
    EXPECT_EQ(l2->ExternalNetworkID(), kExt);
    auto patch = GetInterfaceByType<interfaces::Patch>(*l2);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->GetName(), up);
    ASSERT_TRUE(patch->Peer());
    EXPECT_EQ(patch->Peer()->GetName(), down);
    ASSERT_TRUE(patch->Peer()->Attrs().Switch);
    EXPECT_EQ(patch->Peer()->Attrs().Switch->GetName(), ext_br);
    parts = {l2->Attrs().Switch, patch, patch->Peer(), patch->Peer()->Attrs().Switch.lock()};

    auto msg = std::dynamic_pointer_cast<::l2::L2Net>(l2->Proto(ctx_));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->summary().network_uuid(), kNet.String());
    EXPECT_EQ(msg->summary().name(), "vnet-a1a1");
    EXPECT_EQ(msg->summary().type(), ::common::L2);
    EXPECT_FALSE(msg->summary().dpdk());
    EXPECT_EQ(msg->external_uuid(), kExt.String());
    EXPECT_EQ(msg->bridge().name(), br);
    ASSERT_EQ(msg->interface_size(), 1);
    EXPECT_EQ(msg->interface(0).name(), up);
    ASSERT_EQ(msg->vlan_size(), 2);
    EXPECT_EQ(msg->vlan(0).vlan_id(), 10u);
    EXPECT_EQ(msg->vlan(1).vlan_id(), 20u);
    EXPECT_EQ(msg->vlan(1).device(), up);
    EXPECT_EQ(msg->mtu(), 1400u);
  }
  // Neither its bridge nor its ports keep a network alive, nor do its
  // bridge and ports keep each other.
  EXPECT_TRUE(gone.expired());
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(parts[i].expired()) << "part " << i;

  EXPECT_EQ(GetNetworkByID<L2>(ctx_, kNet)->ExternalNetworkID(), kExt);
  auto resolved = ResolveNetworkByID(ctx_, kNet);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "l2");
  auto listed = List<L2>(ctx_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->NetworkID(), kNet);
  bool in_all = false;
  for (const auto& n : ListAll(ctx_)) in_all = in_all || (n->NetworkID() == kNet && n->Type() == "l2");
  EXPECT_TRUE(in_all);

  // A forced delete of the network read back takes its patch pair along.
  GetNetworkByID<L2>(ctx_, kNet)->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), ext_br + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_br}), "");
  EXPECT_EQ(ResolveNetworkByID(ctx_, kNet), nullptr);
  EXPECT_TRUE(List<L2>(ctx_).empty());
}

// What makes a bridge not an L2 network's, one change at a time on a
// network that reads back.
TEST_F(L2ReadBackTest, ReadBackRefusesWhatIsNotAnL2Network) {
  MakeL2(kNet, {10});
  const std::string br = BridgeName(kNet), ext_br = BridgeName(kExt);
  const std::string up = UplinkName(kExt, kNet);
  const std::string name = "vnet-a1a1";
  struct Case {
    std::string what;
    std::vector<std::vector<std::string>> change, undo;
    std::string error;  // "" reads back
  } cases[] = {
      {"mtu missing",
       {{"remove", "Bridge", br, "external_ids", "mtu"}},
       {{"set", "Bridge", br, "external_ids:mtu=\"1400\""}},
       "get network: ovs bridge not found"},
      {"mtu out of range",
       {{"set", "Bridge", br, "external_ids:mtu=\"65536\""}},
       {{"set", "Bridge", br, "external_ids:mtu=\"1400\""}},
       "get network: ovs bridge not found"},
      {"another type",
       {{"set", "Bridge", br, "external_ids:type=l2c"}},
       {{"set", "Bridge", br, "external_ids:type=l2"}},
       "get network: ovs bridge not found for l2 network " + name},
      {"no uplink port",
       {{"del-port", br, up}},
       {{"add-port", br, up, "trunks=10", "--", "set", "Interface", up, "type=patch",
         "options:peer=" + DownlinkName(kExt, kNet)}},
       "get network: ovs patch not found for l2 network " + name},
      {"external bridge without its network",
       {{"remove", "Bridge", ext_br, "external_ids", "network"}},
       {{"set", "Bridge", ext_br, "external_ids:network=\"" + kExt.String() + "\""}},
       "bridge does not contain network information"},
      {"external bridge with a network that is no id",
       {{"set", "Bridge", ext_br, "external_ids:network=nothing"}},
       {{"set", "Bridge", ext_br, "external_ids:network=\"" + kExt.String() + "\""}},
       "get network: "},
      // A peer bridge of another kind names no external network.
      {"peer bridge not external",
       {{"set", "Bridge", ext_br, "external_ids:type=l2"}},
       {{"set", "Bridge", ext_br, "external_ids:type=external"}},
       ""},
  };
  ASSERT_EQ(ReadBackError(kNet), "");
  for (const auto& c : cases) {
    for (const auto& cmd : c.change) Vsctl(cmd);
    // The engine's cache catches up with ovs-vsctl's change.
    if (c.error.empty()) {
      Eventually([&] {
        auto l2 = Get<L2>(ctx_, {WithID(kNet)});
        return l2 && l2->ExternalNetworkID().IsNil();
      });
    } else {
      Eventually([&] { return ReadBackError(kNet).starts_with(c.error); });
      EXPECT_EQ(Get<L2>(ctx_, {WithID(kNet)}), nullptr) << c.what;
    }
    for (const auto& cmd : c.undo) Vsctl(cmd);
    Eventually([&] { return ReadBackError(kNet).empty(); });
  }
}

// Of two ports that lead up, the first in the bridge's port list is the
// uplink.
TEST_F(L2ReadBackTest, FirstUplinkPortInRowOrder) {
  MakeL2(kNet, {10});
  const std::string br = BridgeName(kNet);
  const auto other = uuid::UUID::Parse("e1e1e1e1-0000-4000-8000-000000000003");
  MakeExternalBridge(other);
  const std::string second = UplinkName(other, kNet);
  Vsctl({"add-port", br, second, "trunks=30", "--", "set", "Interface", second, "type=patch",
         "options:peer=" + DownlinkName(other, kNet)});
  Vsctl({"add-port", BridgeName(other), DownlinkName(other, kNet), "trunks=30", "--", "set", "Interface",
         DownlinkName(other, kNet), "type=patch", "options:peer=" + second});
  std::vector<std::string> order;
  Eventually([&] {
    adapter::ovs::Bridge row;
    row.SetName(br);
    order.clear();
    for (const auto& p : adapter::ovs::ListPorts(ctx_, row)) order.push_back(p.GetName());
    return order.size() == 2;
  });
  auto l2 = Get<L2>(ctx_, {WithID(kNet)});
  ASSERT_TRUE(l2);
  const auto first = order[0] == second ? other : kExt;
  EXPECT_EQ(l2->ExternalNetworkID(), first);
  EXPECT_EQ(GetInterfaceByType<interfaces::Patch>(*l2)->GetName(), order[0]);
}

// The VM interfaces on an L2 network's bridge, through the seams the engine
// fills in at start: listed by the read-back and in the API message, and
// given the network's new MTU.
class L2VMInterfacesTest : public testing::UplinkNetworkTest {};

TEST_F(L2VMInterfacesTest, ListedAndGivenTheNetworksMTU) {
  Start(true);
  if (IsSkipped() || HasFatalFailure()) return;
  UseInterfaceObjects();
  MakeExternalBridge(kExt);
  auto l2 = New<L2>(ctx_, {WithID(kNet), WithMTU(1500), WithQoSEgress(MakeEgressQoS())});
  auto sw = MakeBridge(l2, pipelines::NewExternal());
  AddUplinkPatch(sw, kExt, kNet, Vids({10}));
  l2->Create(ctx_, false);
  const auto vm_id = uuid::UUID::New();
  const auto vm_name = interfaces::NewLibvirtName(vm_id);
  {
    auto tap = interfaces::NewTapWithName(ctx_, vm_name, {interfaces::WithSwitch(sw)});
    interfaces::NewLibvirt(ctx_, tap, vm_id)->Create(ctx_, false);
  }
  EXPECT_EQ(Vsctl({"get", "Port", vm_name, "external_ids:type"}), "libvirt\n");

  auto read = Get<L2>(ctx_, {WithID(kNet)});
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->VMInterfaces());
  ASSERT_EQ(read->VMInterfaces()->size(), 1u);
  EXPECT_EQ(read->VMInterfaces()->begin()->first, vm_id);
  auto msg = std::dynamic_pointer_cast<::l2::L2Net>(read->Proto(ctx_));
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->vm_interface_size(), 1);

  read->UpdateMTU(ctx_, 9000);
  EXPECT_EQ(Vsctl({"get", "Interface", vm_name, "mtu_request"}), "9000\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", BridgeName(kNet), "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(read->MTU(), 9000);
}

}  // namespace
}  // namespace corvane::objects::networks
