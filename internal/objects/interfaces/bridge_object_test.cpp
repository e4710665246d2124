// The interface kinds and the mirrors on the bridge objects of the switches
// package (not the facade's bridge), against a real switch: ports go
// through the bridge object's port operations (its QoS columns included),
// the SVI takes the bridge's hardware address and VLAN, a patch pair joins
// two bridge objects, and a mirror row's bridge is read back as a bridge
// object.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/mirror/mirror.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/fakes_test.h"
#include "internal/objects/switches/switches.h"
#include "pkg/ethtool/netns_test.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::interfaces {
namespace {

namespace ovs = adapter::ovs;
using tests::harness::OvsHarness;

// A rate-limited network: the bridge object then gives every rate-limited
// port the network's egress policy.
class Network : public objects::Network, public objects::RateLimitObject {
 public:
  uuid::UUID id = uuid::UUID::New();
  // `QoSEgress` returns this pointer. The first test sets it to a created policy, then clears it
  // to make the bridge object refuse a port.
  std::shared_ptr<objects::QoS> egress;

  // These overrides return fixed or empty values. Of them, the tests vary only the egress policy.
  void AddInterface(std::shared_ptr<objects::Interface>) override {}
  void AddSwitch(std::shared_ptr<objects::Switch>) override {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  uuid::UUID ExternalNetworkID() const override { return {}; }
  std::shared_ptr<objects::Network> GetDatalink() const override { return nullptr; }
  std::string GetName() const override { return "net"; }
  uint16_t MTU() const override { return 1500; }
  uint16_t MinMTU() const override { return 1280; }
  uuid::UUID NetworkID() const override { return id; }
  ProtoMessage Proto(const context::Context&) const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return egress; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return nullptr; }
  std::shared_ptr<objects::Interface> SVI() const override { return nullptr; }
  std::string Type() const override { return "l2"; }
  std::string UnderlayType() const override { return "vlan"; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }
  // Each instance returns its own marker, whose type is "network".
  const objects::Object& RateLimited() const override { return marker_; }

 private:
  struct Marker : objects::Object {
    std::string Type() const override { return "network"; }
  } marker_;
};

// Each test calls `Start` first. `Start` skips the test when the harness cannot run a switch, and
// it sets up the getters that read-back depends on.
class BridgeObjectTest : public ::testing::Test {
 protected:
  // With `kernel_links`, the test runs in a fresh network namespace with loopback up. A namespace
  // reported broken fails the test, while one that merely cannot be made skips it.
  void Start(bool kernel_links) {
    if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    // Registered before any bridge is built with a `TestPipeline` in `Bridge`.
    switches::testing::TestPipeline::Register();
    if (kernel_links) {
      netns_ = std::make_unique<testing::NetnsScope>();
      if (netns_->broken()) FAIL() << netns_->reason();
      if (!netns_->ok()) GTEST_SKIP() << netns_->reason();
      ASSERT_TRUE(testing::Sh("ip link set lo up"));
    }
    OvsHarness::Options o;
    o.kernel_links = kernel_links;
    ovs_ = std::make_unique<OvsHarness>(o);
    // The database and running directories come from the harness, and the netdev datapath setting
    // follows `kernel_links`.
    ovs::New(ctx_, {ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                    ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                    ovs::WithSnapshotDirectory(ovs_->Dir()), ovs::WithNetdevDatapathForTests(kernel_links),
                    ovs::WithLogger(log::Disabled())});
    // The joins the engine makes at start-up.
    SetQoSGetters(
        [](const Ctx& ctx, const uuid::UUID& id) -> std::shared_ptr<objects::QoS> {
          return qos::Get<qos::Egress>(ctx, {qos::WithID(id)});
        },
        [](const Ctx& ctx, const uuid::UUID& id) -> std::shared_ptr<objects::QoS> {
          return qos::Get<qos::Ingress>(ctx, {qos::WithID(id)});
        });
    // Reading a mirror back resolves its bridge ID through this getter. The second test relies on
    // that when it casts the result to `switches::OvS`.
    mirror::SetBridgeGetter([](const Ctx& ctx, const std::string& id) -> std::shared_ptr<objects::Switch> {
      return switches::GetByIDString(ctx, id);
    });
  }
  // `Del` errors are swallowed so that teardown still finishes after a skipped `Start`, where the
  // harness was never made. The harness is released before the namespace scope, the reverse of the
  // order in which they were made.
  void TearDown() override {
    try {
      ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
    ovs_.reset();
    netns_.reset();
  }
  // The firewall directory and the test pipeline are appended after the caller's options, so every
  // bridge gets both.
  std::shared_ptr<switches::OvS> Bridge(std::vector<switches::Option> options) {
    options.push_back(switches::WithFirewallDirectory(ovs_->Dir()));
    options.push_back(switches::WithPipeline(
        std::make_shared<switches::testing::TestPipeline>(switches::testing::TestPipeline::Row())));
    return switches::New<switches::OvS>(ctx_, options);
  }
  std::string Vsctl(const std::vector<std::string>& args) { return ovs_->Vsctl(args); }
  // A missing port gives empty output, so the comparison with the name plus a newline is false.
  bool PortExists(const std::string& name) {
    return ovs_->TryVsctl({"--bare", "--columns=name", "find", "Port", "name=" + name}).out == name + "\n";
  }

  std::unique_ptr<testing::NetnsScope> netns_;
  std::unique_ptr<OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(BridgeObjectTest, PortsOfARateLimitedNetworkGoThroughTheBridgeObject) {
  Start(true);
  auto net = std::make_shared<Network>();
  // The maximum rate of 100000000 is the value later read back as the tap policy's CIR.
  auto egress = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(100000000), qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, 100000000)});
  egress->Create(ctx_, false);
  net->egress = egress;
  // Giving the bridge this network makes its ports rate-limited, so each one gets the network's
  // egress policy.
  auto br = Bridge({switches::WithNetwork(net), switches::WithDPDK()});
  const std::string name = br->GetName();

  // The SVI: an internal port named like the bridge.
  auto svi = New<Internal>(ctx_, {WithName(name), WithVlan(NewVlan(VlanMode::kAccess, {common::utils::NewUint12(7)}))});
  br->AddInterface(svi);
  br->Create(ctx_, false);
  // `vsctl` prints a string value in quotes and ends its output with a newline.
  const std::string hw = Vsctl({"get", "Bridge", name, "other_config:hwaddr"});
  ASSERT_FALSE(svi->Attrs().HardwareAddr.empty());
  EXPECT_EQ(hw, "\"" + svi->Attrs().HardwareAddr.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "tag"}), "7\n");

  // An internal port: the bridge object fills the network's policy in.
  auto port = New<Internal>(ctx_, {WithSwitch(br), WithVlan(NewVlan(VlanMode::kAccess, {common::utils::NewUint12(12)}))});
  port->Create(ctx_, false);
  const std::string pname = port->GetName();
  EXPECT_EQ(Vsctl({"get", "Port", pname, "tag"}), "12\n");
  // The port sets no policy of its own, yet its qos column holds the network's egress QoS.
  EXPECT_EQ(Vsctl({"get", "Port", pname, "qos"}), egress->QoSID().String() + "\n");
  EXPECT_EQ(Vsctl({"iface-to-br", pname}), name + "\n");
  // The switch's ifindex of the port is read back with the row.
  ovs::Interface row;
  row.SetName(pname);
  // Polls up to 100 times at 20 ms, about two seconds, until the switch has filled in a positive
  // ifindex.
  for (int i = 0; i < 100; ++i) {
    ovs::GetInterface(ctx_, row);
    if (row.GetIfindex() && *row.GetIfindex() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(row.GetIfindex());
  // The switch's ifindex must equal the kernel link's index of the same name.
  EXPECT_EQ(*row.GetIfindex(), netlink::LinkByName(pname).index);

  // A tap: its QoS read back through the QoS objects carries the rates.
  auto tap = NewTapWithName(ctx_, "tap-bo0", {WithSwitch(br)});
  tap->Create(ctx_, false);
  // `Attach` follows `Create`. Only then is the qos column checked.
  tap->Attach(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Port", "tap-bo0", "qos"}), egress->QoSID().String() + "\n");
  auto read = GetTapByName(ctx_, "tap-bo0");
  ASSERT_TRUE(read->QoSEgress());
  EXPECT_EQ(read->QoSEgress()->QoSID(), egress->QoSID());
  EXPECT_EQ(read->QoSEgress()->CIR(), 100000000u);

  // A network without its policy: the bridge object refuses the port and
  // the kind reports the create as failed.
  net->egress = nullptr;
  auto bare = Bridge({switches::WithName(name), switches::WithNetwork(net), switches::WithDPDK()});
  auto refused = New<Internal>(ctx_, {WithSwitch(bare)});
  try {
    refused->Create(ctx_, false);
    ADD_FAILURE() << "created without a policy";
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("egress QoS is not configured for rate-limited network net"), std::string::npos)
        << e.Message();
  }
  // The refused create leaves no Port row behind.
  EXPECT_FALSE(PortExists(refused->GetName()));

  // The tap is detached before it is deleted. Afterwards both ports must be gone from the
  // database.
  tap->Detach(ctx_);
  tap->Delete(ctx_, false);
  port->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(pname));
  EXPECT_FALSE(PortExists("tap-bo0"));
}

TEST_F(BridgeObjectTest, PatchPairAndMirrorOnBridgeObjects) {
  // No kernel links: patch ports and mirrors need only database rows.
  Start(false);
  auto a = Bridge({});
  auto b = Bridge({});
  a->Create(ctx_, false);
  b->Create(ctx_, false);
  // `substr(4)` drops the first four characters of each bridge name, giving "downlink-<a>-<b>".
  // `PatchSwapName` derives the other end's name from it.
  const std::string down_name = "downlink-" + a->GetName().substr(4) + "-" + b->GetName().substr(4);
  const std::string up_name = PatchSwapName(down_name);
  auto down = New<Patch>(ctx_, {WithName(down_name), WithSwitch(a)});
  // Only the up end names its peer. Creating it alone puts both ends on their bridges and points
  // its peer option at the down end.
  auto up = New<Patch>(ctx_, {WithName(up_name), WithSwitch(b), WithPeer(down)});
  up->Create(ctx_, false);
  EXPECT_EQ(Vsctl({"iface-to-br", up_name}), b->GetName() + "\n");
  EXPECT_EQ(Vsctl({"iface-to-br", down_name}), a->GetName() + "\n");
  EXPECT_EQ(Vsctl({"get", "Interface", up_name, "options:peer"}), down_name + "\n");

  // A mirror on a bridge object; read back, its bridge is one again.
  const auto id = uuid::UUID::New();
  auto m = mirror::NewSpan(ctx_, {mirror::WithID(id), mirror::WithName("bo-m"), mirror::WithBridge(a)});
  m->Create(ctx_, false);
  // The mirrors column holds exactly the mirror's UUID, so the row takes the ID that was given.
  EXPECT_EQ(Vsctl({"get", "Bridge", a->GetName(), "mirrors"}), "[" + id.String() + "]\n");
  auto read = mirror::GetSpanByID(ctx_, id);
  // The getter from `Start` makes the read-back bridge a `switches::OvS` with the same ID and name
  // as `a`.
  auto bridge = std::dynamic_pointer_cast<switches::OvS>(read->Bridge());
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->SwitchID(), a->SwitchID());
  EXPECT_EQ(bridge->GetName(), a->GetName());
  // Deleting the read-back mirror empties the bridge's mirrors column.
  read->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Bridge", a->GetName(), "mirrors"}), "[]\n");

  // Deleting one end of the patch removes both ports.
  up->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(up_name));
  EXPECT_FALSE(PortExists(down_name));

  // Nothing here owns what owns it: dropped, all four are freed.
  std::vector<std::weak_ptr<void>> built{a, b, down, up};
  a.reset();
  b.reset();
  down.reset();
  up.reset();
  read.reset();
  bridge.reset();
  m.reset();
  for (size_t i = 0; i < built.size(); ++i) EXPECT_TRUE(built[i].expired()) << "object " << i;
}

}  // namespace
}  // namespace corvane::objects::interfaces
