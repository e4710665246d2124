// The storage network against a real ovsdb-server and ovs-vswitchd on real
// links: created with its patch pair and a storage port, read back every
// way (the storage port among its interfaces, ports of other names left
// out), deleted with force.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/interface_seams.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/uplink_fixture_test.h"
#include "internal/objects/switches/switches.h"
#include "networks/storage.pb.h"

namespace corvane::objects::networks {
namespace {

namespace pipelines = usecase::networks::pipelines;

const uuid::UUID kExt = uuid::UUID::Parse("e0e0e0e0-0000-4000-8000-000000000001");
const uuid::UUID kNet = uuid::UUID::Parse("5757c0c0-0000-4000-8000-000000000002");

class StorageReadBackTest : public testing::UplinkNetworkTest {
 protected:
  void SetUp() override {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    MakeExternalBridge(kExt);
  }
  // The storage network as its create use case builds it, with one storage
  // port as the storage interface use case adds it.
  void MakeStorage(const std::string& port) {
    egress_ = MakeEgressQoS();
    auto storage = New<Storage>(ctx_, {WithID(kNet), WithMTU(1500), WithQoSEgress(egress_)});
    auto sw = MakeBridge(storage->Base(), pipelines::NewStorage(), {switches::WithOverlayNetwork(storage)});
    AddUplinkPatch(sw, kExt, kNet, Vids({30}));
    storage->Create(ctx_, false);
    namespace itf = interfaces;
    auto internal = itf::New<itf::Internal>(
        ctx_, {itf::WithName(port), itf::WithSwitch(sw), itf::WithNetwork(storage), itf::WithMTU(1500)});
    internal->Create(ctx_, false);
  }
  std::shared_ptr<qos::Egress> egress_;
};

TEST_F(StorageReadBackTest, CreatedReadBackEveryWayAndDeleted) {
  const std::string port = "storage-5a7b9c";
  MakeStorage(port);
  const std::string br = BridgeName(kNet), ext_br = BridgeName(kExt);
  const std::string up = UplinkName(kExt, kNet);
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "storage\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "datapath_type"}), "netdev\n");
  EXPECT_EQ(Vsctl({"get", "Interface", port, "type"}), "internal\n");
  // Ports that are not storage ports: a name one character too long or too
  // short, and one of the right shape whose interface cannot be read.
  for (const std::string other : {"storage-5a7b9cd", "storage-5a7b9"}) {
    Vsctl({"add-port", br, other, "--", "set", "Interface", other, "type=internal"});
  }
  Vsctl({"add-port", br, "storage-gone00", "--", "set", "Interface", "storage-gone00", "type=patch",
         "options:peer=nothing"});
  Eventually([&] { return Sh("ip link show storage-5a7b9cd >/dev/null 2>&1 && echo up") == "up\n"; });

  auto storage = Get<Storage>(ctx_, {WithID(kNet)});
  Eventually([&] {
    storage = Get<Storage>(ctx_, {WithID(kNet)});
    return storage != nullptr;
  });
  EXPECT_EQ(storage->GetName(), "vnet-5757");
  EXPECT_EQ(storage->MTU(), 1500);
  EXPECT_EQ(storage->ExternalNetworkID(), kExt);
  ASSERT_EQ(storage->StorageInterfaces().size(), 1u);
  EXPECT_EQ(storage->StorageInterfaces().begin()->second->GetName(), port);
  auto sw = GetSwitchByType<switches::OvS>(*storage);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->OverlayNetwork(), storage);
  // The uplink patch is the L2 part's; the storage port is not.
  ASSERT_EQ(storage->GetInterfaces().size(), 1u);
  EXPECT_EQ(storage->GetInterfaces().begin()->second->GetName(), up);

  auto msg = std::dynamic_pointer_cast<::storage::StorageNet>(storage->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), kNet.String());
  EXPECT_EQ(msg->summary().name(), "vnet-5757");
  EXPECT_EQ(msg->summary().type(), ::common::Storage);
  EXPECT_FALSE(msg->summary().dpdk()) << "a test-datapath bridge without dpdk-init";
  EXPECT_EQ(msg->external_uuid(), kExt.String());
  EXPECT_EQ(msg->bridge().name(), br);
  std::set<std::string> names;
  for (const auto& i : msg->interface()) names.insert(i.name());
  EXPECT_EQ(names, (std::set<std::string>{up, port}));
  ASSERT_EQ(msg->vlan_size(), 1);
  EXPECT_EQ(msg->vlan(0).vlan_id(), 30u);
  EXPECT_EQ(msg->vlan(0).device(), up);
  EXPECT_EQ(msg->qos_egress_uuid(), egress_->QoSID().String());
  EXPECT_EQ(msg->mtu(), 1500u);
  EXPECT_EQ(msg->vrf_id(), 0u);

  // The MTU change reaches the storage port through the seam the engine
  // fills in at start.
  UseInterfaceObjects();
  storage->UpdateMTU(ctx_, 9000);
  EXPECT_EQ(Vsctl({"get", "Interface", port, "mtu_request"}), "9000\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(storage->MTU(), 9000);

  // Its bridge is an L2 network's too.
  auto as_l2 = Get<L2>(ctx_, {WithID(kNet)});
  ASSERT_TRUE(as_l2);
  EXPECT_EQ(as_l2->Type(), "l2");
  EXPECT_EQ(GetNetworkByID<Storage>(ctx_, kNet)->NetworkID(), kNet);
  auto resolved = ResolveNetworkByID(ctx_, kNet);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "storage");
  ASSERT_EQ(List<Storage>(ctx_).size(), 1u);
  EXPECT_TRUE(List<L2>(ctx_).empty());

  // Neither its bridge nor its ports keep a network alive.
  std::weak_ptr<Network> gone = storage;
  storage.reset();
  EXPECT_TRUE(gone.expired());
  // Forced delete: the storage port, the bridge and the patch pair go.
  GetNetworkByID<Storage>(ctx_, kNet)->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), ext_br + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_br}), "");
  EXPECT_EQ(Vsctl({"--if-exists", "get", "Interface", port, "name"}), "");
  Eventually([&] { return Sh("ip link show " + port + " >/dev/null 2>&1 || echo gone") == "gone\n"; });
  EXPECT_EQ(ResolveNetworkByID(ctx_, kNet), nullptr);
}

TEST_F(StorageReadBackTest, WithoutItsL2PartNothingReads) {
  MakeStorage("storage-000001");
  Vsctl({"del-port", BridgeName(kNet), UplinkName(kExt, kNet)});
  auto storage = New<Storage>(ctx_, {WithID(kNet)});
  Eventually([&] {
    try {
      storage->Get(ctx_);
    } catch (const errors::Error& e) {
      return e.Message() == "get network: base network with ID " + kNet.String() + " not found";
    }
    return false;
  });
  EXPECT_EQ(Get<Storage>(ctx_, {WithID(kNet)}), nullptr);
}

}  // namespace
}  // namespace corvane::objects::networks
