// The network frame against a real ovsdb-server and ovs-vswitchd: the
// blackhole network created, read back every way, listed and deleted;
// read-backs that must fail; an outage that must not read as "no network";
// VLAN and VXLAN port allocation from the database's rows.
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/objects/networks/allocation.h"
#include "internal/objects/networks/fakes_test.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "networks/blackhole.pb.h"

namespace corvane::objects::networks {
namespace {

namespace ovs = adapter::ovs;
namespace pipelines = usecase::networks::pipelines;

const uuid::UUID kBlackholeID = uuid::UUID::Parse("ffffffff-ffff-ffff-ffff-ffffffffffff");

class NetworkTest : public testing::NetworkSystemTest {
 protected:
  void SetUp() override { Start(); }

  // A blackhole network made as its create use case makes it.
  std::pair<std::shared_ptr<Blackhole>, std::shared_ptr<switches::OvS>> MakeBlackhole(const uuid::UUID& id) {
    auto bh = New<Blackhole>(ctx_, {WithID(id), WithMTU(68)});
    auto pipeline = pipelines::NewBlackhole();
    pipeline.SetID(pipelines::PipelineID(id));
    auto sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(bh), switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    return {bh, sw};
  }
};

TEST_F(NetworkTest, BlackholeRoundTrip) {
  {
    auto [bh, sw] = MakeBlackhole(kBlackholeID);
    bh->Create(ctx_, false);
  }
  const std::string name = "ovs-ffffff";
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:network"}), "\"" + kBlackholeID.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:type"}), "blackhole\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:overlay"}), "blackhole\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:mtu"}), "\"68\"\n");

  std::weak_ptr<Network> gone;
  {
    auto got = Get<Blackhole>(ctx_, {WithID(kBlackholeID)});
    ASSERT_TRUE(got);
    gone = got;
    EXPECT_EQ(got->GetName(), "vnet-ffff");
    EXPECT_EQ(got->MTU(), 68);
    auto sw = GetSwitchByType<switches::OvS>(*got);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->GetName(), name);
    auto msg = std::dynamic_pointer_cast<::blackhole::BlackholeNet>(got->Proto(ctx_));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->summary().network_uuid(), kBlackholeID.String());
    EXPECT_EQ(msg->summary().name(), "vnet-ffff");
    EXPECT_EQ(msg->summary().type(), ::common::Blackhole);
    EXPECT_EQ(msg->bridge().name(), name);
    EXPECT_EQ(msg->vm_interface_size(), 0);
  }
  // The network and its bridge do not keep each other alive.
  EXPECT_TRUE(gone.expired());

  EXPECT_EQ(GetNetworkByID<Blackhole>(ctx_, kBlackholeID)->NetworkID(), kBlackholeID);
  auto resolved = ResolveNetworkByID(ctx_, kBlackholeID);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "blackhole");
  ASSERT_EQ(List<Blackhole>(ctx_).size(), 1u);
  EXPECT_TRUE(List<L2>(ctx_).empty());
  auto all = ListAll(ctx_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->NetworkID(), kBlackholeID);

  // The MTU change of a blackhole is the object's alone.
  resolved->UpdateMTU(ctx_, 1500);
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:mtu"}), "\"68\"\n");

  GetNetworkByID<Blackhole>(ctx_, kBlackholeID)->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(ResolveNetworkByID(ctx_, kBlackholeID), nullptr);  // no bridge: none, no error
  EXPECT_TRUE(ListAll(ctx_).empty());
  try {
    GetNetworkByID<Blackhole>(ctx_, kBlackholeID);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "network not found");
    EXPECT_TRUE(errors::Is(e, objects::ErrObjectNotFound()));
  }
  // A forced delete of what is gone succeeds; an unforced one does not.
  auto [again, sw] = MakeBlackhole(kBlackholeID);
  EXPECT_NO_THROW(again->Delete(ctx_, true));
  EXPECT_THROW(again->Delete(ctx_, false), DeleteError);
}

TEST_F(NetworkTest, ReadBackRefusesBridgesOfAnotherShape) {
  {
    auto [bh, sw] = MakeBlackhole(kBlackholeID);
    bh->Create(ctx_, false);
  }
  const std::string name = "ovs-ffffff";
  struct Case {
    std::string mtu;
    std::string type;
    bool reads;
  } cases[] = {
      {"68", "blackhole", true}, {"65536", "blackhole", false}, {"-1", "blackhole", false},
      {"1e3", "blackhole", false}, {"", "blackhole", false},   {"68", "l2", false},
  };
  for (const auto& c : cases) {
    Vsctl({"set", "Bridge", name, "external_ids:mtu=\"" + c.mtu + "\"", "external_ids:type=" + c.type});
    Eventually([&] {
      ovs::Bridge b;
      b.SetName(name);
      ovs::GetBridge(ctx_, b);
      return b.GetExternalIDs()->at("mtu") == c.mtu && b.GetExternalIDs()->at("type") == c.type;
    });
    EXPECT_EQ(Get<Blackhole>(ctx_, {WithID(kBlackholeID)}) != nullptr, c.reads) << c.mtu << " " << c.type;
    if (c.reads) continue;
    // A bridge of the id that yields no network: "network not found".
    try {
      ResolveNetworkByID(ctx_, kBlackholeID);
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), "network not found");
    }
  }
  // Overlay keys that name no kind, or none at all.
  Vsctl({"set", "Bridge", name, "external_ids:overlay=nothing", "external_ids:mtu=\"68\"", "external_ids:type=blackhole"});
  Eventually([&] { return Get<Blackhole>(ctx_, {WithID(kBlackholeID)}) != nullptr; });
  EXPECT_THROW(ResolveNetworkByID(ctx_, kBlackholeID), errors::Error);
  EXPECT_TRUE(List<Blackhole>(ctx_).empty());  // the pattern holds both keys
}

TEST_F(NetworkTest, AnOutageIsAnErrorNotAnAbsence) {
  {
    auto [bh, sw] = MakeBlackhole(kBlackholeID);
    bh->Create(ctx_, false);
  }
  ovs_->StopDb();
  Eventually([&] { return !ovs::Frame(ctx_, [](ovs::Client& c, const Ctx&) { return c.DB().Connected(); }); });
  // The cache may still show the bridge, but its read-back cannot be told
  // from a missing network; an unknown id cannot be told from a free one.
  // Each says so at once: none waits for the bridge's OpenFlow side.
  auto [bounded, cancel] = context::WithTimeout(ctx_, std::chrono::seconds(3));
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"GetNetworkByID", [&, c = bounded] { GetNetworkByID<Blackhole>(c, kBlackholeID); }},
      {"Resolve existing", [&, c = bounded] { ResolveNetworkByID(c, kBlackholeID); }},
      {"Resolve unknown", [&, c = bounded] { ResolveNetworkByID(c, uuid::UUID::New()); }},
      {"List", [&, c = bounded] { List<Blackhole>(c); }},
      {"List other kind", [&, c = bounded] { List<Mgmt>(c); }},
      {"ListAll", [&, c = bounded] { ListAll(c); }},
  };
  for (const auto& k : cases) {
    const auto start = std::chrono::steady_clock::now();
    try {
      k.call();
      ADD_FAILURE() << k.name << ": no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, adapter::ovs::ovsdb::ErrNotConnected())) << k.name << ": " << e.what();
      EXPECT_FALSE(errors::Is(e, objects::ErrObjectNotFound())) << k.name << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << k.name << " took its time";
  }
  cancel();
  ovs_->StartDb();
}

TEST_F(NetworkTest, VlansComeFromPortRows) {
  const std::string br = "ovs-d1d1d1";
  Vsctl({"add-br", br, "--", "set", "Port", br, "tag=100"});
  // Two BVIs; the second one's interface cannot work (a VXLAN without a
  // remote), its Port row still holds its VLAN.
  Vsctl({"add-port", br, "bvi-000001", "tag=2", "--", "set", "Interface", "bvi-000001", "type=internal"});
  Vsctl({"add-port", br, "bvi-000002", "tag=3", "--", "set", "Interface", "bvi-000002", "type=vxlan"});
  Vsctl({"add-port", br, "other-1", "tag=4", "--", "set", "Interface", "other-1", "type=internal"});
  Eventually([&] { return UsedVlans(ctx_, br).size() == 3; });
  const auto used = UsedVlans(ctx_, br);
  EXPECT_EQ(std::set<uint16_t>(used.begin(), used.end()), (std::set<uint16_t>{2, 3, 100}));
  EXPECT_EQ(GenerateVlan(ctx_, br).Uint16(), 4);
  // The datalink network of that bridge hands out the same.
  auto datalink_network = New<Datalink>(ctx_, {WithID(uuid::UUID::Parse("d1d1d1d1-0000-4000-8000-000000000001"))});
  EXPECT_EQ(datalink_network->GenerateVlan(ctx_).Uint16(), 4);

  // Sixteen creates on one datalink, each holding the lock from the
  // allocation until its port is written: sixteen VLANs.
  ovs::Bridge bridge;
  bridge.SetName(br);
  ovs::GetBridge(ctx_, bridge);
  constexpr int kThreads = 16;
  std::vector<uint16_t> got(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        try {
          auto lock = datalink_network->LockVlans();
          const uint16_t vlan = GenerateVlan(ctx_, br).Uint16();
          ovs::Interface iface;
          iface.SetUUID(uuid::UUID::New().String());
          iface.SetName(fmt::format("bvi-{:06d}", 100 + i));
          iface.SetType(std::string("internal"));
          ovs::Port port;
          port.SetUUID(uuid::UUID::New().String());
          port.SetName(iface.GetName());
          port.SetTag(vlan);
          std::vector<ovs::Interface> ifaces{iface};
          ovs::Frame(ctx_, [&](ovs::Client& c, const Ctx& x) { c.AddPort(x, false, bridge, port, ifaces); });
          got[i] = vlan;
        } catch (const errors::Error& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(std::set<uint16_t>(got.begin(), got.end()).size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(*std::min_element(got.begin(), got.end()), 4);

  // An outage is no free VLAN.
  ovs_->StopDb();
  EXPECT_THROW(GenerateVlan(ctx_, "ovs-none00"), errors::Error);
  ovs_->StartDb();
}

// Sixteen allocations on one datalink at once, each holding its VLAN with no
// row written yet: sixteen VLANs, all free again once the reservations end.
TEST_F(NetworkTest, VlanReservationsHoldTheirVlans) {
  const auto id = uuid::UUID::Parse("d2d2d2d2-0000-4000-8000-000000000001");
  const std::string br = BridgeName(id);
  Vsctl({"add-br", br, "--", "set", "Port", br, "tag=100"});
  Vsctl({"add-port", br, "bvi-000001", "tag=2", "--", "set", "Interface", "bvi-000001", "type=internal"});
  Eventually([&] { return UsedVlans(ctx_, br).size() == 2; });
  constexpr int kThreads = 16;
  std::vector<uint16_t> got(kThreads);
  std::vector<std::string> failures(kThreads);
  std::latch all_held(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        std::optional<VlanReservation> r;
        try {
          r.emplace(ReserveVlan(ctx_, id));
          got[i] = r->Vlan().Uint16();
        } catch (const errors::Error& e) {
          failures[i] = e.what();
        }
        all_held.arrive_and_wait();
      });
    }
  }
  for (const auto& f : failures) EXPECT_EQ(f, "");
  const std::set<uint16_t> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(*distinct.begin(), 3);
  EXPECT_FALSE(distinct.contains(100));
  // Released: the first hole is free again; a moved reservation holds on.
  auto a = ReserveVlan(ctx_, id);
  EXPECT_EQ(a.Vlan().Uint16(), 3);
  VlanReservation b = std::move(a);
  EXPECT_EQ(ReserveVlan(ctx_, id).Vlan().Uint16(), 4);
}

TEST_F(NetworkTest, VxlanDstPortsByPacketMark) {
  EXPECT_EQ(GenerateVxlanDstPort(ctx_, 1001), 2000);
  Vsctl({"add-br", "br-x"});
  Vsctl({"add-port", "br-x", "vxlan-aaaaaa-10.0.0.2", "--", "set", "Interface", "vxlan-aaaaaa-10.0.0.2",
         "type=vxlan", "options:remote_ip=10.0.0.2", "options:dst_port=2000", "options:egress_pkt_mark=1001"});
  Vsctl({"add-port", "br-x", "vxlan-bbbbbb-10.0.0.3", "--", "set", "Interface", "vxlan-bbbbbb-10.0.0.3",
         "type=vxlan", "options:remote_ip=10.0.0.3", "options:dst_port=2001", "options:egress_pkt_mark=1002"});
  Eventually([&] { return FindUsedDstPort(ctx_).size() == 2; });
  EXPECT_EQ(GenerateVxlanDstPort(ctx_, 1001), 2000);  // the VRF's own port
  EXPECT_EQ(GenerateVxlanDstPort(ctx_, 1002), 2001);
  EXPECT_EQ(GenerateVxlanDstPort(ctx_, 1003), 2002);  // a new VRF: the first hole
  // An overlay network asks with its bridge's VRF.
  auto overlay = New<L2C>(ctx_);
  EXPECT_THROW(overlay->GenerateVxlanDstPort(ctx_), errors::Error);
  auto v = vrf::New<vrf::OvS>(ctx_, {vrf::WithVrfID(1002)});
  overlay->AddSwitch(switches::New<switches::OvS>(ctx_, {switches::WithVrf(v)}));
  auto lock = overlay->LockVxlanDstPorts();
  EXPECT_EQ(overlay->GenerateVxlanDstPort(ctx_), 2001);
}

// An L2 network's bridge with a VRF and one port, created, its MTU changed
// on the bridge read back, and deleted; the VRF of a storage network that
// another bridge still uses stays.
class L2Test : public NetworkTest {
 protected:
  struct Made {
    std::shared_ptr<L2> l2;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<vrf::OvS> vrf;
    std::shared_ptr<testing::TrailInterface> port;
  };
  Made Make(std::vector<std::string>* trail, std::shared_ptr<objects::Network> overlay = nullptr) {
    Made m;
    const auto id = uuid::UUID::New();
    m.l2 = New<L2>(ctx_, {WithID(id), WithMTU(1500)});
    m.vrf = vrf::New<vrf::OvS>(ctx_);
    m.vrf->Generate(ctx_);
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(id));
    std::vector<switches::Option> options{switches::WithNetwork(m.l2), switches::WithVrf(m.vrf),
                                          switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
                                          switches::WithFirewallDirectory(ovs_->Dir())};
    if (overlay) options.push_back(switches::WithOverlayNetwork(overlay));
    m.sw = switches::New<switches::OvS>(ctx_, options);
    m.port = std::make_shared<testing::TrailInterface>("uplink-x", trail);
    m.sw->AddInterface(m.port);
    return m;
  }
  std::string Vrfs() { return ovs_->OvsdbClient({"dump", ovs_->DbEndpoint(), "Open_vSwitch", "Vrf", "table_id"}); }
};

TEST_F(L2Test, CreateUpdateMTUAndDelete) {
  std::vector<std::string> trail;
  auto m = Make(&trail);
  const std::string name = m.sw->GetName();
  m.l2->Create(ctx_, false);
  EXPECT_EQ(trail, (std::vector<std::string>{"create", "attach", "enable"}));
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:overlay"}), "l2\n");
  EXPECT_NE(Vrfs().find("1001"), std::string::npos) << Vrfs();

  // The MTU change on a network read back through its bridge.
  {
    auto again = New<L2>(ctx_, {WithID(m.l2->NetworkID())});
    auto sw = switches::Get<switches::OvS>(ctx_, {switches::WithName(name), switches::WithNetwork(again),
                                                   switches::WithFirewallDirectory(ovs_->Dir())});
    ASSERT_TRUE(sw);
    again->UpdateMTU(ctx_, 9000);
    EXPECT_EQ(again->MTU(), 9000);
    EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:mtu"}), "\"9000\"\n");
    EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:min_mtu"}), "\"0\"\n");
  }
  try {
    New<L2>(ctx_)->UpdateMTU(ctx_, 1400);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "ovs bridge not found for l2 network 00000000-0000-0000-0000-000000000000");
  }

  // Without force the first failing port stops the delete; the bridge stays.
  trail.clear();
  m.port->fail = {"detach"};
  EXPECT_THROW(m.l2->Delete(ctx_, false), DeleteError);
  EXPECT_EQ(trail, (std::vector<std::string>{"detach"}));
  EXPECT_EQ(Vsctl({"list-br"}), name + "\n");
  // With force it goes on, and the VRF goes with the bridge.
  trail.clear();
  m.l2->Delete(ctx_, true);
  EXPECT_EQ(trail, (std::vector<std::string>{"detach", "delete!"}));
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(Vrfs().find("1001"), std::string::npos) << Vrfs();
}

TEST_F(L2Test, StorageVrfInUseStays) {
  auto storage = New<Storage>(ctx_);
  auto m = Make(nullptr, storage);
  m.l2->Create(ctx_, false);
  EXPECT_EQ(Vsctl({"get", "Bridge", m.sw->GetName(), "external_ids:overlay"}), "storage\n");
  // Another bridge on the same VRF.
  ovs::Bridge other = ovs::NewBridge("br-other", nullptr, false, uuid::UUID::New());
  other.SetVrf(m.vrf->VrfID().String());
  ovs::Frame(ctx_, [&](ovs::Client& c, const Ctx& x) { c.AddBridge(x, false, other, nullptr, nullptr); });
  m.l2->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"list-br"}), "br-other\n");
  EXPECT_NE(Vrfs().find("1001"), std::string::npos) << Vrfs();
}

// A storage network: the L2 part's bridge with the storage overlay key, a
// storage port, the MTU change written on a bridge that was created, not
// read back, and the delete that takes the port off the bridge first.
TEST_F(L2Test, StorageCreateUpdateMTUAndDelete) {
  std::vector<std::string> trail;
  const auto id = uuid::UUID::New();
  auto storage = New<Storage>(ctx_, {WithID(id), WithMTU(1500)});
  auto pipeline = pipelines::NewStorage();
  pipeline.SetID(pipelines::PipelineID(id));
  auto sw = switches::New<switches::OvS>(
      ctx_, {switches::WithNetwork(storage->Base()), switches::WithOverlayNetwork(storage),
             switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
             switches::WithFirewallDirectory(ovs_->Dir())});
  auto port = std::make_shared<testing::TrailInterface>("storage-abcdef", &trail);
  port->kind = "internal";
  storage->AddInterface(port);
  sw->AddInterface(port);
  EXPECT_EQ(storage->StorageInterfaces().size(), 1u);
  EXPECT_TRUE(storage->GetInterfaces().empty());
  storage->Create(ctx_, false);
  const std::string name = sw->GetName();
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:overlay"}), "storage\n");
  const std::string hwaddr = Vsctl({"get", "Bridge", name, "other_config:hwaddr"});

  try {
    storage->UpdateMTU(ctx_, 9000);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "the MTU of storage ports cannot be set");
  }
  uint16_t ports_mtu = 0;
  SetInternalInterfacesMTUSetter([&](const Ctx&, const auto& ports, uint16_t mtu) {
    EXPECT_EQ(ports.size(), 1u);
    ports_mtu = mtu;
  });
  storage->UpdateMTU(ctx_, 9000);
  SetInternalInterfacesMTUSetter(nullptr);
  EXPECT_EQ(ports_mtu, 9000);
  EXPECT_EQ(storage->MTU(), 9000);
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "external_ids:overlay"}), "storage\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", name, "other_config:hwaddr"}), hwaddr);

  trail.clear();
  storage->Delete(ctx_, false);
  EXPECT_EQ(trail, (std::vector<std::string>{"delete"}));  // once, by the storage network
  EXPECT_EQ(Vsctl({"list-br"}), "");

  try {
    auto bare = New<Storage>(ctx_);
    bare->SetBase(nullptr);
    bare->Create(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "base network not exists");
  }
}

}  // namespace
}  // namespace corvane::objects::networks
