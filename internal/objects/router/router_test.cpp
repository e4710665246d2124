// The files of the router kinds, their read-back and the tree scan, without
// BIRD (its control socket points at nothing). BIRD itself checks the same
// files in router_bird_system_test.cpp.
#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/objects/objects.h"
#include "internal/objects/router/router.h"
#include "internal/objects/router/router_fakes_test.h"
#include "tests/harness/tempdir.h"
#include "router/bgp.pb.h"
#include "router/route.pb.h"
#include "router/router.pb.h"

namespace corvane::objects::router {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Cidr;
using testing::FakeDatalink;
using testing::FakeSvi;
using testing::Ip;
using tests::harness::Slurp;
using tests::harness::Spit;
using tests::harness::TmpDir;

// One fixed datalink UUID, so Dir() and every network built in the fixture name the same
// directory.
const uuid::UUID kDatalink = uuid::UUID::Parse("3c1f0a00-1111-4222-8333-444455556666");

// Each test gets its own temporary base directory. The socket path names a file that is never
// created, so every BIRD reload fails.
class RouterFiles : public ::testing::Test {
 protected:
  RouterFiles() {
    settings_.base_directory = tmp_ / "router";
    settings_.bird_socket = tmp_ / "no-bird.ctl";
  }
  std::shared_ptr<VirtualRouter> Router(uint32_t vrf, std::optional<net::IPNet> svi = Cidr("192.0.2.2/24")) {
    auto net = std::make_shared<FakeDatalink>(kDatalink, vrf, std::make_shared<FakeSvi>("bvi-3c1f0a", svi));
    return New<VirtualRouter>(ctx_, {WithSettings(settings_), WithDatalinkNetwork(net)});
  }
  std::string Dir() const { return DatalinkDirectory(settings_, kDatalink); }
  // Creates the parent directories, then writes the file relative to the base directory.
  void Touch(const std::string& rel, const std::string& text = "") {
    fs::create_directories(fs::path(settings_.base_directory + "/" + rel).parent_path());
    Spit(settings_.base_directory + "/" + rel, text);
  }

  context::Context ctx_ = context::Context::Background();
  TmpDir tmp_{"corvane-router"};
  Settings settings_;
};

TEST_F(RouterFiles, VirtualRouterFileNamesItsTableAndVrf) {
  // 0 covers a network without a VRF.
  for (uint32_t n : {0u, 1001u}) {
    auto vr = Router(n);
    const std::string text = vr->Render();
    EXPECT_EQ(text, fmt::format("\nipv4 table Table{0};\n\nprotocol kernel Kernel{0} {{\n\tvrf \"vrf{0}\";\n"
                                "\tscan time 5;\n\tipv4 {{\n\t\ttable Table{0};\n\t\timport filter KernelImport;\n"
                                "\t\texport filter KernelExport;\n\t}};\n\tkernel table {0};\n}}\n\n"
                                "protocol direct Direct{0} {{\n\tvrf \"vrf{0}\";\n\tipv4 {{\n\t\ttable Table{0};\n"
                                "\t}};\n}}\n",
                                n));
  }
}

TEST_F(RouterFiles, StaticFileOrderAndNextHops) {
  auto vr = Router(1001);
  auto st = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr),
                               WithStaticRoute(Cidr("9.0.0.0/8"), {Ip("10.9.9.9")}),
                               WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("10.0.0.1"), Ip("10.0.0.2")}),
                               WithStaticRoute(Cidr("192.168.0.0/16"), {Ip("192.0.2.7")}),
                               WithStaticRoute(Cidr("172.16.0.0/12"), {}),
                               // The second route of one prefix replaces the first.
                               WithStaticRoute(Cidr("9.0.0.0/8"), {Ip("10.9.9.8")})});
  EXPECT_EQ(st->Render(),
            "\nprotocol static Static1001 {\n\tvrf \"vrf1001\";\n\tipv4 {\n\t\ttable Table1001;\n\t};\n"
            "\troute 10.0.0.0/8\n\t\tvia 10.0.0.1\n\t\tvia 10.0.0.2;\n"
            "\troute 192.168.0.0/16 via 192.0.2.7;\n"
            "\troute 9.0.0.0/8 recursive 10.9.9.8;\n"
            "}\n");
  // Without an address on the routed interface every single hop is recursive.
  auto bare = New<Static>(ctx_, {WithVirtualRouter(Router(5, std::nullopt)),
                                 WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("192.0.2.7")})});
  EXPECT_NE(bare->Render().find("\troute 10.0.0.0/8 recursive 192.0.2.7;\n"), std::string::npos);
  auto empty = New<Static>(ctx_, {WithVirtualRouter(vr)});
  // An empty table still writes the header and the closing brace.
  EXPECT_TRUE(empty->Render().ends_with("\t};\n}\n"));
}

// Fills a BGP entry with three groups of different types. The golden test and the copy test both
// use it.
BGP& Example(BGP& b) {
  b.LocalASN = 65010;
  b.PrefixLimit = 1000;
  b.Multihop = 2;
  b.BFD = {true, 300ms, 300ms, 2s, 3};
  b.AddNetwork(Cidr("203.0.113.0/24"), uuid::UUID::Parse("4b2f9c1e-8d3a-4e5f-9a6b-7c8d9e0f1a2b"));
  auto& up = b.AddPeerGroup(PeerGroupType::Uplink);
  up.PeerASN = 65020;
  up.PrefixLimit = 1000;
  up.LocalAddress = Ip("192.0.2.1");
  up.AddPeer(Ip("192.0.2.254"));
  up.AddPeer(Ip("192.0.2.253"));
  auto& down = b.AddPeerGroup(PeerGroupType::Downlink);
  down.PeerASN = 65010;
  down.LocalAddress = Ip("192.0.2.1");
  down.RouteReflector = {true, Ip("192.0.2.1")};
  down.AddPeer(Ip("192.0.2.3"));
  auto& mesh = b.AddPeerGroup(PeerGroupType::Mesh);
  mesh.PeerASN = 65010;
  mesh.LocalAddress = Ip("192.0.2.2");
  mesh.AddPeer(Ip("192.0.2.1"));
  return b;
}

TEST_F(RouterFiles, BgpFileIsTheGolden) {
  auto b = New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(Router(7))});
  EXPECT_EQ(Example(*b).Render(), Slurp(CORVANE_SOURCE_DIR "/internal/objects/router/testdata/bgp_example.conf"));
  // The peer name is built from the group type, the VRF index 7 and the address with dots turned
  // into underscores.
  EXPECT_EQ(b->PeerGroup[0]->Peer[0]->Name(), "PeerUplink7_192_0_2_254");
}

// What a written file reads back as, for the settings that are not written
// whole: multihop below 2 and prefix limits below 2 are left out.
TEST_F(RouterFiles, BgpWriteReadRoundTrip) {
  // The _back fields hold what each setting should read back as.
  struct Case {
    bool bfd;
    uint8_t multihop, multihop_back;
    uint32_t limit, limit_back;
    PeerGroupType type;
  };
  // Multihop and prefix limit survive only with an Uplink first group and a value of at least 2.
  // Every other case reads back 0.
  const Case cases[] = {
      {true, 2, 2, 1000, 1000, PeerGroupType::Uplink},  {false, 0, 0, 0, 0, PeerGroupType::Uplink},
      {true, 1, 0, 1, 0, PeerGroupType::Uplink},        {false, 2, 0, 1000, 0, PeerGroupType::Other},
      {true, 2, 0, 1000, 0, PeerGroupType::Mesh},
  };
  auto vr = Router(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("bfd {} multihop {} limit {} type {}", c.bfd, c.multihop, c.limit, String(c.type)));
    auto b = New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr), WithLocalASN(65010),
                             WithPrefixLimit(c.limit), WithMultihop(c.multihop), WithBFDEnabled(c.bfd),
                             WithBFDMinRxInterval(300ms), WithBFDMinTxInterval(1500ms),
                             WithBFDIdleTxInterval(90s), WithBFDMultiplier(5),
                             WithPeerGroup({{c.type, 65020, 0, Ip("192.0.2.1"), {}, {Ip("192.0.2.254"), Ip("198.51.100.9")}},
                                            {PeerGroupType::Downlink, 65010, 0, Ip("192.0.2.2"), {true, Ip("192.0.2.1")}, {}}})});
    // Added with host bits set; after the file round trip the key is the masked text.
    b->AddNetwork(Cidr("10.1.2.3/24"), kDatalink);
    b->AddNetwork(Cidr("9.0.0.0/8"), kDatalink);
    const std::string path = tmp_ / "bgp.conf";
    Spit(path, b->Render());
    // The read-back entry has no settings; ReadConfig needs only the path.
    auto back = New<BGP>(ctx_, {WithVirtualRouter(vr)});
    back->ReadConfig(path);
    EXPECT_EQ(back->LocalASN, 65010u);
    EXPECT_EQ(back->Multihop, c.multihop_back);
    EXPECT_EQ(back->PrefixLimit, c.type == PeerGroupType::Uplink ? c.limit_back : 0u);
    EXPECT_EQ(back->BFD.Enabled, c.bfd);
    if (c.bfd) {
      EXPECT_EQ(back->BFD.MinRxInterval, 300ms);
      EXPECT_EQ(back->BFD.MinTxInterval, 1500ms);
      EXPECT_EQ(back->BFD.IdleTxInterval, 90s);
      EXPECT_EQ(back->BFD.Multiplier, 5u);
    }
    ASSERT_EQ(back->PeerGroup.size(), 2u);
    EXPECT_EQ(back->PeerGroup[0]->Type, c.type);
    EXPECT_EQ(back->PeerGroup[0]->PeerASN, 65020u);
    EXPECT_EQ(back->PeerGroup[0]->PrefixLimit, c.type == PeerGroupType::Uplink ? c.limit_back : 0u);
    ASSERT_EQ(back->PeerGroup[0]->Peer.size(), 2u);
    EXPECT_EQ(back->PeerGroup[0]->Peer[1]->Address.String(), "198.51.100.9");
    // Peer names read from the file equal the names that were generated when writing it.
    EXPECT_EQ(back->PeerGroup[0]->Peer[1]->name, b->PeerGroup[0]->Peer[1]->Name());
    EXPECT_TRUE(back->PeerGroup[1]->RouteReflector.Enable);
    EXPECT_EQ(back->PeerGroup[1]->RouteReflector.ClusterID->String(), "192.0.2.1");
    EXPECT_TRUE(back->PeerGroup[1]->Peer.empty());
    // The key becomes the network's own text once it went through the file.
    ASSERT_EQ(back->Network.count("10.1.2.0/24"), 1u);
    EXPECT_EQ(back->Network.at("10.1.2.0/24").Network, kDatalink);
    // Rendering the read-back entry must give the same text, so the round trip is stable.
    EXPECT_EQ(back->Render(), b->Render()) << "a read-back writes the same file";
  }
}

// Each network entry is owned by a UUID. Deleting with a different UUID does nothing, and adding
// with a different UUID takes the entry over.
TEST_F(RouterFiles, BgpNetworkTableOwnership) {
  auto b = New<BGP>(ctx_, {});
  const auto a = uuid::UUID::New(), other = uuid::UUID::New();
  b->AddNetwork(Cidr("10.1.2.3/24"), a);
  // The key keeps the text as given, while the stored Prefix is masked.
  EXPECT_EQ(b->Network.at("10.1.2.3/24").Prefix.String(), "10.1.2.0/24");
  b->DeleteNetwork(Cidr("10.1.2.3/24"), other);
  EXPECT_EQ(b->GetNetwork(a).size(), 1u);
  b->AddNetwork(Cidr("10.1.2.3/24"), other);  // taken over
  EXPECT_TRUE(b->GetNetwork(a).empty());
  b->DeleteNetwork(Cidr("10.1.2.3/24"), other);
  EXPECT_TRUE(b->Network.empty());
  // A copy shares no group, peer or prefix with its source.
  Example(*b);
  // The copy's groups must point back to the copy, not to the source.
  auto copy = b->DeepCopy();
  copy->PeerGroup[0]->Peer.clear();
  copy->Network.clear();
  EXPECT_EQ(b->PeerGroup[0]->Peer.size(), 2u);
  EXPECT_EQ(b->Network.size(), 1u);
  EXPECT_EQ(copy->PeerGroup[1]->Bgp, copy.get());
}

TEST(RouterDuration, TextAndBack) {
  // Units compose and fractions are allowed: 90s becomes "1m30s", 1500ms becomes "1.5s", and
  // 1500ns becomes "1.5µs".
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {300ms, "300ms"}, {2s, "2s"}, {90s, "1m30s"}, {1500ms, "1.5s"}, {0ns, "0s"}, {1500ns, "1.5\u00b5s"},
      {3601s, "1h0m1s"}};
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(DurationText(d), text);
    // Parsing each text must give back the original duration.
    EXPECT_EQ(ParseDurationText(text), d) << text;
  }
  EXPECT_EQ(ParseDurationText("250us"), 250us);
  EXPECT_FALSE(ParseDurationText("fast"));
  // A number without a unit is rejected.
  EXPECT_FALSE(ParseDurationText("10"));
}

// The scan accepts only TreeName-form names of directories and files.
TEST_F(RouterFiles, TreeScanSkipsWhatNamesNoObject) {
  const auto vr_id = uuid::UUID::New();
  const auto st1 = uuid::UUID::Parse("00000000-0000-4000-8000-000000000001");
  const auto st2 = uuid::UUID::Parse("00000000-0000-4000-8000-000000000002");
  const std::string dl = TreeName(kDatalink);
  // A router file inside a directory whose name is not a UUID, so it is ignored.
  Touch("not-a-uuid/" + TreeName(vr_id) + kRouterSuffix);
  Touch(TreeName(uuid::UUID::New()));  // a plain file named like a UUID
  // The dashed String() form differs from TreeName, so this file names nothing.
  Touch(dl + "/" + vr_id.String() + kRouterSuffix);  // dashed: names nothing
  // st2 is written before st1, so the choice below follows file names, not write order.
  Touch(dl + "/" + TreeName(st2) + kStaticSuffix, "\nprotocol static Static0 {\n\troute 10.0.0.0/8 via 1.2.3.4;\n}\n");
  Touch(dl + "/" + TreeName(st1) + kStaticSuffix, "\nprotocol static Static0 {\n\troute 10.9.0.0/16 via 1.2.3.4;\n}\n");
  // Before a correctly named router file exists, there is no router to find.
  EXPECT_FALSE((Get<VirtualRouter>(ctx_, {WithSettings(settings_), WithID(vr_id)})));
  EXPECT_TRUE(List<VirtualRouter>(ctx_, settings_).empty());
  Touch(dl + "/" + TreeName(vr_id) + kRouterSuffix);

  auto vr = GetByDatalinkID<VirtualRouter>(ctx_, kDatalink, settings_);
  ASSERT_TRUE(vr);
  EXPECT_EQ(vr->RouterID(), vr_id);
  EXPECT_EQ(vr->DatalinkID(), kDatalink);
  ASSERT_TRUE(vr->GetStatic());
  // Of two static files, the one first by name is attached.
  EXPECT_EQ(vr->GetStatic()->RouterID(), st1) << "the first static file by name";
  EXPECT_EQ(vr->GetStatic()->Routes().count("10.9.0.0/16"), 1u);
  // The attached static entry is bound weakly back to this same router object.
  EXPECT_EQ(vr->GetStatic()->GetVirtualRouter(), vr);
  EXPECT_EQ(vr->GetStatic()->VirtualRouterID(), vr_id);
  EXPECT_FALSE(vr->GetBgp());
  EXPECT_TRUE(vr->IsUsed());
  EXPECT_EQ(List<VirtualRouter>(ctx_, settings_).size(), 1u);
  EXPECT_TRUE(List<Static>(ctx_, settings_).empty());
}

TEST_F(RouterFiles, NothingThereMeansNotFound) {
  const auto id = uuid::UUID::New();
  EXPECT_FALSE((Get<VirtualRouter>(ctx_, {WithSettings(settings_), WithID(id)})));
  EXPECT_FALSE(GetByDatalinkID<VirtualRouter>(ctx_, kDatalink, settings_));
  EXPECT_TRUE(List<VirtualRouter>(ctx_, settings_).empty());
  EXPECT_TRUE(List<BGP>(ctx_, settings_).empty());
  try {
    // GetByID throws an error matching ErrObjectNotFound, whereas Get above returns null.
    GetByID<VirtualRouter>(ctx_, id, settings_);
    FAIL() << "found a router that is not there";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "router not found");
    EXPECT_TRUE(errors::Is(e, objects::ErrObjectNotFound()));
  }
  auto vr = New<VirtualRouter>(ctx_, {WithSettings(settings_), WithID(id)});
  try {
    // Calling Get directly on an entry throws instead of returning null.
    vr->Get(ctx_);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "get router: not found");
  }
}

TEST_F(RouterFiles, OptionsActOnTheirKindsOnly) {
  // Static and BGP options given to a VirtualRouter are ignored, and each New gets a fresh ID.
  auto a = New<VirtualRouter>(ctx_, {WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("1.1.1.1")}), WithLocalASN(5)});
  auto b = New<VirtualRouter>(ctx_, {});
  EXPECT_NE(a->RouterID(), b->RouterID());
  EXPECT_EQ(New<Entry>(ctx_, {WithID(kDatalink)})->Type(), "");
  // WithID skips a plain Entry because its Type is empty.
  EXPECT_NE(New<Entry>(ctx_, {WithID(kDatalink)})->RouterID(), kDatalink);
  // The uplink group takes the prefix limit as set so far.
  auto bgp = New<BGP>(ctx_, {WithPeerGroup({{PeerGroupType::Uplink, 1, 77, {}, {}, {}}}), WithPrefixLimit(100),
                             WithPeerGroup({{PeerGroupType::Uplink, 1, 77, {}, {}, {}},
                                            {PeerGroupType::Mesh, 1, 77, {}, {}, {}}})});
  // Set before WithPrefixLimit(100) ran; the uplink group at index 1 comes after it and gets 100.
  EXPECT_EQ(bgp->PeerGroup[0]->PrefixLimit, 0u);
  EXPECT_EQ(bgp->PeerGroup[1]->PrefixLimit, 100u);
  EXPECT_EQ(bgp->PeerGroup[2]->PrefixLimit, 77u);
}

// Without BIRD: writes that cannot be confirmed are undone, and a forced
// delete still succeeds.
TEST_F(RouterFiles, RefusedReloadPutsTheTreeBack) {
  auto vr = Router(3);
  const std::string other = Dir() + "/" + TreeName(uuid::UUID::New()) + kBgpSuffix;
  try {
    // Fails because the reload cannot reach BIRD; the directory this create made must then be
    // removed.
    vr->Create(ctx_, false);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.Message().starts_with("create router: ")) << e.Message();
  }
  EXPECT_FALSE(fs::exists(Dir())) << "the directory this create made is gone again";

  // A directory with another object's file keeps it, and a static file of
  // earlier requests keeps its routes.
  Touch(TreeName(kDatalink) + "/" + fs::path(other).filename().string(), "theirs");
  auto st = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr),
                               WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("192.0.2.9")})});
  const std::string st_file = Dir() + "/" + TreeName(st->RouterID()) + kStaticSuffix;
  // Both the earlier content and the mode 0640 must survive the refused create.
  Spit(st_file, "earlier routes");
  ::chmod(st_file.c_str(), 0640);
  EXPECT_THROW(st->Create(ctx_, false), errors::Error);
  EXPECT_EQ(Slurp(st_file), "earlier routes");
  struct stat sb {};
  ASSERT_EQ(::stat(st_file.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  // The other object's file stays, and no router file is left behind.
  EXPECT_THROW(vr->Create(ctx_, false), errors::Error);
  EXPECT_EQ(Slurp(other), "theirs");
  EXPECT_FALSE(fs::exists(Dir() + "/" + TreeName(vr->RouterID()) + kRouterSuffix));
  // A non-forced delete of the whole directory is refused, and both files are restored.
  EXPECT_THROW(vr->Delete(ctx_, false), errors::Error);
  EXPECT_EQ(Slurp(other), "theirs") << "a refused delete puts the directory back";
  EXPECT_EQ(Slurp(st_file), "earlier routes");

  // Emptying the table makes the forced delete remove the file instead of rewriting it.
  st->DeleteNetwork(Cidr("10.0.0.0/8"), {});
  EXPECT_NO_THROW(st->Delete(ctx_, true));
  EXPECT_FALSE(fs::exists(st_file));
  // The forced router delete removes the whole directory even though BIRD does not answer.
  EXPECT_NO_THROW(vr->Delete(ctx_, true));
  EXPECT_FALSE(fs::exists(Dir()));
  try {
    // The file is already gone, so removing it fails and the error names the removal.
    st->Delete(ctx_, false);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.Message().starts_with("delete router: remove ")) << e.Message();
  }
}

TEST_F(RouterFiles, NotifyScript) {
  // Root is needed to hand the script to the user bird.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the script to the user bird";
  struct passwd* pw = ::getpwnam("bird");
  if (pw == nullptr) GTEST_SKIP() << "no user bird";
  auto b = New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(Router(12))});
  fs::create_directories(Dir());
  const std::string path = b->GenerateVrrpNotifyScript();
  EXPECT_EQ(path, Dir() + "/notify.sh");
  EXPECT_EQ(Slurp(path), Slurp(CORVANE_SOURCE_DIR "/internal/objects/router/testdata/notify_vrf12.sh"));
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // The script must be readable and executable only by its owner bird and that group.
  EXPECT_EQ(sb.st_mode & 07777, 0550u);
  EXPECT_EQ(sb.st_uid, pw->pw_uid);
  EXPECT_EQ(sb.st_gid, pw->pw_gid);
}

}  // namespace
}  // namespace corvane::objects::router

namespace corvane::objects::router {
namespace {

TEST_F(RouterFiles, MessagesOfRoutersAndRoutes) {
  auto vr = Router(7);
  // A router without parts leaves the bgp and static UUID fields unset.
  auto msg = std::dynamic_pointer_cast<::router::Router>(vr->Proto());
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->router_uuid(), vr->RouterID().String());
  EXPECT_FALSE(msg->has_bgp_uuid());
  EXPECT_FALSE(msg->has_static_uuid());

  StaticRoute r;
  r.Distance = 200;
  r.Prefix = Cidr("10.0.0.0/8");
  r.Date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  // Hostentry is left empty, which Proto sends as "<nil>".
  r.NextHop.push_back({Ip("192.0.2.9"), "v0"});
  auto rs = std::dynamic_pointer_cast<::route::RouteStatic>(Proto(r));
  EXPECT_EQ(rs->host_entry(), "<nil>");
  EXPECT_EQ(rs->timestamp(), 1700000000u);
  EXPECT_EQ(rs->next_hop(0).interface(), "v0");

  auto b = New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr),
                           WithPeerGroup({{PeerGroupType::Downlink, 65010, 0, Ip("192.0.2.1"), {true, std::nullopt},
                                           {Ip("192.0.2.3")}}})});
  auto bm = std::dynamic_pointer_cast<::bgp::BGP>(b->Proto());
  ASSERT_EQ(bm->peer_group_size(), 1);
  EXPECT_TRUE(bm->peer_group(0).route_reflector().enable());
  EXPECT_TRUE(bm->peer_group(0).route_reflector().cluster_id().empty());
  // Each peer's BFD state carries its neighbor address without asking BIRD.
  EXPECT_EQ(bm->peer_group(0).peer(0).bfd().state().neighbor_address(), "192.0.2.3");
  EXPECT_EQ(bm->router_uuid(), vr->RouterID().String());

  // A peer the instance does not have: refused before BIRD is asked.
  try {
    b->GetRoute(ctx_, std::nullopt, 1, Ip("198.51.100.1"));
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "get router: peer 198.51.100.1 not found");
  }
}

}  // namespace
}  // namespace corvane::objects::router

namespace corvane::objects::router {
namespace {

// A replay finds what the journal says was made: an existing file is left
// as it is and BIRD (absent here) is not asked; a missing one is written,
// and BIRD's answer then matters.
TEST_F(RouterFiles, ReplayedCreateOfWhatExists) {
  auto vr = Router(9);
  const std::string file = Dir() + "/" + TreeName(vr->RouterID()) + kRouterSuffix;
  Touch(TreeName(kDatalink) + "/" + TreeName(vr->RouterID()) + kRouterSuffix, "as it was");
  // A replay with the file already present writes nothing, asks nothing, and does not throw.
  EXPECT_NO_THROW(vr->Create(ctx_, true));
  EXPECT_EQ(Slurp(file), "as it was");
  auto bgp = New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr)});
  Touch(TreeName(kDatalink) + "/" + TreeName(bgp->RouterID()) + kBgpSuffix, "\n");
  // The same holds for BGP when its file already exists.
  EXPECT_NO_THROW(bgp->Create(ctx_, true));
  fs::remove(file);
  // Without the file, the replay writes it and reloads BIRD. BIRD is absent, so it throws and the
  // write is undone.
  EXPECT_THROW(vr->Create(ctx_, true), errors::Error);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvane::objects::router
