// The kinds against a real ovsdb-server and ovs-vswitchd. Tests whose
// kernel links matter run the switch without the dummy override, inside a
// network namespace of their own that the daemons inherit, with "netdev"
// bridges: the links the switch makes are then real and vanish with the
// namespace.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "interfaces/device.pb.h"
#include "internal/objects/interfaces/bridge_view.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/interfaces/resolve.h"
#include "internal/objects/interfaces/tun.h"
#include "pkg/bytes/bytes.h"
#include "internal/objects/objects.h"
#include "pkg/ethtool/ethtool.h"
#include "pkg/ethtool/netns_test.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::interfaces {
namespace {

namespace ovs = adapter::ovs;
using tests::harness::OvsHarness;
using tests::harness::RunCommand;

// Each test starts its own ovsdb-server and ovs-vswitchd through OvsHarness, optionally inside a
// fresh network namespace, and points the process-wide ovs client at them. TearDown removes the
// client first, then the daemons, then the namespace.
class InterfacesSwitchTest : public ::testing::Test {
 protected:
  // Every test must call Start before anything else. With kernel_links the namespace is entered
  // before the harness starts, so the daemons inherit it.
  void Start(bool kernel_links) {
    if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    if (kernel_links) {
      netns_ = std::make_unique<testing::NetnsScope>();
      // A namespace that broke while being set up fails the test, while one that simply cannot be
      // made here skips it.
      if (netns_->broken()) FAIL() << netns_->reason();
      if (!netns_->ok()) GTEST_SKIP() << netns_->reason();
      // A new network namespace's loopback starts down, so it is raised before the daemons start.
      ASSERT_TRUE(testing::Sh("ip link set lo up"));
    }
    OvsHarness::Options o;
    o.kernel_links = kernel_links;
    ovs_ = std::make_unique<OvsHarness>(o);
    // Installs the client on the harness's database endpoint and directories, and chooses the
    // netdev datapath exactly when kernel links are wanted.
    ovs::New(ctx_, {ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                    ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                    ovs::WithSnapshotDirectory(ovs_->Dir()), ovs::WithNetdevDatapathForTests(kernel_links),
                    ovs::WithLogger(log::Disabled())});
  }
  void TearDown() override {
    try {
      // An error while removing the client is ignored, so the harness and the namespace are still
      // torn down.
      ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
    // The daemons go before the namespace they run in.
    ovs_.reset();
    netns_.reset();
  }

  // Builds and creates a bridge whose local port and internal interface share the bridge's name,
  // with fresh row UUIDs, and wraps the switch in a FacadeBridge for the interface objects.
  std::shared_ptr<FacadeBridge> Bridge(const std::string& name) {
    std::string secure = "secure";
    auto b = ovs::NewBridge(name, &secure, false, uuid::UUID::New());
    // OpenFlow 1.5 is the only protocol enabled, which matches the -O flag Ofctl passes.
    b.SetProtocols(std::vector<std::string>{"OpenFlow15"});
    ovs::Port port;
    port.SetUUID(uuid::UUID::New().String()).SetName(name);
    ovs::Interface iface;
    iface.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("internal");
    std::shared_ptr<ovs::Switch> sw = ovs::NewSwitch(b, {ovs::WithLocalPort(port, iface)});
    sw->Create(ctx_, false);
    return std::make_shared<FacadeBridge>(sw);
  }
  std::string Vsctl(const std::vector<std::string>& args) { return ovs_->Vsctl(args); }
  bool PortExists(const std::string& name) {
    // The --bare find prints exactly the name and a newline when the row exists; no row, or a
    // failed command, gives any other output and so false.
    return ovs_->TryVsctl({"--bare", "--columns=name", "find", "Port", "name=" + name}).out == name + "\n";
  }
  std::string Ofctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ovs-ofctl", "-O", "OpenFlow15"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv, ovs_->Env());
    // A failing command is recorded as a non-fatal failure, and its output is still returned.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  static std::string Sh(const std::string& cmd) {
    // The exit status is dropped and only stdout is returned, unlike testing::Sh, whose result the
    // tests assert as success.
    auto r = RunCommand({"sh", "-c", cmd});
    return r.out;
  }

  std::unique_ptr<testing::NetnsScope> netns_;
  std::unique_ptr<OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

// Runs fn and returns the errors::Error it throws. If nothing is thrown it records a failure and
// returns an empty error, so the caller's checks still run and fail. Exceptions of other types
// propagate.
template <typename Fn>
errors::Error Thrown(Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return errors::New("");
}

TEST_F(InterfacesSwitchTest, InternalPortRoundTrip) {
  // Kernel links are on, so the internal port makes a real link whose index, MTU and sysctl can be
  // checked.
  Start(true);
  auto br = Bridge("br-i");
  auto p = New<Internal>(ctx_, {WithSwitch(br), WithMTU(1400),
                                WithVlan(NewVlan(VlanMode::kAccess, {common::utils::NewUint12(12)}))});
  const std::string name = p->GetName();
  // Created with may-exist on the bridge given through WithSwitch, with MTU 1400 and access tag
  // 12.
  p->Create(ctx_, true);

  // The Port row's UUID is the object's ID, while the Interface row's UUID is derived from the
  // name by UUIDbyName.
  EXPECT_EQ(Vsctl({"get", "Port", name, "_uuid"}), p->ID().String() + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids:type"}), "internal\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "tag"}), "12\n");
  EXPECT_EQ(Vsctl({"get", "Interface", name, "_uuid"}), UUIDbyName(name).String() + "\n");
  EXPECT_EQ(Vsctl({"get", "Interface", name, "mtu_request"}), "1400\n");
  auto link = netlink::LinkByName(name);
  EXPECT_GT(link.index, 0);
  // Creating the port turns IPv6 off on its link.
  EXPECT_EQ(Sh("cat /proc/sys/net/ipv6/conf/" + name + "/disable_ipv6"), "1\n");

  // Read back: the row's ID, the kernel's index and MTU.
  auto read = Get<Internal>(ctx_, {WithID(p->ID()), WithName(name)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ID(), p->ID());
  // The read takes its index from the kernel link, not from the row.
  EXPECT_EQ(read->Index(), static_cast<uint32_t>(link.index));
  EXPECT_EQ(read->MTU(), 1400);
  EXPECT_EQ(read->GetVlan().Mode(), VlanMode::kAccess);
  // Enable raises the link and also records the admin state on the object.
  read->Enable(ctx_);
  EXPECT_NE(netlink::LinkByName(name).flags & IFF_UP, 0u);
  EXPECT_EQ(read->Attrs().AdminLinkState, kAdminUp);

  // Address and VLAN updates reach the rows.
  auto parsed = net::ParseCIDR("10.1.2.3/24");
  ASSERT_TRUE(parsed);
  net::IPNet addr{parsed->first.To4(), parsed->second.mask};
  p->SetAddress(ctx_, addr);
  ovs::Interface row;
  row.SetName(name);
  ovs::GetInterface(ctx_, row);  // an added column: ovs-vsctl does not know it
  EXPECT_EQ(row.GetIpv4Address(), std::optional<std::string>("10.1.2.3/24"));
  p->DeleteAddress(ctx_);
  EXPECT_EQ(p->GetAddress()->String(), "0.0.0.0/0");
  // GetVlan returns a reference, and UpdateVlan writes what it now holds; trunk mode writes trunks
  // and clears the tag.
  p->GetVlan() = NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(10), common::utils::NewUint12(20)});
  p->UpdateVlan(ctx_);
  EXPECT_EQ(Vsctl({"get", "Port", name, "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "tag"}), "[]\n");
  // A null entry in the list is accepted beside the real port.
  UpdateInternalInterfacesMTU(ctx_, 1300, {p, nullptr});
  EXPECT_EQ(Vsctl({"get", "Interface", name, "mtu_request"}), "1300\n");

  // A second create with may-exist finds the port and writes nothing.
  p->Create(ctx_, true);
  // Exactly one Port row of that name exists, and it still carries the original UUID.
  EXPECT_EQ(Vsctl({"--bare", "--columns=_uuid", "find", "Port", "name=" + name}), p->ID().String() + "\n");

  // Resolution by identifier finds the kind from the row.
  auto resolved = ResolveInterfaceByID(ctx_, p->ID());
  ASSERT_TRUE(resolved);
  // The kind comes from external_ids:type on the Port row.
  EXPECT_EQ(resolved->Type(), "internal");
  EXPECT_EQ(resolved->GetName(), name);

  // Delete without may-not-exist removes the row and the link; a second such Delete fails with the
  // "delete inteface: " prefix, matched exactly as spelled, while Delete(true) on the gone port
  // raises nothing.
  p->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(name));
  EXPECT_THROW(netlink::LinkByName(name), errors::Error);
  EXPECT_EQ(Get<Internal>(ctx_, {WithID(p->ID()), WithName(name)}), nullptr);
  auto e = Thrown([&] { p->Delete(ctx_, false); });
  EXPECT_EQ(e.Message().rfind("delete inteface: ", 0), 0u) << e.what();
  p->Delete(ctx_, true);
}

TEST_F(InterfacesSwitchTest, DerivedNameOfAnotherIDIsACollision) {
  Start(true);
  auto br = Bridge("br-c");
  auto first = New<Internal>(ctx_, {WithSwitch(br)});
  first->Create(ctx_, true);
  // Another ID with the same first four digits derives the same name.
  std::string text = first->ID().String();
  // Index 10 lies in the second group of the UUID text, so the first four digits stay the same
  // while the ID changes: for an ID beginning 0a1b2c3d-e5f6, the '5' becomes 'a'.
  text[10] = text[10] == 'a' ? 'b' : 'a';
  auto second = New<Internal>(ctx_, {WithSwitch(br), WithID(uuid::UUID::Parse(text))});
  // The name is forced to the first port's name, so even a may-exist create meets a row whose ID
  // is not its own.
  second->Attrs().Name = first->GetName();
  auto e = Thrown([&] { second->Create(ctx_, true); });
  EXPECT_TRUE(errors::Is(e, ErrNameCollision())) << e.what();
  // The refused create leaves the first port's row as it was.
  EXPECT_EQ(Vsctl({"get", "Port", first->GetName(), "_uuid"}), first->ID().String() + "\n");
  // Resolution of the second ID does not answer with the first port.
  EXPECT_EQ(resolveByTemplate(ctx_, "internal", second->ID()), nullptr);
  // The derived name finds the first port's row, but resolveByTemplate rejects it for the second
  // ID because the IDs differ; the first ID still resolves.
  EXPECT_NE(resolveByTemplate(ctx_, "internal", first->ID()), nullptr);
}

TEST_F(InterfacesSwitchTest, ResolutionErrors) {
  // No kernel links are needed: these checks read only the database.
  Start(false);
  Bridge("br-r");
  // Added directly with ovs-vsctl, so the port has no external_ids:type.
  Vsctl({"add-port", "br-r", "plain", "--", "set", "Interface", "plain", "type=internal"});
  // The --bare output is the 36-character UUID plus a newline, which substr drops.
  auto plain = uuid::UUID::Parse(Vsctl({"--bare", "get", "Port", "plain", "_uuid"}).substr(0, 36));
  // The client's cache follows the server's changes a moment later.
  auto settle = [](auto&& done) {
    // Polls up to 250 times, 20 ms apart (about 5 s); it gives up silently, and the expectations
    // that follow catch a cache that never caught up.
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // Waits until the ID is no longer "interface not found", which means the cache has the new row.
  settle([&] {
    try {
      ResolveInterfaceByID(ctx_, plain);
    } catch (const errors::Error& e) {
      return e.Message() != "interface not found";
    }
    return true;
  });
  // A row without a type key gives its own error rather than falling through to the names and
  // links.
  EXPECT_EQ(Thrown([&] { ResolveInterfaceByID(ctx_, plain); }).Message(), "interface type not found");
  // A fresh ID matches no row, no derived name and no link.
  EXPECT_EQ(Thrown([&] { ResolveInterfaceByID(ctx_, uuid::UUID::New()); }).Message(), "interface not found");
  EXPECT_THROW(ResolveInterfaceByIDString(ctx_, "not-a-uuid"), errors::Error);

  // Mirrors: only selection or output counts, a select-all mirror does not.
  EXPECT_FALSE(IsMirrored(ctx_, plain));
  // A select_all mirror names no port in its select or output columns.
  ovs_->Vsctl({"--", "--id=@m", "create", "Mirror", "name=m1", "select_all=true", "--", "add", "Bridge", "br-r",
               "mirrors", "@m"});
  EXPECT_FALSE(IsMirrored(ctx_, plain));
  // This mirror takes the port as its output_port, which the output pattern in IsMirrored matches.
  ovs_->Vsctl({"--", "--id=@p", "get", "Port", "plain", "--", "--id=@m", "create", "Mirror", "name=m2",
               "output_port=@p", "--", "add", "Bridge", "br-r", "mirrors", "@m"});
  settle([&] { return IsMirrored(ctx_, plain); });
  EXPECT_TRUE(IsMirrored(ctx_, plain));

  // With the database down an unknown ID cannot be told missing.
  ovs_->StopDb();
  // A fresh ID would be "not found" with the database up; with it down the Port read fails for
  // another reason.
  auto e = Thrown([&] { ResolveInterfaceByID(ctx_, uuid::UUID::New()); });
  EXPECT_NE(e.Message(), "interface not found");
  // The error must not be exactly ErrPortNotFound, because that is the one error
  // ResolveInterfaceByID reads as a missing row.
  EXPECT_FALSE(errors::Is(e, adapter::ovs::errors::ErrPortNotFound()) &&
               e.Message() == adapter::ovs::errors::ErrPortNotFound().Message());
  // The database is started again before TearDown removes the client.
  ovs_->StartDb();
}

TEST_F(InterfacesSwitchTest, PatchPairRoundTrip) {
  Start(false);
  // Each end's name carries both bridges' six-letter suffixes.
  auto a = Bridge("ovs-aaaaaa");
  auto b = Bridge("ovs-bbbbbb");
  // Only the downlink end asks for no-forward, which ovs-ofctl shows as NO_FWD on that bridge's
  // port.
  auto down = New<Patch>(ctx_, {WithName("downlink-aaaaaa-bbbbbb"), WithSwitch(a), WithNoForward(true)});
  // Creating the uplink with its peer set makes both ends, each naming the other in options:peer.
  auto up = New<Patch>(ctx_, {WithName("uplink-aaaaaa-bbbbbb"), WithSwitch(b), WithPeer(down)});
  up->Create(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Interface", "uplink-aaaaaa-bbbbbb", "options:peer"}), "downlink-aaaaaa-bbbbbb\n");
  EXPECT_EQ(Vsctl({"get", "Interface", "downlink-aaaaaa-bbbbbb", "type"}), "patch\n");
  EXPECT_EQ(Vsctl({"get", "Port", "uplink-aaaaaa-bbbbbb", "_uuid"}), up->ID().String() + "\n");
  std::string show_a = Ofctl({"show", "ovs-aaaaaa"});
  auto at = show_a.find("(downlink-aaaaaa)");  // names are cut to 15 bytes
  ASSERT_NE(at, std::string::npos) << show_a;
  // Searches the 200 bytes after the port's name in the show output for its NO_FWD flag; the other
  // bridge shows none.
  EXPECT_NE(show_a.substr(at, 200).find("NO_FWD"), std::string::npos) << show_a;
  EXPECT_EQ(Ofctl({"show", "ovs-bbbbbb"}).find("NO_FWD"), std::string::npos);

  // A patch read needs its peer: the peer is named by PatchSwapName of this end's name and placed
  // on bridge a, where the downlink lives.
  auto read = Get<Patch>(ctx_, {WithName("uplink-aaaaaa-bbbbbb"), WithSwitch(b),
                                WithPeer(New<Patch>(ctx_, {WithName(PatchSwapName("uplink-aaaaaa-bbbbbb")),
                                                           WithSwitch(a)}))});
  ASSERT_TRUE(read);
  // The read-back ID is the one UUIDbyName derives from the port's name.
  EXPECT_EQ(read->ID(), UUIDbyName("uplink-aaaaaa-bbbbbb"));
  ASSERT_TRUE(read->GetBridge());
  EXPECT_EQ(read->GetBridge()->GetName(), "ovs-bbbbbb");
  ASSERT_TRUE(read->Peer()->GetBridge());
  EXPECT_EQ(read->Peer()->GetBridge()->GetName(), "ovs-aaaaaa");
  // Without a peer the read fails and Get gives none.
  EXPECT_EQ(Get<Patch>(ctx_, {WithName("uplink-aaaaaa-bbbbbb")}), nullptr);

  // The VLAN update writes both ends.
  up->SetVlan(NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(10), common::utils::NewUint12(20)}));
  // Each end is given its own VLAN before the update.
  down->SetVlan(NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(30)}));
  // UpdateVlans writes both ends, each with its own settings: the downlink's single trunk 30 gives
  // vlan_mode trunk and no tag.
  up->UpdateVlans(ctx_);
  EXPECT_EQ(Vsctl({"get", "Port", "uplink-aaaaaa-bbbbbb", "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", "downlink-aaaaaa-bbbbbb", "vlan_mode"}), "trunk\n");
  EXPECT_EQ(Vsctl({"get", "Port", "downlink-aaaaaa-bbbbbb", "tag"}), "[]\n");

  // Resolution of a patch end by its Port row.
  auto resolved = ResolveInterfaceByID(ctx_, up->ID());
  // The Port row's type is patch, and resolveByType builds the peer from the swapped name.
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "patch");

  // Deleting one end removes both ports.
  up->Delete(ctx_, false);
  EXPECT_FALSE(PortExists("uplink-aaaaaa-bbbbbb"));
  EXPECT_FALSE(PortExists("downlink-aaaaaa-bbbbbb"));
  // A second delete without may-not-exist fails with the usual prefix, while may-not-exist accepts
  // the gone pair.
  auto e = Thrown([&] { up->Delete(ctx_, false); });
  EXPECT_EQ(e.Message().rfind("delete inteface: ", 0), 0u) << e.what();
  up->Delete(ctx_, true);

  // An end without a switch writes nothing.
  auto lone = New<Patch>(ctx_, {WithName("uplink-x-y"), WithPeer(New<Patch>(ctx_, {WithSwitch(a)}))});
  // The lone end has no switch of its own, so Create writes nothing and raises nothing, even
  // though its peer has a switch.
  lone->Create(ctx_, false);
  EXPECT_FALSE(PortExists("uplink-x-y"));
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

// A file descriptor of a new network namespace, made on a thread of its
// own so that this thread stays where it is.
int NewNamespaceFd() {
  // unshare runs on a throwaway thread, so only that thread changes namespace. The descriptor
  // opened from /proc/thread-self keeps the namespace alive after the thread exits, and it stays
  // -1 if unshare or open fails.
  int fd = -1;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  return fd;
}

TEST_F(InterfacesSwitchTest, VethPairRoundTrip) {
  Start(true);
  auto br = Bridge("br-v");
  // No switch is given: Create makes the pair only in the kernel.
  auto v = New<Veth>(ctx_, {WithMTU(1400), WithQueues(2)});
  const std::string name = v->GetName();
  const std::string peer = v->Peer()->GetName();
  // The peer is named "vethPeer-" plus the first four hex digits of the ID, for example
  // vethPeer-1a2b for an ID starting 1a2b.
  EXPECT_EQ(peer, "vethPeer-" + v->ID().String().substr(0, 4));
  v->Create(ctx_, false);

  std::string shown = Sh("ip -d link show " + peer);
  EXPECT_NE(shown.find("veth"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mtu 1400"), std::string::npos) << shown;
  // ip leaves a queue length of 0 out; the main end keeps the default.
  EXPECT_EQ(Sh("ip -j link show " + peer).find("\"txqlen\""), std::string::npos);
  EXPECT_NE(Sh("ip -j link show " + name).find("\"txqlen\":1000"), std::string::npos);
  // WithQueues(2) shows up as two transmit queues on the peer.
  EXPECT_NE(shown.find("numtxqueues 2"), std::string::npos) << shown;
  auto et = ethtool::NewEthtool();
  // Checksum and TCP segmentation offload are off on both ends.
  for (const auto& end : {name, peer}) {
    auto features = et->GetFeatures(end);
    EXPECT_FALSE(features.at("tx-checksum-ip-generic")) << end;
    EXPECT_FALSE(features.at("tx-tcp-segmentation")) << end;
  }
  // may-exist finds the pair; without it the kernel refuses a second one.
  v->Create(ctx_, true);
  // A new object under the same name, created without may-exist, meets the kernel's refusal under
  // the "create inteface: " prefix.
  auto again = Thrown([&] { New<Veth>(ctx_, {WithName(name)})->Create(ctx_, false); });
  EXPECT_EQ(again.Message().rfind("create inteface: ", 0), 0u) << again.what();

  // Read back by name alone: the peer is found through the kernel.
  auto read = Get<Veth>(ctx_, {WithName(name)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Peer()->GetName(), peer);
  EXPECT_EQ(read->MTU(), 1400);
  // br-v is the bridge's internal link, not a veth, so Get gives null rather than an error.
  EXPECT_EQ(Get<Veth>(ctx_, {WithName("br-v")}), nullptr) << "not a veth link";

  // The main end joins the bridge, the peer moves to another namespace.
  int ns = NewNamespaceFd();
  // The descriptor must be valid before the peer is pointed at it.
  ASSERT_GE(ns, 0);
  v->SetSwitch(br);
  // The peer's Namespace holds the descriptor; Attach moves the peer into that namespace and adds
  // the main end to the bridge.
  v->Peer()->Attrs().Namespace = ns;
  v->Attach(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids:type"}), "veth\n");
  // The main end joins as a plain system interface, while the Port row still records the veth
  // kind.
  EXPECT_EQ(Vsctl({"get", "Interface", name, "type"}), "system\n");
  // The peer is no longer visible from this namespace.
  EXPECT_THROW(netlink::LinkByName(peer), errors::Error);
  // The peer is gone from here: the main end comes up, then not found.
  auto enable = Thrown([&] { v->Enable(ctx_); });
  // The error from the peer's half of Enable is ErrObjectNotFound.
  EXPECT_TRUE(errors::Is(enable, ErrObjectNotFound())) << enable.what();
  // The main end came up before the peer failed.
  EXPECT_NE(netlink::LinkByName(name).flags & IFF_UP, 0u);

  // Detach removes the port but keeps the link; Delete then removes the link.
  v->Detach(ctx_);
  EXPECT_FALSE(PortExists(name));
  v->Delete(ctx_, false);
  EXPECT_THROW(netlink::LinkByName(name), errors::Error);
  // Unlike an internal port, a gone veth pair fails its delete even with may-not-exist.
  auto gone = Thrown([&] { v->Delete(ctx_, true); });
  EXPECT_EQ(gone.Message().rfind("delete inteface: ", 0), 0u) << gone.what();
  ::close(ns);  // a namespace that goes takes its veth ends, and their peers, with it
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

TEST_F(InterfacesSwitchTest, TapRoundTrip) {
  Start(true);
  auto br = Bridge("br-t");
  // The tap's ID comes from its name, and more than one queue turns on the multi-queue flag.
  auto tap = NewTapWithName(ctx_, "tap-rt0", {WithQueues(4), WithMTU(1400), WithSwitch(br),
                                              WithVlan(NewVlan(VlanMode::kAccess, {common::utils::NewUint12(5)}))});
  EXPECT_EQ(tap->ID(), UUIDbyName("tap-rt0"));
  EXPECT_EQ(tap->TunFlags(), tun::kMultiQueue);
  // Attach requires a switch and checks for it first.
  auto no_switch = Thrown([&] { NewTapWithName(ctx_, "tap-rt1")->Attach(ctx_, false); });
  EXPECT_EQ(no_switch.Message(), "switch is not set");
  // Create makes a persistent tap that is down, multi-queue, with MTU 1400, and writes no switch
  // rows.
  tap->Create(ctx_, false);
  std::string shown = Sh("ip -d link show tap-rt0");
  EXPECT_NE(shown.find("tun type tap pi off vnet_hdr off multi_queue"), std::string::npos) << shown;
  EXPECT_NE(shown.find("persist on"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mtu 1400"), std::string::npos) << shown;
  EXPECT_NE(shown.find("state DOWN"), std::string::npos) << shown;

  // Attach adds the rows, with the VLAN access tag 5.
  tap->Attach(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Port", "tap-rt0", "_uuid"}), tap->ID().String() + "\n");
  // The Port row takes the tap's ID and the Interface row its byte flip, so the two rows never
  // share a UUID.
  EXPECT_EQ(Vsctl({"get", "Interface", "tap-rt0", "_uuid"}), bytes::Flip(tap->ID()).String() + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", "tap-rt0", "tag"}), "5\n");

  auto read = GetTapByName(ctx_, "tap-rt0");
  EXPECT_TRUE(read->MultiQueue());
  // No queue stays attached to a persistent device until a guest opens it.
  EXPECT_EQ(read->Queues(), 0u);
  EXPECT_EQ(read->MTU(), 1400);
  // The read object carries the Interface row's flipped ID, not the one the tap was created with.
  EXPECT_EQ(read->ID(), bytes::Flip(tap->ID())) << "the Interface row's identifier after a read";
  EXPECT_EQ(read->GetVlan().Mode(), VlanMode::kAccess);

  // A may-exist create of an existing device changes nothing else.
  auto again = NewTapWithName(ctx_, "tap-rt0", {WithMTU(1300)});
  // With may-exist an existing device is kept as it is, so the MTU stays 1400 rather than 1300.
  again->Create(ctx_, true);
  EXPECT_EQ(netlink::LinkByName("tap-rt0").mtu, 1400u);

  // Resolution finds a tap through its link's name.
  auto resolved = ResolveInterfaceByID(ctx_, UUIDbyName("tap-rt0"));
  // The tap's Port row gives nothing in resolveByType, which has no tap case, so the search
  // reaches the kernel link of kind tun whose name hashes to this ID.
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "tap");

  // Detach removes the port and clears the object's switch as well.
  tap->Detach(ctx_);
  EXPECT_FALSE(PortExists("tap-rt0"));
  EXPECT_EQ(tap->Attrs().Switch, nullptr);
  tap->Delete(ctx_, false);
  EXPECT_THROW(netlink::LinkByName("tap-rt0"), errors::Error);
  // Enable on a deleted device fails with ErrObjectNotFound.
  auto enable = Thrown([&] { tap->Enable(ctx_); });
  EXPECT_TRUE(errors::Is(enable, ErrObjectNotFound())) << enable.what();
}

TEST_F(InterfacesSwitchTest, FailedAttachRollsTheTapBack) {
  Start(true);
  auto br = Bridge("br-f");
  // A port of that name exists already: the attach is refused and the
  // tap's handle deletes the device it made.
  Vsctl({"add-port", "br-f", "tap-rb1"});
  // The tap object is given the same name as the existing port.
  auto clash = NewTapWithName(ctx_, "tap-rb1", {WithSwitch(br)});
  clash->Create(ctx_, false);
  auto e = Thrown([&] { clash->Attach(ctx_, false); });
  // The refused attach carries the "attach inteface: " prefix.
  EXPECT_EQ(e.Message().rfind("attach inteface: ", 0), 0u) << e.what();
  EXPECT_THROW(netlink::LinkByName("tap-rb1"), errors::Error) << "rolled back: the device is deleted";
  // 37 bytes is one 36-character UUID plus a newline: exactly one port of that name remains, the
  // one that was there before.
  EXPECT_EQ(Vsctl({"--bare", "--columns=_uuid", "find", "Port", "name=tap-rb1"}).size(), 37u) << "theirs stays";
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

std::shared_ptr<VxLAN> Tunnel(const Ctx& ctx, std::shared_ptr<FacadeBridge> br, const std::string& name,
                              const char* remote, uint32_t vni, uint16_t port) {
  auto v = New<VxLAN>(ctx, {WithName(name), WithSwitch(br), WithVxlanSrc(*net::ParseIP("192.0.2.1")),
                            WithVxlanDst(*net::ParseIP(remote)), WithVxlanVni(common::utils::NewUint24(vni)),
                            WithVxlanDstPort(port), WithVxlanSplitHorizon(true)});
  return v;
}

TEST_F(InterfacesSwitchTest, VxlanPortsAndTheirSearches) {
  Start(false);
  auto br = Bridge("br-x");
  // A new switch has no VXLAN ports, so the map is empty.
  EXPECT_TRUE(FindUsedDstPort(ctx_).empty());
  auto a = Tunnel(ctx_, br, "vxlan-a", "192.0.2.10", 5000, 4789);
  // A mark set before Create is written as options:egress_pkt_mark.
  a->EgressPktMark = 10;
  a->Create(ctx_, true);
  // Every option is stored as a string, dst_port_redirect included as "0".
  EXPECT_EQ(Vsctl({"get", "Interface", "vxlan-a", "options"}),
            "{dst_port=\"4789\", dst_port_redirect=\"0\", egress_pkt_mark=\"10\", key=\"5000\", "
            "local_ip=\"192.0.2.1\", remote_ip=\"192.0.2.10\"}\n");
  // Split horizon is stored as the Port row's protected flag.
  EXPECT_EQ(Vsctl({"get", "Port", "vxlan-a", "protected"}), "true\n");
  auto b = Tunnel(ctx_, br, "vxlan-b", "192.0.2.11", 5000, 4789);
  b->EgressPktMark = 10;
  b->Create(ctx_, false);
  // The third tunnel sets no mark, on another VNI and destination port.
  Tunnel(ctx_, br, "vxlan-c", "192.0.2.12", 6000, 4790)->Create(ctx_, false);
  auto used = FindUsedDstPort(ctx_);
  // Destination ports are grouped by egress mark without repeats: a and b both give mark 10 and
  // port 4789, counted once, and c, with no mark, falls under 0 with 4790.
  EXPECT_EQ(used, (std::map<uint32_t, std::vector<uint16_t>>{{0, {4790}}, {10, {4789}}}));
  // 5000 is in use by a and b, 5001 by none.
  EXPECT_TRUE(IsVniInUse(ctx_, 5000));
  EXPECT_FALSE(IsVniInUse(ctx_, 5001));

  auto read = Get<VxLAN>(ctx_, {WithName("vxlan-a")});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ID(), a->ID());
  EXPECT_EQ(read->Vni.Uint32(), 5000u);
  EXPECT_EQ(read->DstIP.String(), "192.0.2.10");
  EXPECT_EQ(read->EgressPktMark, 10u);
  EXPECT_TRUE(read->SplitHorizon);
  Vsctl({"set", "Port", "vxlan-b", "protected=false"});
  // Polls up to 50 times, 20 ms apart, until the cleared protected flag reads back as SplitHorizon
  // false, and fails on the last try.
  for (int i = 0; i < 50; ++i) {
    auto b_read = Get<VxLAN>(ctx_, {WithName("vxlan-b")});
    ASSERT_TRUE(b_read);
    if (!b_read->SplitHorizon) break;
    ASSERT_LT(i, 49) << "the cleared flag never read back";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The new VNI is written to options:key, and the search then sees 5001 as used.
  read->UpdateVNI(ctx_, common::utils::NewUint24(5001));
  EXPECT_EQ(Vsctl({"get", "Interface", "vxlan-a", "options:key"}), "\"5001\"\n");
  EXPECT_TRUE(IsVniInUse(ctx_, 5001));

  // Stored values out of range: the VNI is clamped, the port left alone.
  Vsctl({"set", "Interface", "vxlan-a", "options:key=20000000", "options:dst_port=70000"});
  // The read does not fail on the out-of-range values.
  auto odd = Get<VxLAN>(ctx_, {WithName("vxlan-a")});
  ASSERT_TRUE(odd);
  // 20000000 exceeds the 24-bit maximum 16777215 and is clamped to it.
  EXPECT_EQ(odd->Vni.Uint32(), 16777215u);
  // 70000 does not fit 16 bits and is read as 0.
  EXPECT_EQ(odd->DstPort, 0);

  auto resolved = ResolveInterfaceByID(ctx_, a->ID());
  ASSERT_TRUE(resolved);
  // The kind comes from the Port row's type.
  EXPECT_EQ(resolved->Type(), "vxlan");

  a->Delete(ctx_, false);
  EXPECT_FALSE(PortExists("vxlan-a"));
  // May-not-exist accepts the gone port.
  a->Delete(ctx_, true);

  // With the database down the searches fail rather than answer "free".
  ovs_->StopDb();
  // The search errors instead of reporting the VNI as free.
  EXPECT_THROW(IsVniInUse(ctx_, 9999), errors::Error);
  EXPECT_THROW(FindUsedDstPort(ctx_), errors::Error);
  ovs_->StartDb();
}

TEST_F(InterfacesSwitchTest, ErspanPort) {
  Start(false);
  auto br = Bridge("br-e");
  // Without a name, the name is "erspan-" plus the first four hex digits of the ID.
  auto e = New<Erspan>(ctx_, {WithSwitch(br)});
  e->Options.RemoteIP = "192.0.2.9";
  e->Options.ErspanVer = "1";
  e->Options.ErspanIdx = "7";
  e->Create(ctx_, false);
  const std::string name = e->GetName();
  EXPECT_EQ(name, "erspan-" + e->ID().String().substr(0, 4));
  // Only the options that were set are written, each as a string.
  EXPECT_EQ(Vsctl({"get", "Interface", name, "options"}), "{erspan_idx=\"7\", erspan_ver=\"1\", remote_ip=\"192.0.2.9\"}\n");
  // The port is written in trunk mode although no VLAN was given.
  EXPECT_EQ(Vsctl({"get", "Port", name, "vlan_mode"}), "trunk\n");

  auto again = New<Erspan>(ctx_, {WithID(e->ID()), WithName(name), WithSwitch(br)});
  // The may-exist create finds the port and loads the stored options into the new object.
  again->Create(ctx_, true);
  EXPECT_EQ(again->Options, e->Options) << "the stored options, read back";
  // Get finds the port by ID alone and reads its name.
  auto read = Get<Erspan>(ctx_, {WithID(e->ID())});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetName(), name);
  EXPECT_EQ(read->Options.ErspanIdx, "7");

  e->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(name));
  // A second delete without may-not-exist fails with the usual prefix.
  auto err = Thrown([&] { e->Delete(ctx_, false); });
  EXPECT_EQ(err.Message().rfind("delete inteface: ", 0), 0u) << err.what();
}

TEST_F(InterfacesSwitchTest, PortTypeTheSwitchRefusesLeavesTheRowForTheCaller) {
  Start(false);
  auto br = Bridge("br-d");
  // A port whose interface type the switch cannot make: its error column
  // reaches the caller as the create error.
  auto e = New<Erspan>(ctx_, {WithName("dp0"), WithSwitch(br)});
  // The Erspan object only supplies rows to edit; the Interface row's type is replaced with one
  // the switch cannot make.
  IfaceRow row = e->ovsInterface();
  row.SetType("dpdk");
  PortRow port = e->ovsPort();
  std::vector<IfaceRow> rows{row};
  // The port is added straight through the bridge facade, and the switch's refusal comes back as
  // the error.
  auto err = Thrown([&] { br->AddPort(ctx_, e, AddPortOption{}, port, rows); });
  EXPECT_FALSE(err.Message().empty());
  // The Interface row stays, with a non-empty error column.
  EXPECT_EQ(Vsctl({"get", "Interface", "dp0", "error"}).find("[]"), std::string::npos);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/objects/interfaces/device.h"

namespace corvane::objects::interfaces {
namespace {

TEST_F(InterfacesSwitchTest, HostNicStandInOperations) {
  // The peer nic0p is raised so that nic0 can come up.
  Start(true);
  // No link of the generic kind can be made here: a veth end stands in
  // for the NIC in the operations, which act on names.
  ASSERT_TRUE(testing::Sh("ip link add nic0 type veth peer name nic0p && ip link set nic0p up"));
  auto d = New<Device>(ctx_, {WithName("nic0")});
  // The object is made from the name alone, so its kernel index is set by hand.
  d->Attrs().Index = static_cast<uint32_t>(netlink::LinkByName("nic0").index);

  d->Enable(ctx_);
  EXPECT_NE(netlink::LinkByName("nic0").flags & IFF_UP, 0u);
  d->EnablePromiscuousMode();
  // The link's promiscuity counter goes to 1 and back to 0.
  EXPECT_EQ(netlink::LinkByName("nic0").promiscuity, 1u);
  d->DisablePromiscuousMode();
  EXPECT_EQ(netlink::LinkByName("nic0").promiscuity, 0u);
  d->SetMTU(ctx_, 1450);
  // SetMTU changes both the link and the object.
  EXPECT_EQ(netlink::LinkByName("nic0").mtu, 1450u);
  EXPECT_EQ(d->MTU(), 1450);

  // Addresses on the NIC itself (VLAN 0): a replacement removes every
  // address of the link first.
  auto net4 = [](const char* text) {
    // Converts the parsed address to its 4-byte form for the IPv4 calls.
    auto p = net::ParseCIDR(text);
    return net::IPNet{p->first.To4(), p->second.mask};
  };
  d->SetIPAddress(net4("10.8.0.1/24"), false, 0);
  d->SetIPAddress(net4("10.8.1.1/24"), true, 0);
  auto own = netlink::AddrListAll(netlink::LinkByName("nic0").index);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].String(), "10.8.1.1/24");
  d->DeleteIPAddress(net4("10.8.1.1/24"), false, 0);
  // Deleting the one address leaves no IPv4 address on the link.
  EXPECT_TRUE(netlink::AddrList4(netlink::LinkByName("nic0").index).empty());

  // A missing link is an ordinary error of the promiscuous-mode calls.
  auto gone = New<Device>(ctx_, {WithName("nosuch0")});
  try {
    // The promiscuous-mode call surfaces netlink's ErrLinkNotFound as it is, while Enable reports
    // ErrObjectNotFound.
    gone->EnablePromiscuousMode();
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, netlink::ErrLinkNotFound())) << e.what();
  }
  auto enable = Thrown([&] { gone->Enable(ctx_); });
  EXPECT_TRUE(errors::Is(enable, ErrObjectNotFound())) << enable.what();

  // The loopback link is no device.
  EXPECT_EQ(Get<Device>(ctx_, {WithName("lo")}), nullptr);
  // Get gives null for the loopback link, while the object's own Get raises the loopback error.
  auto lo = New<Device>(ctx_, {WithName("lo")});
  EXPECT_NE(Thrown([&] { lo->Get(ctx_); }).Message().find("loopback is not device"), std::string::npos);

  // Attached to a bridge of an external network: in use, read back with
  // the network's identifier.
  auto br = Bridge("br-n");
  const auto network = uuid::UUID::New();
  // The bridge's external_ids:network is the network a device attached to it reports.
  Vsctl({"set", "Bridge", "br-n", "external_ids:network=" + network.String()});
  d->SetSwitch(br);
  // Before the attach, the NIC is free to use.
  EXPECT_NO_THROW(d->IsAvailableToUse(ctx_));
  d->Attach(ctx_, false);
  // Attaching marks the Port as a device and turns IPv6 off on the link.
  EXPECT_EQ(Vsctl({"get", "Port", "nic0", "external_ids:type"}), "device\n");
  EXPECT_EQ(Sh("cat /proc/sys/net/ipv6/conf/nic0/disable_ipv6"), "1\n");
  auto read = New<Device>(ctx_, {WithName("nic0")});
  // getOvs loads the switch rows into a fresh object.
  read->getOvs(ctx_);
  EXPECT_EQ(read->ExternalNetworkUUID(), network);
  EXPECT_EQ(read->InterfaceID(), d->InterfaceID());
  // Once attached, the check names the network and is ErrInterfaceAlreadyExists.
  auto used = Thrown([&] { read->IsAvailableToUse(ctx_); });
  EXPECT_NE(used.Message().find("interface nic0 in use by external network " + network.String()), std::string::npos)
      << used.what();
  EXPECT_TRUE(errors::Is(used, adapter::ovs::errors::ErrInterfaceAlreadyExists()));

  // With the database down neither question is answered "free".
  auto other = New<Device>(ctx_, {WithName("nic9")});
  // nic9 has no row, so with the database up it is free.
  EXPECT_NO_THROW(other->IsAvailableToUse(ctx_));
  ovs_->StopDb();
  // With the database down the check errors, but not with "in use", and getOvs errors as well.
  auto down = Thrown([&] { other->IsAvailableToUse(ctx_); });
  EXPECT_EQ(down.Message().find("in use"), std::string::npos) << down.what();
  EXPECT_THROW(other->getOvs(ctx_), errors::Error);
  ovs_->StartDb();
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

TEST_F(InterfacesSwitchTest, HostNicLookupAndListing) {
  Start(true);
  // Links of a kind are no NICs, nor is the loopback link; no kindless link
  // can be made in a namespace, so the kernel part lists nothing here.
  ASSERT_TRUE(testing::Sh("ip link add nic0 type veth peer name nic0p && ip tuntap add tap9 mode tap"));
  auto br = Bridge("br-n");
  const auto network = uuid::UUID::New();
  Vsctl({"set", "Bridge", "br-n", "external_ids:network=" + network.String()});
  // Adds a DPDK port marked as a device on both rows, with a native driver only when one is given.
  auto dpdk = [&](const std::string& name, const std::string& driver) {
    std::vector<std::string> args = {"add-port", "br-n", name, "--", "set", "Port", name, "external_ids:type=device",
                                     "--", "set", "Interface", name, "type=dpdk", "external_ids:type=device"};
    if (!driver.empty()) args.push_back("other_config:native-driver=" + driver);
    Vsctl(args);
  };
  dpdk("dpdk0", "ixgbe");
  dpdk("dpdk1", "i40e");
  // Without a native driver the row names a kernel NIC, and no link has it.
  dpdk("ghost0", "");
  // A DPDK row not marked as a device is someone else's.
  Vsctl({"add-port", "br-n", "other0", "--", "set", "Interface", "other0", "type=dpdk"});

  // Only dpdk0 and dpdk1 are listed: ghost0 has no native driver and no link of its name, other0
  // carries no device marker, and the kernel part adds nothing here.
  auto list = ListDevices(ctx_);
  std::set<std::string> names;
  for (const auto& d : list) names.insert(d->GetName());
  EXPECT_EQ(names, (std::set<std::string>{"dpdk0", "dpdk1"}));
  for (const auto& d : list) {
    EXPECT_TRUE(d->IsDPDKEnabled()) << d->GetName();
    EXPECT_EQ(d->ExternalNetworkUUID(), network);
  }

  auto found = GetDeviceByName(ctx_, "dpdk1");
  EXPECT_EQ(found->NativeDriver(), "i40e");
  auto m = std::static_pointer_cast<::device::Interface>(found->ProtoDevice());
  EXPECT_EQ(m->name(), "dpdk1");
  EXPECT_EQ(m->ext_net(), network.String());
  // The message reports uio_pci_generic as the driver, although the row's native driver is i40e.
  EXPECT_EQ(m->details().drv_info().driver(), "uio_pci_generic");

  auto missing = Thrown([&] { GetDeviceByName(ctx_, "nosuch0"); });
  // The name is quoted in the message, and the cause is ErrObjectNotFound.
  EXPECT_EQ(missing.Message().rfind("resolve device \"nosuch0\" by name: ", 0), 0u) << missing.what();
  EXPECT_TRUE(errors::Is(missing, ErrObjectNotFound())) << missing.what();
  auto quoted = Thrown([&] { GetDeviceByName(ctx_, "a\"b"); });
  // A quote inside the name is escaped in the message: a"b appears as "a\"b".
  EXPECT_EQ(quoted.Message().rfind("resolve device \"a\\\"b\" by name: ", 0), 0u) << quoted.what();

  // Without the switch database the listing still answers.
  ovs_->StopDb();
  // The listing answers without the database.
  EXPECT_NO_THROW(ListDevices(ctx_));
  ovs_->StartDb();
}

TEST_F(InterfacesSwitchTest, HostNicVlanSubInterfaces) {
  Start(true);
  ASSERT_TRUE(testing::Sh("ip link add nic0 type veth peer name nic0p"));
  // A probe VLAN link shows whether the kernel can make 802.1Q links at all; it is deleted again
  // before the real one is made.
  if (!testing::Sh("ip link add link nic0 name probe0 type vlan id 1 2>/dev/null")) {
    GTEST_SKIP() << "the kernel makes no 802.1Q links here (8021q not available)";
  }
  ASSERT_TRUE(testing::Sh("ip link del probe0"));
  auto d = New<Device>(ctx_, {WithName("nic0")});
  d->Attrs().Index = static_cast<uint32_t>(netlink::LinkByName("nic0").index);
  // AddVlan makes a link named after the parent and the VLAN ID, here nic0.100.
  d->AddVlan(100);
  EXPECT_NE(Sh("ip -d link show nic0.100").find("vlan protocol 802.1Q id 100"), std::string::npos);
  d->EnableVlan(100);
  // The enabled VLAN is listed with its VID.
  auto vlans = d->ListVlan();
  ASSERT_EQ(vlans.size(), 1u);
  EXPECT_EQ(vlans[0].Vid.Int(), 100);

  auto cidr = [](const char* text) {
    auto p = net::ParseCIDR(text);
    // IPv4 addresses are cut to 4 bytes, and others are kept as parsed.
    return net::IPNet{p->first.IsV4() ? p->first.To4() : p->first, p->second.mask};
  };
  // A non-zero VLAN routes the address to the sub-interface nic0.100.
  d->SetIPAddress(cidr("10.9.0.1/24"), false, 100);
  // The replacing call removes the earlier address from nic0.100.
  d->SetIPAddress(cidr("10.9.1.1/24"), true, 100);
  auto addrs = netlink::AddrListAll(netlink::LinkByName("nic0.100").index);
  ASSERT_EQ(addrs.size(), 1u) << "replace removes what was there";
  EXPECT_EQ(addrs[0].String(), "10.9.1.1/24");
  // With replace set, the zero network removes every address of the link.
  d->DeleteIPAddress(IPv4ZeroNet(), true, 100);
  EXPECT_TRUE(netlink::AddrListAll(netlink::LinkByName("nic0.100").index).empty());
  // A second removal on a link with no addresses raises nothing.
  d->DeleteIPAddress(IPv4ZeroNet(), true, 100);
  // DeleteVlan removes the link, and the list is then empty.
  d->DeleteVlan(100);
  EXPECT_TRUE(d->ListVlan().empty());

}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/objects/interfaces/bond.h"

namespace corvane::objects::interfaces {
namespace {

TEST_F(InterfacesSwitchTest, BondOfTwoVethEnds) {
  Start(true);
  auto br = Bridge("br-b");
  const auto network = uuid::UUID::New();
  // The bond later reads this network back from the bridge.
  Vsctl({"set", "Bridge", "br-b", "external_ids:network=" + network.String()});
  for (const char* m : {"m0", "m1", "m2"}) {
    // Three veth ends serve as members; only m0 and m1 are in the bond at first.
    ASSERT_TRUE(testing::Sh(std::string("ip link add ") + m + " type veth peer name " + m + "p"));
  }
  auto dev = [&](const char* name) { return New<Device>(ctx_, {WithName(name)}); };
  auto d0 = dev("m0"), d1 = dev("m1"), d2 = dev("m2");
  BondConfig tcp;
  tcp.Mode = "balance-tcp";
  tcp.LacpActive = "active";
  tcp.LacpInterval = "fast";
  tcp.LacpFallbackAB = true;
  const auto id = uuid::UUID::New();
  // The name option is overridden: a bond's name is always derived from its ID by NewBondName.
  auto bond = New<Bond>(ctx_, {WithID(id), WithName("ignored"), WithSwitch(br), WithBondDevices({d0, d1}),
                               WithBondConfig(tcp)});
  const std::string name = NewBondName(id);
  EXPECT_EQ(bond->GetName(), name);
  bond->Create(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Port", name, "bond_mode"}), "balance-tcp\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "lacp"}), "active\n");
  // The fast LACP interval is stored as lacp-time, and the fallback flag as lacp-fallback-ab.
  EXPECT_EQ(Vsctl({"get", "Port", name, "other_config"}), "{lacp-fallback-ab=\"true\", lacp-time=fast}\n");
  // Each member's link has IPv6 turned off.
  EXPECT_EQ(Sh("cat /proc/sys/net/ipv6/conf/m1/disable_ipv6"), "1\n");

  // Leaving balance-tcp clears the LACP column and the LACP keys; keys that
  // are not the bond's stay.
  Vsctl({"set", "Port", name, "other_config:keep=1"});
  BondConfig ab;
  ab.Mode = "active-backup";
  // The update clears the lacp column and the LACP keys it set; the added keep key stays.
  bond->UpdateBondConfig(ctx_, ab);
  EXPECT_EQ(Vsctl({"get", "Port", name, "bond_mode"}), "active-backup\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "lacp"}), "[]\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "other_config"}), "{keep=\"1\"}\n");
  BondConfig slb;
  slb.Mode = "balance-slb";
  // The rebalance interval is stored as a string in other_config.
  slb.RebalanceInterval = 5000;
  bond->UpdateBondConfig(ctx_, slb);
  EXPECT_EQ(Vsctl({"get", "Port", name, "other_config:bond-rebalance-interval"}), "\"5000\"\n");

  // Members: add one, remove two, the last one stays.
  bond->AddDevices(ctx_, {d2});
  // The interfaces column holds three 36-character UUIDs, two ", " separators, two brackets and a
  // newline: 108 + 4 + 2 + 1 = 115 bytes.
  EXPECT_EQ(Vsctl({"get", "Port", name, "interfaces"}).size(), 3 * 36 + 2 * 2 + 2 + 1);
  bond->DeleteDevices(ctx_, {d2});
  bond->DeleteDevices(ctx_, {d1});
  EXPECT_EQ(bond->GetDevices().size(), 1u);
  // Removing the last member is refused, and the member list is left as it was.
  auto last = Thrown([&] { bond->DeleteDevices(ctx_, {d0}); });
  EXPECT_NE(last.Message().find("cannot delete last interface from bond"), std::string::npos) << last.what();
  EXPECT_EQ(bond->GetDevices().size(), 1u);

  // Get reads the bond by ID alone, with its network and its current configuration.
  auto read = Get<Bond>(ctx_, {WithID(id)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ExternalNetworkUUID(), network);
  EXPECT_EQ(read->Config().Mode, "balance-slb");
  EXPECT_EQ(read->Config().RebalanceInterval, 5000);
  EXPECT_EQ(ListBond(ctx_).size(), 1u);
  auto resolved = ResolveInterfaceByID(ctx_, id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "bond");

  bond->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(name));
  EXPECT_TRUE(ListBond(ctx_).empty());
}

TEST_F(InterfacesSwitchTest, FailedBondCreateLeavesNoRow) {
  Start(true);
  auto br = Bridge("br-g");
  // The member has no kernel link: the port is added, switching IPv6 off
  // on the member fails, and the bond's rollback deletes the port again.
  const auto id = uuid::UUID::New();
  // The single member ghost0 has no kernel link.
  auto bond = New<Bond>(ctx_, {WithID(id), WithSwitch(br), WithBondDevices({New<Device>(ctx_, {WithName("ghost0")})})});
  auto e = Thrown([&] { bond->Create(ctx_, false); });
  EXPECT_EQ(e.Message().rfind("create inteface: ", 0), 0u) << e.what();
  // No port is left under the bond's derived name.
  EXPECT_FALSE(PortExists(NewBondName(id)));
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/adapter/libvirt/client/client.h"
#include "internal/objects/interfaces/vm.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::interfaces {
namespace {

namespace lvc = adapter::libvirt::client;

// Adds a libvirt client on the test driver that reads domain definitions from dir_; TearDown
// removes that client before the switch parts.
class VmInterfaceTest : public InterfacesSwitchTest {
 protected:
  void StartLibvirt() {
    // Clears any process-wide client before installing a new one.
    adapter::libvirt::SetClient(nullptr);
    lvc::New(ctx_, lvc::Options().SetSocket("test:///default").AddDir(dir_.path.string()));
  }
  void TearDown() override {
    try {
      lvc::Del(ctx_);
    } catch (const errors::Error&) {
    }
    InterfacesSwitchTest::TearDown();
  }
  // A domain that exists only as its definition file (shut off).
  void FileDomain(const std::string& uuid, const std::string& dev) {
    // Writes fd1.xml, a shut-off domain of the test driver with one ethernet interface targeting
    // dev at MTU 1400; FileText reads the same file back.
    tests::harness::Spit(dir_.path / "fd1.xml",
                         "<domain type='test'><name>fd1</name><uuid>" + uuid +
                             "</uuid><devices><interface type='ethernet'><target dev='" + dev +
                             "' managed='no'/><model type='virtio'/><mtu size='1400'/></interface></devices></domain>");
  }
  std::string FileText() { return tests::harness::Slurp(dir_.path / "fd1.xml"); }
  tests::harness::TmpDir dir_{"vm-iface"};
};

TEST_F(VmInterfaceTest, CreateReadCollideChangeMtuDelete) {
  Start(true);
  StartLibvirt();
  auto br = Bridge("br-vm");
  Vsctl({"set", "Bridge", "br-vm", "external_ids:network=" + uuid::UUID::New().String()});
  const auto id = uuid::UUID::Parse("0a1b2c3d-0000-4000-8000-000000000001");
  const std::string name = NewLibvirtName(id);
  // The name is "vm-" plus the first six hex digits of the ID: 0a1b2c3d-... gives vm-0a1b2c.
  ASSERT_EQ(name, "vm-0a1b2c");
  const std::string domain = "7d6a7b1e-0000-4000-8000-0000000000aa";
  FileDomain(domain, name);

  // The VM interface wraps a tap named after its ID; with a domain set, Create writes the domain
  // into the Port row and type tap into the Interface row.
  auto vm = NewLibvirt(ctx_, NewTapWithName(ctx_, name, {WithSwitch(br), WithMTU(1400)}), id);
  vm->SetDomain(adapter::libvirt::NewDomain(uuid::UUID::Parse(domain)));
  vm->Create(ctx_, true);
  EXPECT_EQ(Vsctl({"get", "Port", name, "_uuid"}), id.String() + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids:domain"}), "\"" + domain + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Interface", name, "external_ids:type"}), "tap\n");
  EXPECT_GT(netlink::LinkByName(name).index, 0);

  auto read = GetLibvirtByID(ctx_, id);
  EXPECT_EQ(read->GetName(), name);
  ASSERT_TRUE(read->HasDomain());
  EXPECT_EQ(read->Domain()->Name(), std::optional<std::string>("fd1"));
  EXPECT_EQ(read->Nic().mtu, std::optional<uint16_t>(1400));
  // The link state reads back as down.
  EXPECT_EQ(read->Nic().linkState, std::optional<std::string>("down"));
  // ResolveNetwork gives a 36-character UUID, taken from the bridge's external network.
  EXPECT_EQ(read->ResolveNetwork(ctx_).String().size(), 36u);
  auto resolved = ResolveInterfaceByID(ctx_, id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "libvirt");

  // Another VM's identifier with the same first six digits derives the
  // same name: refused, the first VM's port untouched.
  const auto other = uuid::UUID::Parse("0a1b2c3d-0000-4000-8000-000000000002");
  auto second = NewLibvirt(ctx_, NewTapWithName(ctx_, NewLibvirtName(other), {WithSwitch(br)}), other);
  auto e = Thrown([&] { second->Create(ctx_, true); });
  EXPECT_TRUE(errors::Is(e, ErrNameCollision())) << e.what();
  EXPECT_EQ(Vsctl({"get", "Port", name, "_uuid"}), id.String() + "\n");

  // An interface of the running "test" domain refuses the change; the shut
  // off file domain takes it in its definition and the switch row.
  auto running = NewLibvirt(ctx_, NewTapWithName(ctx_, "testnet0"), uuid::UUID::New());
  running->SetDomain(adapter::libvirt::NewDomain(uuid::UUID::Parse("6695eb01-f6a4-8304-79aa-97f2502e193f")));
  // One active domain refuses the whole call before anything is written, so the file keeps MTU
  // 1400.
  auto refused = Thrown([&] { UpdateLibvirtInterfacesMTU(ctx_, 1300, {read, running}); });
  EXPECT_NE(refused.Message().find("changing MTU is not supported: interface testnet0 is attached to active VM"),
            std::string::npos)
      << refused.what();
  EXPECT_NE(FileText().find("<mtu size='1400'/>"), std::string::npos) << "nothing changed";
  // A null entry is accepted; the shut-off domain's definition and the Interface row's mtu_request
  // both take 1300.
  UpdateLibvirtInterfacesMTU(ctx_, 1300, {read, nullptr});
  EXPECT_NE(FileText().find("1300"), std::string::npos) << FileText();
  EXPECT_EQ(Vsctl({"get", "Interface", name, "mtu_request"}), "1300\n");

  // The read-back object is given the bridge before it deletes the port and the link.
  read->SetSwitch(br);
  read->Delete(ctx_, false);
  EXPECT_FALSE(PortExists(name));
  EXPECT_THROW(netlink::LinkByName(name), errors::Error);
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

TEST_F(VmInterfaceTest, DomainElementAttachUpdateDetach) {
  Start(true);
  StartLibvirt();
  auto br = Bridge("br-vd");
  const auto id = uuid::UUID::Parse("0a1b2c3d-0000-4000-8000-000000000003");
  const std::string name = NewLibvirtName(id);
  const std::string domain = "7d6a7b1e-0000-4000-8000-0000000000bb";
  // A domain with no devices, so any interface element found in it later was added by the attach.
  tests::harness::Spit(dir_.path / "fd1.xml",
                       "<domain type='test'><name>fd1</name><uuid>" + domain + "</uuid><devices/></domain>");
  auto vm = NewLibvirt(ctx_, NewTapWithName(ctx_, name, {WithSwitch(br), WithMTU(1400)}), id);
  // Created without a domain: the Port row's external_ids hold only type=libvirt.
  vm->Create(ctx_, false);
  const std::string untouched = FileText();

  // Without a domain the hypervisor steps fail and change nothing; the
  // link operations have nothing to do.
  auto attach = Thrown([&] { vm->AttachWithFlags(ctx_, LibvirtAttachDetachHypervisor); });
  EXPECT_EQ(attach.Message().rfind("attach inteface: ", 0), 0u) << attach.what();
  auto update = Thrown([&] { vm->Update(ctx_, {.MTU = true, .Hypervisor = true}); });
  // An update that includes the hypervisor step reports the missing domain.
  EXPECT_EQ(update.Message(), "interface is not attached to domain");
  // Enable needs no domain and changes neither the file nor the row.
  vm->Enable(ctx_);
  EXPECT_EQ(FileText(), untouched);
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids"}), "{type=libvirt}\n");

  // The element, from the object.
  vm->SetModel(adapter::libvirt::ModelFromString("virtio"));
  vm->SetDriverQueues(2);
  vm->SetLinkState("up");
  vm->GetTap()->Attrs().HardwareAddr = *net::ParseMAC("52:54:00:aa:bb:0c");
  // The ethernet element lists mac, an unmanaged target, model, vhost driver queues, link state,
  // the tap's MTU and a disabled rom.
  EXPECT_EQ(vm->xmlDomainInterface().String(),
            "<interface type=\"ethernet\"><mac address=\"52:54:00:aa:bb:0c\"/><target dev=\"" + name +
                "\" managed=\"no\"/><model type=\"virtio\"/><driver name=\"vhost\" queues=\"2\"/><link "
                "state=\"up\"/><mtu size=\"1400\"/><rom enabled=\"no\"/></interface>");
  // With no model and DPDK on, the element becomes vhostuser on a server-mode unix socket at
  // GenVhostSocket, with no model or driver and no managed attribute on the target.
  vm->SetModel(adapter::libvirt::Model(0));
  vm->SetDPDK(true);
  EXPECT_EQ(vm->xmlDomainInterface().String(),
            "<interface type=\"vhostuser\"><mac address=\"52:54:00:aa:bb:0c\"/><source type=\"unix\" path=\"" +
                vm->GenVhostSocket() + "\" mode=\"server\"/><target dev=\"" + name +
                "\"/><link state=\"up\"/><mtu size=\"1400\"/><rom enabled=\"no\"/></interface>");
  vm->SetDPDK(false);

  // A hypervisor-only attach leaves the row; a port-only one writes the
  // domain into it.
  vm->SetDomain(adapter::libvirt::NewDomain(uuid::UUID::Parse(domain)));
  // The hypervisor-only attach writes the element into the definition and refreshes the domain's
  // name, but leaves the Port row alone.
  vm->AttachWithFlags(ctx_, LibvirtAttachDetachHypervisor);
  EXPECT_NE(FileText().find(name), std::string::npos) << FileText();
  EXPECT_EQ(vm->Domain()->Name(), std::optional<std::string>("fd1")) << "the reference is refreshed";
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids"}), "{type=libvirt}\n");
  vm->AttachWithFlags(ctx_, LibvirtAttachDetachPort);
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids:domain"}), "\"" + domain + "\"\n");

  // MTU alone changes nothing; with the hypervisor the element's mtu.
  vm->ApplyMTU(1300);
  // ApplyMTU changes only the object; an update without the hypervisor step leaves the definition
  // as it is.
  const std::string attached = FileText();
  vm->Update(ctx_, {.MTU = true});
  EXPECT_EQ(FileText(), attached);
  // With the hypervisor step the element's MTU becomes 1300, and 1400 is gone from the file.
  vm->Update(ctx_, {.MTU = true, .Hypervisor = true});
  EXPECT_NE(FileText().find("1300"), std::string::npos) << FileText();
  EXPECT_EQ(FileText().find("1400"), std::string::npos) << FileText();

  // Disable writes link state down into the element.
  vm->Disable(ctx_);
  auto down = FileText();
  EXPECT_NE(down.find("state=\"down\""), std::string::npos) << down;

  // A port-only detach drops the reference and the key, not the element.
  vm->DetachWithFlags(ctx_, LibvirtAttachDetachPort);
  EXPECT_FALSE(vm->HasDomain());
  EXPECT_EQ(Vsctl({"get", "Port", name, "external_ids"}), "{type=libvirt}\n");
  EXPECT_NE(FileText().find(name), std::string::npos);
  // The reference was dropped, so it is set again before the full detach removes the element.
  vm->SetDomain(adapter::libvirt::NewDomain(uuid::UUID::Parse(domain)));
  vm->Detach(ctx_);
  EXPECT_EQ(FileText().find(name), std::string::npos) << FileText();

  // Without may-not-exist, the delete of the port and tap created above must succeed.
  vm->Delete(ctx_, false);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "interfaces/libvirt.pb.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {
namespace {

// Sorted so that comparisons do not depend on listing order.
std::vector<std::string> Names(const std::vector<std::shared_ptr<Libvirt>>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v->GetName());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(VmInterfaceTest, ListsAndMessages) {
  Start(true);
  StartLibvirt();
  auto br = Bridge("br-vl");
  const auto network = uuid::UUID::New();
  Vsctl({"set", "Bridge", "br-vl", "external_ids:network=" + network.String()});
  EXPECT_TRUE(ListLibvirt(ctx_).empty());
  const std::string domain = "7d6a7b1e-0000-4000-8000-0000000000cc";
  const auto id1 = uuid::UUID::Parse("1a1b2c3d-0000-4000-8000-000000000001");
  const auto id2 = uuid::UUID::Parse("2a1b2c3d-0000-4000-8000-000000000002");
  // Only id1's interface is in the domain file; id2's is created without a domain.
  FileDomain(domain, NewLibvirtName(id1));

  auto vm1 = NewLibvirt(ctx_, NewTapWithName(ctx_, NewLibvirtName(id1), {WithSwitch(br), WithMTU(1400)}), id1);
  vm1->SetDomain(adapter::libvirt::NewDomain(uuid::UUID::Parse(domain)));
  vm1->Create(ctx_, false);
  auto vm2 = NewLibvirt(ctx_, NewTapWithName(ctx_, NewLibvirtName(id2), {WithSwitch(br)}), id2);
  vm2->Create(ctx_, false);

  const std::vector<std::string> both{"vm-1a1b2c", "vm-2a1b2c"};
  EXPECT_EQ(Names(ListLibvirt(ctx_)), both);
  // A domain found by UUID or by name lists its one interface. An unknown UUID gives an empty
  // list, while an unknown name raises an error.
  EXPECT_EQ(Names(ListLibvirtByDomain(ctx_, adapter::libvirt::NewDomain(uuid::UUID::Parse(domain)))),
            std::vector<std::string>{"vm-1a1b2c"});
  adapter::libvirt::DomainRef by_name;
  by_name.SetName("fd1");
  EXPECT_EQ(Names(ListLibvirtByDomain(ctx_, by_name)), std::vector<std::string>{"vm-1a1b2c"});
  EXPECT_TRUE(ListLibvirtByDomain(ctx_, adapter::libvirt::NewDomain(uuid::UUID::New())).empty());
  adapter::libvirt::DomainRef nowhere;
  nowhere.SetName("no-such-domain");
  EXPECT_THROW(ListLibvirtByDomain(ctx_, nowhere), errors::Error);
  // Both interfaces hang on a bridge of this network; an unknown network gives none.
  EXPECT_EQ(Names(ListLibvirtByNetworkID(ctx_, network)), both);
  EXPECT_TRUE(ListLibvirtByNetworkID(ctx_, uuid::UUID::New()).empty());

  auto read = GetLibvirtByID(ctx_, id1);
  // The message combines the Port row's ID, the bridge's network, the domain's ID and name, and
  // the NIC taken from the definition.
  auto msg = std::dynamic_pointer_cast<::libvirt::Interface>(read->ProtoInterface(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().interface_uuid(), id1.String());
  EXPECT_EQ(msg->summary().type(), ::common::LIBVIRT);
  EXPECT_EQ(msg->summary().name(), "vm-1a1b2c");
  EXPECT_EQ(msg->network_id(), network.String());
  ASSERT_TRUE(msg->has_domain());
  EXPECT_EQ(msg->domain().id(), domain);
  EXPECT_EQ(msg->domain().name(), "fd1");
  ASSERT_TRUE(msg->has_nic());
  EXPECT_EQ(msg->nic().model(), "virtio");
  EXPECT_EQ(msg->nic().mtu(), 1400u);
  EXPECT_TRUE(msg->has_qos());
  // A qos part is present without an egress setting.
  EXPECT_FALSE(msg->qos().has_egress());

  auto bare = std::dynamic_pointer_cast<::libvirt::Interface>(GetLibvirtByID(ctx_, id2)->ProtoInterface(ctx_));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_domain());
  // A read back holds the link state (down without a domain), nothing else.
  ASSERT_TRUE(bare->has_nic());
  // With no domain, the NIC part holds only the link state, down, and no model.
  EXPECT_EQ(bare->nic().link_state(), "down");
  EXPECT_FALSE(bare->nic().has_model());

  auto net_msg = std::dynamic_pointer_cast<::common::Interface>(read->Proto());
  ASSERT_TRUE(net_msg);
  EXPECT_EQ(net_msg->name(), "vm-1a1b2c");
  EXPECT_EQ(net_msg->type(), ::common::LIBVIRT);
  // The common message carries the name and type, but its id is empty.
  EXPECT_TRUE(net_msg->id().empty());

  auto only_link = NewLibvirt(ctx_, NewTapWithName(ctx_, "vm-link"), uuid::UUID::New());
  // With nothing set, there is no NIC message; after the link state is set, it holds the link
  // state and nothing else.
  EXPECT_EQ(only_link->ProtoNic(), nullptr);
  only_link->SetLinkState("up");
  auto nic = std::dynamic_pointer_cast<::libvirt::NIC>(only_link->ProtoNic());
  ASSERT_TRUE(nic);
  EXPECT_EQ(nic->link_state(), "up");
  EXPECT_FALSE(nic->has_model());
  EXPECT_FALSE(nic->has_mtu());

  // Both interfaces were created without may-exist and are deleted the same way.
  vm1->Delete(ctx_, false);
  vm2->Delete(ctx_, false);
}

}  // namespace
}  // namespace corvane::objects::interfaces
