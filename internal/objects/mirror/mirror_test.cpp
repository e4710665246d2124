// Mirrors against a real switch: SPAN, RSPAN and ERSPAN rows created, read
// back with their ports resolved, updated, listed and deleted.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/bridge_view.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/mirror/mirror.h"
#include "internal/objects/objects.h"
#include "interfaces/mirror.pb.h"
#include "mirror/erspan.pb.h"
#include "mirror/span.pb.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::mirror {
namespace {

namespace ovs = adapter::ovs;
using tests::harness::OvsHarness;

// Each test gets a fresh switch from the harness with one bridge, br-m, wrapped as a facade
// bridge. The whole test is skipped when the harness gives a reason.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check comes before anything is started, so a host that cannot run the switch reports a
    // skip rather than a failure.
    if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<OvsHarness>();
    // The adapter is pointed at the harness's database endpoint and directory, with logging off,
    // before any bridge is made. Every later call in these tests goes through it.
    ovs::New(ctx_, {ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                    ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                    ovs::WithSnapshotDirectory(ovs_->Dir()), ovs::WithLogger(log::Disabled())});
    std::string secure = "secure";
    // The bridge's local port and its internal interface both take the bridge's name, br-m.
    auto b = ovs::NewBridge("br-m", &secure, false, uuid::UUID::New());
    ovs::Port port;
    port.SetUUID(uuid::UUID::New().String()).SetName("br-m");
    ovs::Interface iface;
    iface.SetUUID(uuid::UUID::New().String()).SetName("br-m").SetType("internal");
    std::shared_ptr<ovs::Switch> sw = ovs::NewSwitch(b, {ovs::WithLocalPort(port, iface)});
    sw->Create(ctx_, false);
    br_ = std::make_shared<interfaces::FacadeBridge>(sw);
    ovs_->Vsctl({"set", "Bridge", "br-m", "external_ids:network=" + uuid::UUID::New().String()});
  }
  void TearDown() override {
    // Any adapter error on teardown is swallowed, so teardown never replaces the test's own
    // result.
    try {
      ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
  }
  // A host NIC handed to DPDK: a switch row alone, which is what can stand
  // for a NIC here.
  IfacePtr Nic(const std::string& name) {
    // The port is added with type dpdk, a native driver and external_ids:type=device, then read
    // back as a Device. Get gives null when that read fails, and the EXPECT_TRUE names the port.
    ovs_->Vsctl({"add-port", "br-m", name, "--", "set", "Interface", name, "type=dpdk",
                 "other_config:native-driver=ixgbe", "--", "set", "Port", name, "external_ids:type=device"});
    // vsctl prints the UUID followed by a newline; the first 36 characters are the canonical UUID
    // text that Parse takes.
    auto id = uuid::UUID::Parse(ovs_->Vsctl({"--bare", "get", "Port", name, "_uuid"}).substr(0, 36));
    auto d = interfaces::Get<interfaces::Device>(ctx_, {interfaces::WithID(id), interfaces::WithName(name)});
    EXPECT_TRUE(d) << name;
    return d;
  }
  std::string Get(const std::string& mirror, const std::string& column) {
    // The raw vsctl output keeps its trailing newline, so callers compare against text ending in
    // "\n".
    return ovs_->Vsctl({"get", "Mirror", mirror, column});
  }

  std::unique_ptr<OvsHarness> ovs_;
  std::shared_ptr<interfaces::FacadeBridge> br_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(MirrorTest, SpanLifecycle) {
  auto a = Nic("nic1");
  auto b = Nic("nic2");
  auto out = Nic("nic3");
  const auto id = uuid::UUID::New();
  const auto dumper = uuid::UUID::New();
  // The options apply in order to a fresh Span: the given ID becomes the row's _uuid and the
  // dumper ID hides the mirror from ListSpan.
  auto m = NewSpan(ctx_, {WithID(id), WithName("m1"), WithBridge(br_), WithDumperID(dumper), WithVLAN(5)});
  m->AddSource({a});
  // Port a is both source and destination. Read back, it must be one shared object, and in the API
  // message one member with both direction bits.
  m->AddDestination({a});
  m->SetOutput(out);
  m->Create(ctx_, false);
  EXPECT_EQ(Get("m1", "_uuid"), id.String() + "\n");
  EXPECT_EQ(Get("m1", "select_src_port"), "[" + a->InterfaceID().String() + "]\n");
  EXPECT_EQ(Get("m1", "output_port"), out->InterfaceID().String() + "\n");
  EXPECT_EQ(Get("m1", "external_ids:type"), "span\n");
  EXPECT_EQ(ovs_->Vsctl({"get", "Bridge", "br-m", "mirrors"}), "[" + id.String() + "]\n");
  // A second create of an existing row throws unless may_exist is set.
  EXPECT_THROW(m->Create(ctx_, false), errors::Error);
  m->Create(ctx_, true);

  auto read = GetSpanByID(ctx_, id);
  ASSERT_EQ(read->Source().size(), 1u);
  ASSERT_EQ(read->Destination().size(), 1u);
  // This compares pointers: one resolved object is shared by both lists.
  EXPECT_EQ(read->Source()[0], read->Destination()[0]) << "one port resolved once";
  EXPECT_EQ(read->Source()[0]->Type(), "device");
  ASSERT_TRUE(read->Output());
  EXPECT_EQ(read->Output()->InterfaceID(), out->InterfaceID());
  EXPECT_EQ(read->DumperID(), dumper);
  auto msg = std::dynamic_pointer_cast<::span::Mirror>(read->Proto());
  ASSERT_EQ(msg->interfaces_size(), 1);
  EXPECT_EQ(msg->interfaces(0).direction(), ::mirror::both);
  EXPECT_EQ(msg->output_interface_id(), out->InterfaceID().String());
  EXPECT_TRUE(msg->has_statistics());
  EXPECT_FALSE(msg->has_filter());
  // A mirror with a dumper ID is left out of ListSpan, but GetSpanByDumperID finds it. An unknown
  // dumper ID throws.
  EXPECT_TRUE(ListSpan(ctx_).empty()) << "a dumper's mirror is not listed";
  EXPECT_EQ(GetSpanByDumperID(ctx_, dumper)->ID(), id);
  EXPECT_THROW(GetSpanByDumperID(ctx_, uuid::UUID::New()), errors::Error);

  // An update writes the seven columns: the filter emptied, sources changed.
  ovs_->Vsctl({"set", "Mirror", "m1", "external_ids:extra=1"});
  read->AddSource({b});
  read->RemoveDestination(*a);
  // The update goes through the read-back object, whose source and destination lists came from the
  // row.
  read->Update(ctx_);
  EXPECT_EQ(Get("m1", "select_dst_port"), "[]\n");
  EXPECT_NE(Get("m1", "select_src_port").find(b->InterfaceID().String()), std::string::npos);
  EXPECT_EQ(ovs_->TryVsctl({"get", "Mirror", "m1", "external_ids:extra"}).status, 1);

  m->Delete(ctx_, false);
  EXPECT_EQ(ovs_->Vsctl({"get", "Bridge", "br-m", "mirrors"}), "[]\n");
  try {
    GetSpanByID(ctx_, id);
    FAIL();
  } catch (const errors::Error& e) {
    // The not-found cause carries the "get mirror:" prefix and still matches ErrObjectNotFound
    // through errors::Is.
    EXPECT_EQ(e.Message(), "get mirror: not found");
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
  }
  // Deleting a row that is already gone throws MirrorError without force. With force the same call
  // returns quietly.
  EXPECT_THROW(m->Delete(ctx_, false), MirrorError);
  m->Delete(ctx_, true);
}

TEST_F(MirrorTest, RspanAndErspan) {
  auto a = Nic("nic1");
  auto r = NewRspan(ctx_, {WithID(uuid::UUID::New()), WithName("r1"), WithBridge(br_), WithVLAN(100)});
  r->AddSource({a});
  r->Create(ctx_, false);
  // The RSPAN VLAN is stored in the row's output_vlan column.
  EXPECT_EQ(Get("r1", "output_vlan"), "100\n");
  auto rl = ListRspan(ctx_);
  ASSERT_EQ(rl.size(), 1u);
  EXPECT_EQ(rl[0]->VLAN(), std::optional<uint16_t>(100));

  // The ERSPAN tunnel interface is created on the bridge with a remote IP. The ERSPAN mirror read
  // back from the list resolves its output to this tunnel, options included.
  auto tunnel = interfaces::New<interfaces::Erspan>(ctx_, {interfaces::WithSwitch(br_)});
  tunnel->Options.RemoteIP = "192.0.2.7";
  tunnel->Create(ctx_, false);
  auto e = NewErspan(ctx_, {WithID(uuid::UUID::New()), WithName("e1"), WithBridge(br_)});
  e->AddDestination({a});
  e->SetOutput(tunnel);
  e->Create(ctx_, false);
  auto el = ListErspan(ctx_);
  ASSERT_EQ(el.size(), 1u);
  ASSERT_TRUE(el[0]->Output());
  EXPECT_EQ(el[0]->Output()->Options.RemoteIP, "192.0.2.7");
  EXPECT_TRUE(ListSpan(ctx_).empty());

  // Relations of the NIC, ordered by mirror ID: a source of the RSPAN
  // mirror, a destination port of the ERSPAN one, the output of a SPAN one.
  auto s = NewSpan(ctx_, {WithID(uuid::UUID::New()), WithName("s1"), WithBridge(br_)});
  s->SetOutput(a);
  s->Create(ctx_, false);
  // NIC a is a source of r and a destination of e, and mirrorHasInterface counts either, so both
  // give SOURCE. For s, a is only the output, which gives DESTINATION.
  auto rel = BuildInterfaceMirrorRelations(ctx_, *a);
  ASSERT_EQ(rel.size(), 3u);
  std::map<std::string, int> roles;
  std::string previous;
  for (const auto& m : rel) {
    auto info = std::dynamic_pointer_cast<::mirror::Info>(m);
    // previous starts as the empty text, which is less than any ID, so the check also holds for
    // the first entry.
    EXPECT_LT(previous, info->id());
    previous = info->id();
    roles[info->id()] = info->interface_role();
  }
  EXPECT_EQ(roles[r->ID().String()], ::mirror::SOURCE);
  EXPECT_EQ(roles[e->ID().String()], ::mirror::SOURCE);
  EXPECT_EQ(roles[s->ID().String()], ::mirror::DESTINATION);
  auto other = Nic("nic9");
  EXPECT_TRUE(BuildInterfaceMirrorRelations(ctx_, *other).empty());
  auto emsg = std::dynamic_pointer_cast<::erspan::Mirror>(el[0]->Proto());
  EXPECT_EQ(emsg->options().remote_ip(), "192.0.2.7");
  // A destination-only member has only direction bit 2 set, which is egress.
  EXPECT_EQ(emsg->interfaces(0).direction(), ::mirror::egress);

  // A port that cannot be mirrored makes the row unreadable.
  auto bad = NewSpan(ctx_, {WithID(uuid::UUID::New()), WithName("s2"), WithBridge(br_)});
  // A tunnel interface as a source is accepted on create, but reading the row back fails because
  // the port cannot be mirrored.
  bad->AddSource({tunnel});
  bad->Create(ctx_, false);
  try {
    GetSpanByID(ctx_, bad->ID());
    FAIL();
  } catch (const errors::Error& err) {
    EXPECT_NE(err.Message().find("is not mirror-capable"), std::string::npos) << err.what();
  }
  e->Delete(ctx_, false);
  r->Delete(ctx_, false);
}

// This test needs no switch and checks only in-memory lists, options, the row model and error
// text.
TEST(MirrorModel, ListsAndOptions) {
  const auto ctx = context::Context::Background();
  auto a = interfaces::New<interfaces::Device>(ctx, {interfaces::WithName("a")});
  // The second option passes the nil UUID, which SetDumperID ignores, so the first dumper ID
  // stays.
  auto m = NewSpan(ctx, {WithDumperID(uuid::UUID::New()), WithDumperID(uuid::UUID())});
  EXPECT_NE(m->DumperID(), uuid::UUID()) << "the nil dumper ID sets nothing";
  // a is added twice. After one RemoveSource, the test expects exactly one entry to remain.
  m->AddSource({a, a});
  m->RemoveSource(*a);
  EXPECT_EQ(m->Source().size(), 1u);
  // Removing from an empty destination list changes nothing and does not throw.
  m->RemoveDestination(*a);
  EXPECT_TRUE(m->Destination().empty());
  auto row = m->ovsModel();
  // A bare Span row carries exactly two external_ids keys. The type key is one of them, as the
  // Erspan check below shows.
  EXPECT_EQ(row.GetExternalIDs()->size(), 2u);
  EXPECT_FALSE(row.GetFilter());
  EXPECT_FALSE(NewRspan(ctx)->ovsModel().GetOutputVLAN());
  auto r = NewErspan(ctx, {WithVLAN(7)});
  EXPECT_EQ(r->ovsModel().GetExternalIDs()->at("type"), "erspan");
  // MakeMirrorError builds the message as the op word, " mirror: ", then the cause's message.
  EXPECT_EQ(MakeMirrorError(Op::kDelete, errors::New("x")).Message(), "delete mirror: x");
}

}  // namespace
}  // namespace corvane::objects::mirror

namespace corvane::objects::mirror {
namespace {

TEST_F(MirrorTest, StatisticsAfterInjectedPackets) {
  // NIC rows whose interface the dummy switch can make: the row's native
  // driver makes the object a DPDK NIC, the switch a dummy port.
  for (const char* name : {"nic1", "nic3"}) {
    // Unlike Nic, no dpdk type is set, so the dummy switch makes a port that can receive injected
    // packets, while the native driver still makes the object read as a Device.
    ovs_->Vsctl({"add-port", "br-m", name, "--", "set", "Interface", name, "other_config:native-driver=ixgbe", "--",
                 "set", "Port", name, "external_ids:type=device"});
  }
  auto port_id = [&](const char* name) {
    return uuid::UUID::Parse(ovs_->Vsctl({"--bare", "get", "Port", name, "_uuid"}).substr(0, 36));
  };
  auto src = interfaces::Get<interfaces::Device>(ctx_, {interfaces::WithID(port_id("nic1")), interfaces::WithName("nic1")});
  auto out = interfaces::Get<interfaces::Device>(ctx_, {interfaces::WithID(port_id("nic3")), interfaces::WithName("nic3")});
  ASSERT_TRUE(src && out);
  auto m = NewSpan(ctx_, {WithID(uuid::UUID::New()), WithName("st"), WithBridge(br_)});
  m->AddSource({src});
  m->SetOutput(out);
  m->Create(ctx_, false);
  const std::string frame =
      "in_port(1),eth(src=50:54:00:00:00:01,dst=50:54:00:00:00:02),eth_type(0x0800),"
      "ipv4(src=10.0.0.1,dst=10.0.0.2,proto=17,tos=0,ttl=64,frag=no),udp(src=1000,dst=2000)";
  // Three identical UDP frames are injected on nic1, each mirrored once to the output nic3.
  for (int i = 0; i < 3; ++i) ovs_->Appctl({"netdev-dummy/receive", "nic1", frame});
  // The switch writes mirror counters at its statistics interval (5 s).
  Statistics st;
  // The loop polls up to 80 times at 250 ms, about 20 s, and stops once three packets are counted.
  // That covers several of the switch's 5 s statistics rounds.
  for (int i = 0; i < 80 && st.TxPackets < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    st = GetSpanByID(ctx_, m->ID())->GetStatistics();
  }
  // Exactly three: one mirrored packet for each injected frame.
  EXPECT_EQ(st.TxPackets, 3u);
  EXPECT_GT(st.TxBytes, 0u);
}

}  // namespace
}  // namespace corvane::objects::mirror
