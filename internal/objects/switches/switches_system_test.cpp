// The bridge object against a real ovsdb-server and ovs-vswitchd: a
// network's bridge created with its SVI, VRF, QoS and slow-path meter, read
// back, given a port, and deleted with its rule file; reads that must fail;
// and, on a switch without the dummy datapath, the port's QoS seen in tc.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/fakes_test.h"
#include "internal/objects/testing_test.h"
#include "internal/objects/vrf/vrf.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::switches {
namespace {

namespace fs = std::filesystem;
namespace ovs = adapter::ovs;
using testing::FakeInterface;
using testing::RateLimitedInterface;
using testing::RateLimitedNetwork;
using tests::harness::RunCommand;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    testing::TestPipeline::Register();
  }
  void Start(tests::harness::OvsHarness::Options options = {}, bool netdev = false) {
    ovs_ = std::make_unique<tests::harness::OvsHarness>(options);
    client_ = std::make_unique<objects::testing::FacadeClient>(*ovs_, netdev);
  }
  void TearDown() override { client_.reset(); }

  // A rate-limited network with both policies stored.
  std::shared_ptr<RateLimitedNetwork> Network(uint64_t rate = 1000000000ull) {
    auto net = std::make_shared<RateLimitedNetwork>();
    auto egress = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(rate), qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, rate)});
    egress->Create(ctx_, false);
    auto ingress = qos::New<qos::Ingress>(ctx_, {qos::WithQoS(2000000, 300000)});
    ingress->Create(ctx_, false);
    net->egress = egress;
    net->ingress = ingress;
    return net;
  }
  std::shared_ptr<OvS> Bridge(const std::shared_ptr<RateLimitedNetwork>& net, std::vector<Option> more = {}) {
    std::vector<Option> options{WithNetwork(net), WithPipeline(std::make_shared<testing::TestPipeline>(testing::TestPipeline::Row())),
                                WithFirewallDirectory(ovs_->Dir())};
    options.insert(options.end(), more.begin(), more.end());
    return New<OvS>(ctx_, options);
  }
  // A column of a row as the database holds it, through ovsdb-client
  // (ovs-vsctl does not know the added columns).
  std::string Select(const std::string& table, const std::string& where_column, const std::string& value,
                     const std::string& column) {
    return ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                              "[\"Open_vSwitch\",{\"op\":\"select\",\"table\":\"" + table + "\",\"where\":[[\"" +
                                  where_column + "\",\"==\"," + value + "]],\"columns\":[\"" + column + "\"]}]"});
  }
  std::string Vsctl(const std::vector<std::string>& args) { return ovs_->Vsctl(args); }

  context::Context ctx_ = context::Context::Background();
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<objects::testing::FacadeClient> client_;
};

TEST_F(BridgeTest, CreateGetAndDeleteRoundTrip) {
  Start();
  auto net = Network();
  auto v = vrf::New<vrf::OvS>(ctx_);
  v->Generate(ctx_);
  v->Create(ctx_, false);
  auto slow = meter::NewMeter({meter::WithMeterID(0xfffffffd), meter::WithPktps(),
                               meter::WithBand(meter::NewBand({meter::WithRate(1000)}))});
  auto sw = Bridge(net, {WithVrf(v), WithMeter(slow)});
  const std::string name = sw->GetName();
  auto svi = std::make_shared<FakeInterface>(name, "internal");
  sw->AddInterface(svi);
  sw->Create(ctx_, false);

  // Rows.
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:network"}), "\"" + net->id.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "protocols"}), "[OpenFlow15]\n");
  const std::string hw = Vsctl({"get", "Bridge", name, "other_config:hwaddr"});
  EXPECT_EQ(hw, "\"" + svi->hwaddr.String() + "\"\n");
  const std::string refs = Select("Bridge", "name", "\"" + name + "\"", "vrf");
  EXPECT_NE(refs.find(v->VrfID().String()), std::string::npos) << refs;
  EXPECT_NE(Select("Bridge", "name", "\"" + name + "\"", "qos").find(net->egress->QoSID().String()), std::string::npos);
  EXPECT_NE(Select("Vrf", "table_id", "1001", "_uuid").find(v->VrfID().String()), std::string::npos);
  EXPECT_EQ(Vsctl({"get", "Interface", name, "type"}), "internal\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "_uuid"}), bytes::Flip(svi->InterfaceID()).String() + "\n");
  EXPECT_EQ(Vsctl({"get", "QoS", net->egress->QoSID().String(), "type"}), "linux-htb\n");
  auto meters = RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "dump-meters", name}, ovs_->Env());
  EXPECT_NE(meters.out.find("meter=slowpath pktps"), std::string::npos) << meters.out << meters.err;
  EXPECT_NE(meters.out.find("type=drop rate=1000"), std::string::npos) << meters.out;

  // Read back by name.
  auto got = Get<OvS>(ctx_, {WithName(name), WithFirewallDirectory(ovs_->Dir())});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->SwitchID(), sw->SwitchID());
  ASSERT_TRUE(got->Vrf());
  EXPECT_EQ(got->Vrf()->VrfID(), v->VrfID());
  EXPECT_EQ(got->Vrf()->Index(), 1001u);
  ASSERT_TRUE(got->QoSEgress());
  EXPECT_EQ(got->QoSEgress()->CIR(), 1000000000ull);
  ASSERT_TRUE(got->QoSIngress());
  EXPECT_EQ(got->QoSIngress()->CIR(), 2000000u);
  EXPECT_FALSE(got->IsDPDK());
  EXPECT_TRUE(got->Pipeline());
  EXPECT_EQ(got->GetExternalIDs().at("network"), net->id.String());
  EXPECT_EQ(GetByIDString(ctx_, sw->SwitchID().String())->GetName(), name);
  EXPECT_THROW(GetByIDString(ctx_, "not-a-uuid"), errors::Error);
  try {
    GetByID(ctx_, uuid::UUID::New());
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "sw not found");
  }
  try {
    New<OvS>(ctx_, {WithName("ovs-nosuch")})->Get(ctx_);
    ADD_FAILURE() << "no error";
  } catch (const GetSwitchError& e) {
    EXPECT_STREQ(e.what(), "get switch: not found");
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
  }
  got->GetSlowPathMeter(ctx_);
  ASSERT_TRUE(got->SlowPathMeter());
  EXPECT_TRUE(got->SlowPathMeter()->Flags().Pktps());
  ASSERT_EQ(got->SlowPathMeter()->Band().size(), 1u);
  EXPECT_EQ(got->SlowPathMeter()->Band()[0]->Rate(), 1000u);

  // A rate-limited port takes the bridge's policies.
  auto tap = std::make_shared<RateLimitedInterface>("tapq1", "tap");
  got->Attach(ctx_, tap, false);
  EXPECT_EQ(Vsctl({"get", "Port", "tapq1", "qos"}), net->egress->QoSID().String() + "\n");
  EXPECT_EQ(Vsctl({"get", "Interface", "tapq1", "ingress_policing_rate"}), "2000\n");
  EXPECT_EQ(Vsctl({"get", "Interface", "tapq1", "ingress_policing_burst"}), "300\n");
  got->Detach(ctx_, tap);
  EXPECT_NE(ovs_->TryVsctl({"get", "Port", "tapq1", "name"}).status, 0);

  // Delete: bridge, snapshot and rule file go; the VRF row stays, without
  // this bridge among its users.
  const std::string rules = got->FirewallStorage();
  std::ofstream(rules) << "x";
  got->Delete(ctx_, false);
  EXPECT_EQ(ovs_->TryVsctl({"br-exists", name}).status, 2);
  EXPECT_FALSE(fs::exists(rules));
  EXPECT_FALSE(fs::exists(ovs_->Dir() + "/" + name + ".ofp"));
  EXPECT_EQ(std::dynamic_pointer_cast<vrf::OvS>(got->Vrf())->Users(), 0u);
  EXPECT_NE(Select("Vrf", "table_id", "1001", "_uuid").find(v->VrfID().String()), std::string::npos);
  // Gone: refused without force, nothing to do with it.
  auto again = Bridge(net);
  EXPECT_THROW(again->Delete(ctx_, false), DeleteSwitchError);
  again->Delete(ctx_, true);
}

TEST_F(BridgeTest, ReadFailsOnAQoSThatCannotBeRead) {
  Start();
  auto net = Network();
  auto sw = Bridge(net);
  sw->Create(ctx_, false);
  ASSERT_TRUE(Get<OvS>(ctx_, {WithName(sw->GetName())}));

  // The bridge names a policy whose row is the other form's: not readable
  // as an egress policy. The bridge must not come back without it.
  auto twin = qos::New<qos::Egress>(ctx_, {qos::WithDPDK(), qos::WithMaxRate(1000)});
  twin->Create(ctx_, false);
  ovs::Bridge row;
  row.SetName(sw->GetName());
  ovs::GetBridge(ctx_, row);
  row.SetQOS(bytes::Flip(twin->QoSID()).String());
  ovs::SetBridge(ctx_, row);
  EXPECT_FALSE(Get<OvS>(ctx_, {WithName(sw->GetName())}));
  try {
    New<OvS>(ctx_, {WithName(sw->GetName())})->Get(ctx_);
    ADD_FAILURE() << "no error";
  } catch (const GetSwitchError& e) {
    EXPECT_EQ(std::string(e.what()), "get switch: get qos: not found");
  }

  // Likewise an ingress policy with a rate that does not parse.
  row.SetQOS(net->egress->QoSID().String());
  ovs::SetBridge(ctx_, row);
  ASSERT_TRUE(Get<OvS>(ctx_, {WithName(sw->GetName())}));
  Vsctl({"--no-wait", "list", "Bridge"});
  ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                     "[\"Open_vSwitch\",{\"op\":\"update\",\"table\":\"QoS_Ingress\",\"where\":[[\"_uuid\",\"==\",[\"uuid\",\"" +
                         net->ingress->QoSID().String() + "\"]]],\"row\":{\"other_config\":[\"map\",[[\"cir\",\"fast\"]]]}}]"});
  EXPECT_FALSE(Get<OvS>(ctx_, {WithName(sw->GetName())}));
}

TEST_F(BridgeTest, NameCollisionOfTwoNetworksIsRefused) {
  Start();
  auto first = Network();
  auto sw = Bridge(first);
  sw->Create(ctx_, false);
  auto second = std::make_shared<RateLimitedNetwork>();
  second->id = uuid::UUID::New();
  auto bytes_of = second->id.bytes();
  for (int i = 0; i < 3; ++i) bytes_of[i] = first->id.bytes()[i];
  second->id.bytes() = bytes_of;
  second->egress = first->egress;
  auto other = Bridge(second);
  ASSERT_EQ(other->GetName(), sw->GetName());
  try {
    other->Create(ctx_, true);
    ADD_FAILURE() << "no error";
  } catch (const CreateSwitchError& e) {
    EXPECT_NE(std::string(e.what()).find(first->id.String()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(second->id.String()), std::string::npos) << e.what();
  }
  // The owner's own may-exist create still goes through.
  Bridge(first)->Create(ctx_, true);
}

// A "netdev" bridge is a DPDK bridge; with the client's test datapath every
// bridge is "netdev", and only a switch with dpdk-init=true makes one DPDK.
TEST_F(BridgeTest, NetdevBridgeCountsAsDPDKByTheSwitchsSetting) {
  struct Case {
    bool test_datapath;
    const char* dpdk_init;  // nullptr: the key is not set
    bool want;
  } cases[] = {
      {false, nullptr, true}, {false, "false", true}, {true, nullptr, false},
      {true, "false", false}, {true, "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "test datapath " << c.test_datapath << ", dpdk-init "
                                      << (c.dpdk_init ? c.dpdk_init : "unset"));
    client_.reset();
    if (!ovs_) {
      Start({}, c.test_datapath);
    } else {
      // Cleared before the client's cache is filled.
      Vsctl({"remove", "Open_vSwitch", ".", "other_config", "dpdk-init"});
      client_ = std::make_unique<objects::testing::FacadeClient>(*ovs_, c.test_datapath);
    }
    auto sw = Bridge(Network());
    if (!c.test_datapath) sw->EnableDPDK();
    sw->Create(ctx_, false);
    EXPECT_EQ(Vsctl({"get", "Bridge", sw->GetName(), "datapath_type"}), "netdev\n");
    if (c.dpdk_init) {
      Vsctl({"set", "Open_vSwitch", ".", std::string("other_config:dpdk-init=\"") + c.dpdk_init + "\""});
      // The client reads the switch's root row from its cache.
      for (int i = 0; i < 100 && ovs::IsDPDK(ctx_) != (std::string(c.dpdk_init) == "true"); ++i) usleep(20000);
    }
    auto read = Get<OvS>(ctx_, {WithName(sw->GetName())});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->IsDPDK(), c.want);
    // A bridge read back the other way is a "system" one.
    Vsctl({"set", "Bridge", sw->GetName(), "datapath_type=system"});
    auto system = Get<OvS>(ctx_, {WithName(sw->GetName())});
    for (int i = 0; i < 100 && system && system->IsDPDK(); ++i) {
      usleep(20000);
      system = Get<OvS>(ctx_, {WithName(sw->GetName())});
    }
    ASSERT_TRUE(system);
    EXPECT_FALSE(system->IsDPDK());
  }
}

// Without the dummy datapath a port of a "netdev" bridge is the host's own
// link, and its QoS reaches the kernel: the htb classes of the queues and
// the ingress qdisc.
TEST_F(BridgeTest, PortQoSReachesTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for links and a network namespace";
  for (const char* tool : {"ip", "tc"}) {
    if (RunCommand({"sh", "-c", std::string("command -v ") + tool}).status != 0) GTEST_SKIP() << tool << " missing";
  }
  tests::harness::OvsHarness::Options options;
  options.kernel_links = true;
  Start(options, true);
  const std::string tag = std::to_string(getpid() % 100000);
  const std::string link = "cvq" + tag, peer = "cvp" + tag, ns = "cvns" + tag;
  struct Cleanup {
    std::string link, ns;
    ~Cleanup() {
      RunCommand({"ip", "link", "del", link});
      RunCommand({"ip", "netns", "del", ns});
    }
  } cleanup{link, ns};
  ASSERT_EQ(RunCommand({"ip", "netns", "add", ns}).status, 0);
  auto made = RunCommand({"ip", "link", "add", link, "type", "veth", "peer", "name", peer, "netns", ns});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(RunCommand({"ip", "link", "set", link, "up"}).status, 0);

  auto net = Network(1000000000ull);
  auto sw = Bridge(net);
  sw->Create(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Bridge", sw->GetName(), "datapath_type"}), "netdev\n");
  auto read = Get<OvS>(ctx_, {WithName(sw->GetName())});
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->IsDPDK()) << "the test datapath alone makes no DPDK bridge";
  auto port = std::make_shared<RateLimitedInterface>(link, "device");
  sw->Attach(ctx_, port, false);
  EXPECT_EQ(Vsctl({"get", "Interface", link, "error"}), "[]\n");

  // ovs-vswitchd applies QoS after the commit; give it a moment.
  std::string classes, qdiscs;
  for (int i = 0; i < 50; ++i) {
    classes = RunCommand({"tc", "class", "show", "dev", link}).out;
    qdiscs = RunCommand({"tc", "qdisc", "show", "dev", link}).out;
    if (classes.find("rate 200Mbit") != std::string::npos && qdiscs.find("ingress") != std::string::npos) break;
    usleep(100000);
  }
  EXPECT_NE(classes.find("htb"), std::string::npos) << classes;
  EXPECT_NE(classes.find("rate 200Mbit ceil 200Mbit"), std::string::npos) << classes;
  EXPECT_NE(classes.find("rate 1Gbit ceil 1Gbit"), std::string::npos) << classes;
  EXPECT_NE(qdiscs.find("qdisc ingress"), std::string::npos) << qdiscs;
  // Debian 12's switch (3.1) polices the ports of a userspace bridge in
  // user space: it sets up the ingress qdisc but installs no tc policer, so
  // the rate is checked where the switch takes it from.
  EXPECT_EQ(Vsctl({"get", "Interface", link, "ingress_policing_rate"}), "2000\n");
  EXPECT_EQ(Vsctl({"get", "Interface", link, "ingress_policing_burst"}), "300\n");
  sw->Detach(ctx_, port);
  sw->Delete(ctx_, false);
}

}  // namespace
}  // namespace corvane::objects::switches
