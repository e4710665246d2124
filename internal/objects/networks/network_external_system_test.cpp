// The external network against a real ovsdb-server and ovs-vswitchd on real
// links, with a veth end as its uplink device: created, an L2 network hung
// off it on VLANs 10 and 20 that its uplink trunks, read back every way,
// its MTU range rewritten, deleted.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/external_uplink.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/uplink_fixture_test.h"
#include "internal/objects/switches/switches.h"
#include "networks/external.pb.h"

namespace corvane::objects::networks {
namespace {

namespace pipelines = usecase::networks::pipelines;

const uuid::UUID kExt = uuid::UUID::Parse("e0e0e0e0-0000-4000-8000-000000000001");
const uuid::UUID kNet = uuid::UUID::Parse("a1a1a1a1-0000-4000-8000-000000000002");
const uuid::UUID kOther = uuid::UUID::Parse("a2a2a2a2-0000-4000-8000-000000000003");

class ExternalTest : public testing::UplinkNetworkTest {
 protected:
  void SetUp() override {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    OwnSysfs();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sh("ip link add ext0 type veth peer name ext0p && ip link set ext0p up && echo ok"), "ok\n");
  }
  // The external network as its create use case builds it: the uplink
  // device given to the bridge only, trunking no VLAN yet.
  std::shared_ptr<External> MakeExternal() {
    egress_ = MakeEgressQoS();
    auto ext = New<External>(ctx_, {WithID(kExt), WithMTU(1500), WithMinMTU(68), WithQoSEgress(egress_)});
    auto sw = MakeBridge(ext, pipelines::NewExternal());
    interfaces::New<interfaces::Device>(
        ctx_, {interfaces::WithName("ext0"), interfaces::WithSwitch(sw),
               interfaces::WithVlan(interfaces::NewVlan(VlanMode::kTrunk, {}))});
    ext->Create(ctx_, false);
    return ext;
  }
  void MakeL2(const uuid::UUID& id, std::initializer_list<uint16_t> vids) {
    auto l2 = New<L2>(ctx_, {WithID(id), WithMTU(1500), WithQoSEgress(egress_)});
    AddUplinkPatch(MakeBridge(l2, pipelines::NewExternal()), kExt, id, Vids(vids));
    l2->Create(ctx_, false);
  }
  static std::vector<uint16_t> Plain(const std::vector<Uint12>& vids) {
    std::vector<uint16_t> out;
    for (const auto& v : vids) out.push_back(v.Uint16());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<qos::Egress> egress_;
};

TEST_F(ExternalTest, OnAVethUplinkCreatedReadBackEveryWayAndDeleted) {
  MakeExternal();
  const std::string br = BridgeName(kExt);
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:type"}), "external\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "external\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"1500\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:min_mtu"}), "\"68\"\n");
  EXPECT_EQ(Vsctl({"list-ports", br}), "ext0\n");
  EXPECT_EQ(Vsctl({"get", "Port", "ext0", "external_ids:type"}), "device\n");
  EXPECT_NE(Sh("ip -o link show ext0").find(",UP"), std::string::npos);

  // An L2 network on VLANs 10 and 20, and another on 10; the uplink trunks
  // both VLANs, as the L2 create use case has it do.
  MakeL2(kNet, {10, 20});
  MakeL2(kOther, {10});
  {
    auto ext = GetNetworkByID<External>(ctx_, kExt);
    auto uplink = AsExternalUplink(ext->GetUplink());
    uplink->AddVids(Vids({10, 20}));
    uplink->UpdateVlans(ctx_);
  }
  EXPECT_EQ(Vsctl({"get", "Port", "ext0", "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", "ext0", "vlan_mode"}), "trunk\n");

  std::weak_ptr<Network> gone;
  std::vector<std::weak_ptr<void>> parts;  // its bridge and ports
  {
    auto ext = Get<External>(ctx_, {WithID(kExt)});
    ASSERT_TRUE(ext);
    gone = ext;
    EXPECT_EQ(ext->MTU(), 1500);
    EXPECT_EQ(ext->MinMTU(), 68);
    auto uplink = ext->GetUplink();
    ASSERT_TRUE(uplink);
    EXPECT_EQ(uplink->GetName(), "ext0");
    EXPECT_EQ(uplink->Type(), "device");
    EXPECT_EQ(Plain(AsExternalUplink(uplink)->GetVlan().VIDs()), (std::vector<uint16_t>{10, 20}));
    EXPECT_EQ(Plain(ext->GetL2NetworkVlans(kNet)), (std::vector<uint16_t>{10, 20}));
    EXPECT_EQ(Plain(ext->GetL2NetworkVlans(kOther)), (std::vector<uint16_t>{10}));
    EXPECT_TRUE(ext->GetL2NetworkVlans(uuid::UUID::New()).empty());
    EXPECT_EQ(Plain(ext->GetUsedVlans()), (std::vector<uint16_t>{10, 10, 20}));
    // The uplink and both downlink patches, in both tables.
    EXPECT_EQ(ext->GetInterfaces().size(), 3u);
    EXPECT_EQ(ext->Attrs().Switch->GetInterfaces().size(), 3u);
    parts.push_back(ext->Attrs().Switch);
    for (const auto& [id, port] : ext->Attrs().Switch->GetInterfaces()) parts.push_back(port);
    try {
      AsExternalUplink(GetInterfaceByType<interfaces::Patch>(*ext));
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), "uplink interface does not implement ExternalUplink interface");
    }

    auto msg = std::dynamic_pointer_cast<::external::ExternalNet>(ext->Proto(ctx_));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->summary().network_uuid(), kExt.String());
    EXPECT_EQ(msg->summary().type(), ::common::External);
    EXPECT_FALSE(msg->summary().dpdk()) << "a test-datapath bridge without dpdk-init";
    EXPECT_EQ(msg->bridge().name(), br);
    std::multiset<std::string> names;
    for (const auto& i : msg->interface()) names.insert(i.name());
    EXPECT_EQ(names, (std::multiset<std::string>{"ext0", DownlinkName(kExt, kNet), DownlinkName(kExt, kOther)}));
    ASSERT_EQ(msg->vlan_vnet_rel().rel_size(), 2);
    for (const auto& rel : msg->vlan_vnet_rel().rel()) {
      const auto want = rel.network_uuid() == kNet.String() ? std::vector<uint32_t>{10, 20} : std::vector<uint32_t>{10};
      EXPECT_EQ(std::vector<uint32_t>(rel.vlans().begin(), rel.vlans().end()), want) << rel.network_uuid();
    }
    EXPECT_EQ(msg->vlan_vnet_rel().datalinks_size(), 0);
    EXPECT_EQ(msg->qos_egress_uuid(), egress_->QoSID().String());
    EXPECT_EQ(msg->mtu(), 1500u);
    EXPECT_EQ(msg->min_mtu(), 68u);
  }
  // Neither its bridge nor its uplink and patches keep a network alive,
  // nor do its bridge and ports keep each other.
  EXPECT_TRUE(gone.expired());
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(parts[i].expired()) << "part " << i;

  auto resolved = ResolveNetworkByID(ctx_, kExt);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "external");
  ASSERT_EQ(List<External>(ctx_).size(), 1u);
  EXPECT_EQ(ListAll(ctx_).size(), 3u);  // the external network and its two L2 networks
  EXPECT_EQ(GetNetworkByID<L2>(ctx_, kNet)->ExternalNetworkID(), kExt);

  // The MTU range: both keys rewritten, the others kept.
  {
    auto ext = GetNetworkByID<External>(ctx_, kExt);
    ext->UpdateMTURange(ctx_, 9000, 1280);
    EXPECT_EQ(ext->MTU(), 9000);
    EXPECT_EQ(ext->MinMTU(), 1280);
  }
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:min_mtu"}), "\"1280\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:network"}), "\"" + kExt.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "external\n");
  Eventually([&] { return GetNetworkByID<External>(ctx_, kExt)->MinMTU() == 1280; });

  // The hanging networks go first (forced, as a rollback would), then the
  // external network without force: the uplink is taken down and off the
  // bridge, and the bridge goes.
  GetNetworkByID<L2>(ctx_, kNet)->Delete(ctx_, true);
  GetNetworkByID<L2>(ctx_, kOther)->Delete(ctx_, true);
  GetNetworkByID<External>(ctx_, kExt)->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(Vsctl({"--if-exists", "get", "Interface", "ext0", "name"}), "");
  EXPECT_EQ(Sh("ip -o link show ext0").find(",UP"), std::string::npos);
  EXPECT_EQ(ResolveNetworkByID(ctx_, kExt), nullptr);
  EXPECT_TRUE(ListAll(ctx_).empty());
}

TEST_F(ExternalTest, ReadBackNeedsBothMTUKeys) {
  MakeExternal();
  const std::string br = BridgeName(kExt);
  Vsctl({"remove", "Bridge", br, "external_ids", "min_mtu"});
  auto ext = New<External>(ctx_, {WithID(kExt)});
  Eventually([&] {
    try {
      ext->Get(ctx_);
    } catch (const errors::Error& e) {
      return e.Message() == "get network: ovs bridge not found";
    }
    return false;
  });
  // A port of no kind of ours is neither read nor kept.
  Vsctl({"set", "Bridge", br, "external_ids:min_mtu=\"68\""});
  Vsctl({"add-port", br, "stray0", "--", "set", "Interface", "stray0", "type=internal", "--", "set", "Port",
         "stray0", "external_ids:type=internal"});
  Eventually([&] {
    auto read = Get<External>(ctx_, {WithID(kExt)});
    return read && read->MinMTU() == 68;
  });
  EXPECT_EQ(Get<External>(ctx_, {WithID(kExt)})->GetInterfaces().size(), 1u);
}

// Without force the first failing step stops the delete and the bridge
// stays; with force every step runs and the bridge goes.
TEST_F(ExternalTest, DeleteOfAnUplinkThatIsGone) {
  auto ext = MakeExternal();
  ASSERT_EQ(Sh("ip link del ext0 && echo ok"), "ok\n");
  EXPECT_THROW(ext->Delete(ctx_, false), DeleteError);
  EXPECT_EQ(Vsctl({"list-br"}), BridgeName(kExt) + "\n");
  ext->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), "");
}

// A bond of two veth ends as the uplink: read back as the uplink with its
// members, its VLANs changed through ExternalUplink, and deleted with the
// network (disabled, its port removed) without force.
TEST_F(ExternalTest, OnABondUplink) {
  ASSERT_EQ(Sh("ip link add ext1 type veth peer name ext1p && ip link set ext1p up && echo ok"), "ok\n");
  namespace itf = interfaces;
  egress_ = MakeEgressQoS();
  auto ext = New<External>(ctx_, {WithID(kExt), WithMTU(1500), WithMinMTU(68), WithQoSEgress(egress_)});
  auto sw = MakeBridge(ext, pipelines::NewExternal());
  const auto bond_id = uuid::UUID::New();
  const auto bond_name = itf::NewBondName(bond_id);
  itf::New<itf::Bond>(ctx_, {itf::WithID(bond_id), itf::WithSwitch(sw),
                             itf::WithBondDevices({itf::New<itf::Device>(ctx_, {itf::WithName("ext0")}),
                                                   itf::New<itf::Device>(ctx_, {itf::WithName("ext1")})}),
                             itf::WithVlan(itf::NewVlan(VlanMode::kTrunk, {}))});
  ext->Create(ctx_, false);
  const std::string br = BridgeName(kExt);
  EXPECT_EQ(Vsctl({"list-ports", br}), bond_name + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", bond_name, "external_ids:type"}), "bond\n");
  EXPECT_NE(Sh("ip -o link show ext1").find(",UP"), std::string::npos);

  {
    auto read = GetNetworkByID<External>(ctx_, kExt);
    auto uplink = read->GetUplink();
    ASSERT_TRUE(uplink);
    EXPECT_EQ(uplink->Type(), "bond");
    EXPECT_EQ(uplink->GetName(), bond_name);
    auto bond = std::dynamic_pointer_cast<itf::Bond>(uplink);
    ASSERT_TRUE(bond);
    EXPECT_EQ(bond->GetDevices().size(), 2u);
    auto as_uplink = AsExternalUplink(uplink);
    as_uplink->AddVids(Vids({30}));
    as_uplink->UpdateVlans(ctx_);
    auto msg = std::dynamic_pointer_cast<::external::ExternalNet>(read->Proto(ctx_));
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->interface_size(), 1);
    EXPECT_EQ(msg->interface(0).name(), bond_name);
  }
  EXPECT_EQ(Vsctl({"get", "Port", bond_name, "trunks"}), "[30]\n");

  GetNetworkByID<External>(ctx_, kExt)->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(Vsctl({"--if-exists", "get", "Port", bond_name, "name"}), "");
  EXPECT_EQ(Sh("ip -o link show ext1").find(",UP"), std::string::npos);
}

}  // namespace
}  // namespace corvane::objects::networks
