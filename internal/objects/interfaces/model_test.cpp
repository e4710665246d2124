// The object model without daemons: defaults, names and identifiers, error
// texts, the two guards, options, VLAN attributes and patch names.
#include <net/if.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/objects.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {
namespace {

using common::utils::NewUint12;
// The context is built once in a function-local static and then shared by every test that calls
// Bg. C++ makes that first initialization thread-safe.
const Ctx& Bg() {
  static const Ctx c = Ctx::Background();
  return c;
}

// Turns plain ints into a VLAN ID list so tests can write cases such as V({10, 20}). Each value is
// cast to uint16_t before it reaches NewUint12.
std::vector<Uint12> V(std::initializer_list<int> l) {
  std::vector<Uint12> out;
  for (int v : l) out.push_back(NewUint12(static_cast<uint16_t>(v)));
  return out;
}
// Reverses V so that the stored Uint12 values can be compared, in order, against an int vector
// with EXPECT_EQ.
std::vector<int> Ints(const std::vector<Uint12>& l) {
  std::vector<int> out;
  for (auto v : l) out.push_back(v.Int());
  return out;
}

TEST(Entry, Defaults) {
  auto e = New<Entry>(Bg());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetName(), "");
  EXPECT_EQ(e->MTU(), 1500);
  EXPECT_EQ(e->Flags(), 0u);
  EXPECT_EQ(e->AdminState().State, kAdminDown);
  EXPECT_EQ(e->AdminState().Name, "AdminDown");
  EXPECT_EQ(e->Vlan(), nullptr);
  EXPECT_EQ(e->Type(), "");
  EXPECT_EQ(e->GetAddress()->String(), "0.0.0.0/0");
  // Two separate New calls must give different IDs even though both names are empty, so the ID
  // does not come from the name here.
  EXPECT_NE(e->ID(), New<Entry>(Bg())->ID());
  // Proto returns a generic message pointer. The cast proves its concrete type, and ASSERT ends
  // the test before m is used if the cast gives null.
  auto m = std::dynamic_pointer_cast<::common::Interface>(e->Proto());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_bridge());
  EXPECT_EQ(m->id(), "");

  // Admin words must match exactly. Only "AdminUp" and "up" give kAdminUp, while "UP", "adminup"
  // and "" all give kAdminDown. The word is streamed into the failure text to show which case
  // broke.
  for (auto [word, want] : std::vector<std::pair<std::string, InterfaceLinkStateID>>{
           {"AdminUp", kAdminUp}, {"up", kAdminUp}, {"UP", kAdminDown}, {"adminup", kAdminDown}, {"", kAdminDown}}) {
    e->SetAdminState(word);
    EXPECT_EQ(e->Attrs().AdminLinkState, want) << word;
  }
  // Setting the admin state to up also sets IFF_UP, and for this entry Flags then holds nothing
  // else.
  e->SetAdminState("up");
  EXPECT_EQ(e->Flags(), static_cast<unsigned>(IFF_UP));
  // A stored admin value outside the known states can still be read back, but its Name comes out
  // empty rather than as some label.
  e->Attrs().AdminLinkState = static_cast<InterfaceLinkStateID>(7);
  EXPECT_EQ(e->AdminState().Name, "");
  // Operational words map to integer codes by exact, case-sensitive match. "lower-layer-down"
  // gives 3, "up" gives 6 and "not-present" gives 1. "lowerlayerdown" and "Up" both fall to 0.
  for (auto [word, want] : std::vector<std::pair<std::string, int>>{
           {"lower-layer-down", 3}, {"lowerlayerdown", 0}, {"up", 6}, {"not-present", 1}, {"Up", 0}}) {
    e->SetOperState(word);
    EXPECT_EQ(e->Attrs().LinkOperState, want) << word;
  }
}

// New always builds an object, while Get on a plain Entry gives null. Internal and Patch name
// themselves as kind prefix plus the first four ID characters. MakeForGet with no options leaves
// the name empty.
TEST(Entry, FactoriesOfKindsWithOwnConstructors) {
  EXPECT_EQ(New<Entry>(Bg()) == nullptr, false);
  EXPECT_EQ(Get<Entry>(Bg()), nullptr);
  auto internal = New<Internal>(Bg());
  EXPECT_EQ(internal->GetName(), "internal-" + internal->ID().String().substr(0, 4));
  EXPECT_EQ(Kind<Internal>::MakeForGet(Bg(), {})->GetName(), "");
  auto patch = New<Patch>(Bg());
  EXPECT_EQ(patch->GetName(), "patch-" + patch->ID().String().substr(0, 4));
  // A new Patch starts with an access-mode VLAN rather than with no VLAN.
  EXPECT_EQ(patch->GetVlan().Mode(), VlanMode::kAccess);
}

TEST(Names, UUIDbyNameIsTheRawDigest) {
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72: no version digit forced.
  EXPECT_EQ(UUIDbyName("abc").String(), "90015098-3cd2-4fb0-d696-3f7d28e17f72");
  // The same name always gives the same ID. The Internal test below relies on this: it checks that
  // the OVS interface row's UUID equals UUIDbyName of the name.
  EXPECT_EQ(UUIDbyName("eth0"), UUIDbyName("eth0"));
  // nameForType takes six leading hex digits for bond and libvirt and four for vxlan. libvirt uses
  // the prefix "vm-". tap and device get an empty name.
  auto id = uuid::UUID::Parse("0123abcd-0000-4000-8000-000000000000");
  EXPECT_EQ(nameForType("bond", id), "bond-0123ab");
  EXPECT_EQ(nameForType("libvirt", id), "vm-0123ab");
  EXPECT_EQ(nameForType("vxlan", id), "vxlan-0123");
  EXPECT_EQ(nameForType("tap", id), "");
  EXPECT_EQ(nameForType("device", id), "");
}

// Fifteen bytes pass, which is the kernel's 15 characters plus terminator. Sixteen bytes, the
// empty name, "..", a slash and a space are all rejected.
TEST(Names, LinkNamesAreCheckedBeforeAnyRequest) {
  EXPECT_NO_THROW(netlink::CheckName("fifteen-bytes-x"));
  for (std::string bad : {"sixteen-bytes-xx", "", "..", "a/b", "a b"}) {
    EXPECT_THROW(netlink::CheckName(bad), errors::Error) << bad;
  }
  // LinkByName runs the same name check before any request, so the error is
  // ErrInterfaceNameTooLong rather than a netlink failure. FAIL marks the path where nothing was
  // thrown.
  try {
    netlink::LinkByName("sixteen-bytes-xx");
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrInterfaceNameTooLong())) << e.what();
  }
  // DisableIPv6 also refuses a name with path components. So the name check guards this call too,
  // and not only link requests.
  auto e = New<Entry>(Bg(), {WithName("../../../../tmp/x")});
  EXPECT_THROW(e->DisableIPv6(), errors::Error);
}

TEST(Errors, TextsAndNotFound) {
  const auto cause = errors::New("boom");
  const std::vector<std::pair<Op, std::string>> cases{
      {Op::kCreate, "create inteface: boom"}, {Op::kGet, "get inteface: boom"},
      {Op::kAttach, "attach inteface: boom"}, {Op::kDetach, "detach inteface: boom"},
      {Op::kUpdate, "update inteface: boom"}, {Op::kDelete, "delete inteface: boom"},
      {Op::kEnable, "enable inteface: boom"}, {Op::kDisable, "disable inteface: boom"}};
  // Each Op puts its verb before the cause's text, and errors::Is still finds the original cause
  // inside the wrapped error.
  for (const auto& [op, text] : cases) {
    auto e = MakeInterfaceError(op, cause);
    EXPECT_EQ(e.Message(), text);
    EXPECT_TRUE(errors::Is(e, cause));
  }
  // For a get, the not-found errors of OVS ports, OVS interfaces and netlink links all become one
  // "not found" message that matches ErrObjectNotFound.
  for (const auto& missing : {adapter::ovs::errors::ErrPortNotFound(), adapter::ovs::errors::ErrInterfaceNotFound(),
                              netlink::ErrLinkNotFound()}) {
    auto e = MakeInterfaceError(Op::kGet, missing);
    EXPECT_EQ(e.Message(), "get inteface: not found");
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
  }
  // This folding applies only to get. A delete whose link is missing is not turned into
  // ErrObjectNotFound.
  EXPECT_FALSE(errors::Is(MakeInterfaceError(Op::kDelete, netlink::ErrLinkNotFound()), ErrObjectNotFound()));
}

// A kind whose create fails at a chosen step, counting forced deletes.
class Probe : public Entry {
 public:
  // With rollback set, a guarded failure calls Delete with force true, which this probe only
  // counts. Without rollback, rollback_ is left unset.
  explicit Probe(bool with_rollback) {
    if (with_rollback) rollback_ = [this](const Ctx& ctx, const errors::Error&) { Delete(ctx, true); };
  }
  // The failure is thrown inside a Step tagged kCreate, so the guard sees a step error and not one
  // thrown directly by the body.
  void Create(const Ctx& ctx, bool) override {
    guard(ctx, [&] { Step(Op::kCreate, [] { throw errors::New("add port"); }); });
  }
  void CreateReturning(const Ctx& ctx) {
    // Throws from the guarded body outside any Step. The test uses this to show that such an error
    // causes no rollback.
    guard(ctx, [] { throw errors::New("returned"); });
  }
  void PackageCreate(const Ctx& ctx, Op op) {
    // Runs one failing Step under the chosen Op through HandleErrorPackage, so the test can see
    // which ops end in a forced delete.
    HandleErrorPackage(ctx, *this, [&] { Step(op, [] { throw errors::New("step"); }); });
  }
  // Only forced deletes are counted. A non-forced call adds nothing and does nothing else.
  void Delete(const Ctx&, bool force) override { forced += force ? 1 : 0; }
  int forced = 0;
};

// A failed create step comes out as an InterfaceError carrying the step's text, and the rollback
// runs exactly once. An error thrown outside a step is a plain errors::Error and leaves the count
// at 1.
TEST(Guards, RollbackRules) {
  auto p = std::make_shared<Probe>(true);
  try {
    p->Create(Bg(), false);
    FAIL();
  } catch (const InterfaceError& e) {
    EXPECT_EQ(e.Message(), "create inteface: add port");
  }
  EXPECT_EQ(p->forced, 1);
  EXPECT_THROW(p->CreateReturning(Bg()), errors::Error);
  EXPECT_EQ(p->forced, 1) << "a returned error rolls nothing back";

  // A probe without a rollback hook still gets the wrapped InterfaceError, but no delete happens.
  auto none = std::make_shared<Probe>(false);
  EXPECT_THROW(none->Create(Bg(), false), InterfaceError);
  EXPECT_EQ(none->forced, 0);

  // HandleErrorPackage forces a delete only after failed create or attach steps. Get, delete,
  // update and disable failures leave the object alone. Each case uses a fresh probe so counts do
  // not carry over.
  for (auto [op, deletes] : std::vector<std::pair<Op, int>>{{Op::kCreate, 1}, {Op::kAttach, 1}, {Op::kGet, 0},
                                                           {Op::kDelete, 0}, {Op::kUpdate, 0}, {Op::kDisable, 0}}) {
    auto q = std::make_shared<Probe>(false);
    EXPECT_THROW(q->PackageCreate(Bg(), op), InterfaceError);
    EXPECT_EQ(q->forced, deletes);
  }
}

// A switch that does nothing except record added and removed interfaces, keyed by InterfaceID.
// This lets the tests see what switch options did.
class FakeSwitch : public objects::Switch {
 public:
  void AddInterface(std::shared_ptr<objects::Interface> i) override { added[i->InterfaceID()] = i; }
  void Attach(const Ctx&, std::shared_ptr<objects::Interface>, bool) override {}
  void Create(const Ctx&, bool) override {}
  void DelInterface(std::shared_ptr<objects::Interface> i) override { added.erase(i->InterfaceID()); }
  void Delete(const Ctx&, bool) override {}
  void Detach(const Ctx&, std::shared_ptr<objects::Interface>) override {}
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override { return added; }
  std::string GetName() const override { return "br"; }
  bool IsDPDK() const override { return false; }
  std::shared_ptr<objects::Network> OverlayNetwork() const override { return nullptr; }
  ProtoMessage Proto() const override { return nullptr; }
  void SetVrf(std::shared_ptr<objects::Vrf>) override {}
  uuid::UUID SwitchID() const override { return {}; }
  std::string Type() const override { return "fake"; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> added;
};

TEST(Options, AppliedInOrder) {
  auto id = uuid::UUID::New();
  auto sw = std::make_shared<FakeSwitch>();
  // Options run left to right, so the second WithName wins. WithSwitch runs before WithID, so the
  // switch receives the entry while it still has its first ID.
  auto e = New<Internal>(Bg(), {WithSwitch(sw), WithID(id), WithName("a"), WithName("b"), WithMTU(9000),
                                WithVlan(NewVlan(VlanMode::kTrunk, V({10})))});
  EXPECT_EQ(e->ID(), id);
  EXPECT_EQ(e->GetName(), "b");
  EXPECT_EQ(e->MTU(), 9000);
  EXPECT_EQ(e->GetVlan().Mode(), VlanMode::kTrunk);
  ASSERT_EQ(sw->added.size(), 1u);
  // The map key was read when WithSwitch ran, before WithID replaced the ID, so it does not equal
  // id. Putting WithSwitch after WithID would change the key.
  EXPECT_NE(sw->added.begin()->first, id) << "filed under the ID it had then";
  auto other = std::make_shared<FakeSwitch>();
  // ApplyOptions runs options on an object that already exists. WithoutSwitch clears its Switch
  // attribute.
  ApplyOptions(*e, {WithoutSwitch(sw)});
  EXPECT_EQ(e->Attrs().Switch, nullptr);

  // Peers pair only within one kind.
  auto a = New<Patch>(Bg(), {WithName("uplink-a")});
  // WithPeer pairs both ends. b points to a, and a is updated to point back to b.
  auto b = New<Patch>(Bg(), {WithName("downlink-a"), WithPeer(a)});
  EXPECT_EQ(b->Peer(), a);
  EXPECT_EQ(a->Peer(), b);
  // A Patch given an Internal as peer keeps no peer. An Internal given a Patch leaves that Patch's
  // existing pairing unchanged.
  auto c = New<Patch>(Bg(), {WithPeer(New<Internal>(Bg()))});
  EXPECT_EQ(c->Peer(), nullptr);
  auto d = New<Internal>(Bg(), {WithPeer(a)});
  EXPECT_EQ(a->Peer(), b);
}

TEST(Vlan, ApplyParseAndLists) {
  struct ApplyCase {
    uint8_t mode;
    std::vector<int> vids;
    std::optional<std::string> vlan_mode;
    std::optional<int64_t> tag;
    std::optional<std::vector<int64_t>> trunks;
  };
  // Each case starts from tag 42 and trunks {1}. Access sets the tag to the first VID (0 when
  // there are none) and clears trunks. Trunk drops the tag and lists every VID. Native-tagged and
  // dot1q-tunnel set the tag and clear trunks. Native-untagged puts the first VID in both. Mode 0
  // picks "access" for one VID and "trunk" for two, and leaves tag and trunks alone.
  const std::vector<ApplyCase> cases{
      {1, {}, "access", 0, std::vector<int64_t>{}},
      {1, {7, 8}, "access", 7, std::vector<int64_t>{}},
      {2, {10, 20}, "trunk", std::nullopt, std::vector<int64_t>{10, 20}},
      {3, {5}, "native-tagged", 5, std::vector<int64_t>{}},
      {4, {100, 200}, "native-untagged", 100, std::vector<int64_t>{100}},
      {5, {9}, "dot1q-tunnel", 9, std::vector<int64_t>{}},
      {0, {9}, "access", 42, std::vector<int64_t>{1}},
      {0, {9, 10}, "trunk", 42, std::vector<int64_t>{1}},
  };
  for (const auto& c : cases) {
    PortRow row;
    // The columns are pre-filled so each case shows which ones Apply overwrites, clears or leaves
    // as they were.
    row.SetTag(42).SetTrunks(std::vector<int64_t>{1});
    std::vector<Uint12> vids;
    for (int v : c.vids) vids.push_back(NewUint12(static_cast<uint16_t>(v)));
    NewVlan(static_cast<VlanMode>(c.mode), vids).Apply(row);
    EXPECT_EQ(row.GetVLANMode(), c.vlan_mode) << int(c.mode);
    EXPECT_EQ(row.GetTag(), c.tag) << int(c.mode);
    EXPECT_EQ(row.GetTrunks(), c.trunks) << int(c.mode);
  }

  // A row with trunks but no vlan_mode parses as trunk mode with no stored VIDs. "native-tagged"
  // parses to mode 0. An access tag of 5000 is stored as 4095.
  VlanAttrs v;
  PortRow none;
  none.SetTrunks(std::vector<int64_t>{3});
  v.Parse(none);
  EXPECT_EQ(v.Mode(), VlanMode::kTrunk);
  EXPECT_TRUE(v.Stored().empty());
  VlanAttrs tagged;
  PortRow nt;
  nt.SetVLANMode(std::string("native-tagged")).SetTag(5);
  tagged.Parse(nt);
  EXPECT_EQ(static_cast<int>(tagged.Mode()), 0);
  VlanAttrs big;
  PortRow access;
  access.SetVLANMode(std::string("access")).SetTag(5000);
  big.Parse(access);
  EXPECT_EQ(Ints(big.Stored()), std::vector<int>{4095});
  // Parsing trunks drops repeats and keeps first-seen order, so {30, 10, 30} is stored as {30,
  // 10}.
  VlanAttrs trunk;
  PortRow tr;
  tr.SetVLANMode(std::string("trunk")).SetTrunks(std::vector<int64_t>{30, 10, 30});
  trunk.Parse(tr);
  EXPECT_EQ(Ints(trunk.Stored()), (std::vector<int>{30, 10}));

  VlanAttrs l;
  // AddVIDs keeps only the first copy of a repeated VID.
  l.AddVIDs(V({10, 10, 20}));
  EXPECT_EQ(Ints(l.Stored()), (std::vector<int>{10, 20}));
  // Deleting 10 from {10, 20, 30} leaves {30, 20}, so stored order is not preserved. Deleting a
  // VID that is absent changes nothing.
  VlanAttrs d(VlanMode::kTrunk, V({10, 20, 30}));
  d.DelVIDs(V({10}));
  EXPECT_EQ(Ints(d.Stored()), (std::vector<int>{30, 20}));
  d.DelVIDs(V({40}));
  EXPECT_EQ(Ints(d.Stored()), (std::vector<int>{30, 20}));
  // VIDs does not fully sort. {30, 10, 20} gives {10, 30, 20}, and {30, 20, 10} gives {10, 20,
  // 30}: the smallest VID ends up first by trading places with the first element.
  EXPECT_EQ(Ints(VlanAttrs({}, V({30, 10, 20})).VIDs()), (std::vector<int>{10, 30, 20}));
  EXPECT_EQ(Ints(VlanAttrs({}, V({10, 20, 30})).VIDs()), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(Ints(VlanAttrs({}, V({30, 20, 10})).VIDs()), (std::vector<int>{10, 20, 30}));
  // An unknown mode maps to proto mode 0, and native-untagged maps to 2.
  EXPECT_EQ(VlanAttrs(static_cast<VlanMode>(5), V({1})).ProtoMode(), 0);
  EXPECT_EQ(VlanAttrs(VlanMode::kNativeUntagged, V({1})).ProtoMode(), 2);
}

TEST(Patch, SwapName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"downlink-1a2b3c-4d5e6f", "uplink-1a2b3c-4d5e6f"}, {"uplink-1a2b3c-4d5e6f", "downlink-1a2b3c-4d5e6f"},
      {"patch-1a2b", "patch-1a2b"}, {"xuplink-1a2b3c-4d5e6f", "xuplink-1a2b3c-4d5e6f"},
      {"downlink-uplink-x", "uplink-uplink-x"}};
  // Only a leading "downlink-" or "uplink-" is swapped, and only once. "patch-…", the "xuplink"
  // name and names with the other word later on keep the rest as it is.
  for (const auto& [in, out] : cases) EXPECT_EQ(PatchSwapName(in), out);
}

TEST(Internal, Rows) {
  auto p = New<Internal>(Bg(), {WithName("int0")});
  auto row = p->ovsInterface();
  EXPECT_EQ(row.GetIpv4Address(), std::optional<std::string>("0.0.0.0/0"));
  EXPECT_EQ(row.GetMAC(), std::optional<std::string>(""));
  EXPECT_FALSE(row.GetMTURequest());
  EXPECT_EQ(row.GetUUID(), UUIDbyName("int0").String());
  // The port row, by contrast, uses the object's own ID and marks its type as internal in external
  // IDs.
  auto port = p->ovsPort();
  EXPECT_EQ(port.GetUUID(), p->ID().String());
  EXPECT_EQ(port.GetExternalIDs()->at("type"), "internal");
  auto m = std::dynamic_pointer_cast<::common::Interface>(
      New<Internal>(Bg(), {WithVlan(NewVlan(VlanMode::kNativeUntagged, V({3})))})->Proto());
  // Native-untagged is reported in the proto as TRUNK.
  EXPECT_EQ(m->vlan().mode(), ::common::Vlan::TRUNK);
  EXPECT_EQ(m->type(), ::common::INTERNAL);
  UpdateInternalInterfacesMTU(Bg(), 9000, {nullptr});  // nothing to write: no client needed
}

}  // namespace
}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {
namespace {

TEST(Tap, QueuesFlagsAndRows) {
  const Ctx ctx = Ctx::Background();
  struct Case {
    uint32_t given;
    uint32_t queues;
    uint16_t flags;
  };
  // Queue requests are clamped: 0 and 1 give 1, 4 stays 4, and 1000 is cut to 256. Tun flags take
  // one value for a single queue and another for several.
  for (const auto& c : std::vector<Case>{{0, 1, 0xa000}, {1, 1, 0xa000}, {4, 4, 0x0100}, {1000, 256, 0x0100}}) {
    auto t = NewTapWithName(ctx, "tap0");
    t->SetQueues(c.given);
    EXPECT_EQ(t->Queues(), c.queues) << c.given;
    EXPECT_EQ(t->TunFlags(), c.flags) << c.given;
  }
  // The options run in order, so the later WithMultiQueue(true) decides the flags.
  auto t = NewTapWithName(ctx, "tap0", {WithMultiQueue(false), WithMultiQueue(true)});
  EXPECT_EQ(t->TunFlags(), 0x0100) << "switching on clears the single-queue bits";
  // New and Get give null for Tap. A tap is only built through NewTapWithName, which needs a name.
  EXPECT_EQ(New<Tap>(ctx), nullptr);
  EXPECT_EQ(Get<Tap>(ctx), nullptr);

  auto id = uuid::UUID::Parse("00000000-0000-4000-8000-000000000012");
  auto tap = NewTapWithName(ctx, "tap1", {WithID(id)});
  // The interface row's UUID is the tap's ID with the last hex digit raised by one, so 12 becomes
  // 13. This keeps it distinct from the ID.
  EXPECT_EQ(tap->ovsInterface().GetUUID(), "00000000-0000-4000-8000-000000000013");
  // A tap with no hardware address writes no MAC column at all, rather than an empty string.
  EXPECT_FALSE(tap->ovsInterface().GetMAC());
  tap->Attrs().HardwareAddr = net::HardwareAddr({0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(tap->ovsInterface().GetMAC()) << "an all-zero address is none";
  tap->Attrs().HardwareAddr = net::HardwareAddr({0x52, 0x54, 0, 0xab, 0, 1});
  EXPECT_EQ(tap->ovsInterface().GetMAC(), std::optional<std::string>("52:54:00:ab:00:01"));
}

TEST(Veth, NamesQueuesAndLinkRequest) {
  const Ctx ctx = Ctx::Background();
  // A zero queue request becomes 1. Both names come from the first four ID characters.
  auto v = New<Veth>(ctx, {WithMTU(1400), WithQueues(0)});
  const std::string digits = v->ID().String().substr(0, 4);
  EXPECT_EQ(v->GetName(), "veth-" + digits);
  EXPECT_EQ(v->Peer()->GetName(), "vethPeer-" + digits);
  EXPECT_EQ(v->Queues(), 1u);
  // The link request gives the peer the main end's queue count and a txqlen of 0.
  auto spec = v->Link();
  EXPECT_EQ(spec.peer_mtu, 1400u) << "the peer takes the main end's MTU";
  EXPECT_EQ(spec.peer_queues, 1u);
  EXPECT_EQ(spec.peer_txqlen, 0u);
  // A large request is cut to the CPU count, or to 1 when hardware_concurrency reports 0.
  v->SetQueues(100000);
  EXPECT_EQ(v->Queues(), std::max(1u, std::thread::hardware_concurrency()));
  // Naming the main end does not rename the peer. The peer's name still comes from the ID.
  auto renamed = New<Veth>(ctx, {WithName("mirror0")});
  EXPECT_EQ(renamed->Peer()->GetName(), "vethPeer-" + renamed->ID().String().substr(0, 4));
  // In these cases a name containing "uplink" gives UPLINK, even alongside "downlink". One
  // containing only "downlink" gives DOWNLINK, and other names give VETH.
  for (auto [name, type] : std::vector<std::pair<std::string, int>>{
           {"uplink0", ::common::UPLINK}, {"vm-downlink", ::common::DOWNLINK}, {"veth-3f2a", ::common::VETH},
           {"downlink-uplink", ::common::UPLINK}}) {
    auto m = std::dynamic_pointer_cast<::common::Interface>(New<Veth>(ctx, {WithName(name)})->Proto());
    EXPECT_EQ(m->type(), type) << name;
  }
  // Peers pair within one kind only.
  auto patch = New<Patch>(ctx);
  // Given a Patch as peer, the veth keeps its own veth peer and the Patch stays unpaired.
  auto w = New<Veth>(ctx, {WithPeer(patch)});
  EXPECT_NE(w->Peer(), nullptr);
  EXPECT_EQ(patch->Peer(), nullptr);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "mirror/erspan.pb.h"

namespace corvane::objects::interfaces {
namespace {

TEST(Erspan, OptionsMapAndProto) {
  ErspanOptions o;
  // Empty options produce no map. After that, only fields that were set appear, under keys such as
  // remote_ip and erspan_ver.
  EXPECT_FALSE(o.Map());
  o.RemoteIP = "192.0.2.1";
  o.ErspanVer = "2";
  EXPECT_EQ(*o.Map(), (std::map<std::string, std::string>{{"remote_ip", "192.0.2.1"}, {"erspan_ver", "2"}}));
  o.Key = "5";
  // A "key" entry with an empty value clears Key. A map without "key" leaves Key as it was and
  // sets only the fields it lists.
  o.FromMap({{"key", ""}, {"csum", "true"}});
  EXPECT_EQ(o.Key, "");
  o.Key = "6";
  o.FromMap({{"tos", "1"}});
  EXPECT_EQ(o.Key, "6");
  EXPECT_EQ(o.TOS, "1");

  ErspanOptions copy;
  // Converting to proto and back gives equal options. A null proto changes nothing.
  copy.FromProto(o.Proto().get());
  EXPECT_EQ(copy, o);
  copy.FromProto(nullptr);
  EXPECT_EQ(copy, o);
  ::erspan::Options only;
  only.set_remote_ip("198.51.100.1");
  // A proto holding only remote_ip resets every other field to empty, so FromProto replaces the
  // options rather than merging them.
  copy.FromProto(&only);
  ErspanOptions want;
  want.RemoteIP = "198.51.100.1";
  EXPECT_EQ(copy, want);

  auto e = New<Erspan>(Ctx::Background());
  EXPECT_EQ(e->GetName(), "erspan-" + e->ID().String().substr(0, 4));
  // Empty options also leave the interface row with no options column. The port row is trunk mode
  // with no tag.
  EXPECT_FALSE(e->ovsInterface().GetOptions());
  auto port = e->ovsPort();
  EXPECT_EQ(port.GetVLANMode(), std::optional<std::string>("trunk"));
  EXPECT_FALSE(port.GetTag());
}

// A VRF whose index is 7, so the VxLAN test can see where the index ends up.
class FakeVrf : public objects::Vrf {
 public:
  void Create(const Ctx&, bool) override {}
  void Delete(const Ctx&, bool) override {}
  bool InUse(const Ctx&) const override { return false; }
  uint32_t Index() const override { return 7; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  void UnsetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override { return "vrf"; }
  uuid::UUID VrfID() const override { return {}; }
};

TEST(Vxlan, RowsAndVrfMark) {
  auto vrf = std::make_shared<FakeVrf>();
  // On a VxLAN, WithVrf copies the VRF index into EgressPktMark instead of keeping the VRF, so
  // GetVrf stays null.
  auto v = New<VxLAN>(Ctx::Background(), {WithVrf(vrf), WithVxlanSplitHorizon(true)});
  EXPECT_EQ(v->GetName(), "vxlan-" + v->ID().String().substr(0, 4));
  EXPECT_EQ(v->EgressPktMark, 7u);
  EXPECT_EQ(v->GetVrf(), nullptr);
  // The mark is written as the egress_pkt_mark option, and dst_port defaults to "0".
  EXPECT_EQ(v->ovsInterface().GetOptions()->at("egress_pkt_mark"), "7");
  EXPECT_EQ(v->ovsInterface().GetOptions()->at("dst_port"), "0");
  // With split horizon switched on, the port row is protected. A VxLAN port carries no vlan_mode.
  EXPECT_TRUE(v->ovsPort().GetProtected());
  EXPECT_FALSE(v->ovsPort().GetVLANMode());
  // A mark of zero removes egress_pkt_mark entirely instead of writing "0".
  v->EgressPktMark = 0;
  EXPECT_EQ(v->ovsInterface().GetOptions()->count("egress_pkt_mark"), 0u);
  // Other kinds keep the VRF object itself, with no mark.
  auto other = New<Internal>(Ctx::Background(), {WithVrf(vrf)});
  EXPECT_EQ(other->GetVrf(), vrf);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/objects/interfaces/device.h"

namespace corvane::objects::interfaces {
namespace {

TEST(Device, RowsAndParsing) {
  const Ctx ctx = Ctx::Background();
  auto d = New<Device>(ctx, {WithName("eth1")});
  // A device's ID is the MD5 name-based UUID of its name under the nil namespace. Its InterfaceID
  // differs from that ID, and its row UUID comes from UUIDbyName.
  EXPECT_EQ(d->ID(), uuid::UUID::NewMD5(uuid::UUID(), "eth1"));
  EXPECT_NE(d->InterfaceID(), d->ID());
  EXPECT_EQ(d->OvsInterface().front().GetType(), "system");
  EXPECT_EQ(d->OvsInterface().front().GetUUID(), UUIDbyName("eth1").String());

  IfaceRow row;
  row.SetName("eth1").SetMTU(9000);
  row.SetOtherConfig(std::map<std::string, std::string>{{"native-driver", "ixgbe"}, {"min-mtu", "68"}});
  row.SetOptions(std::map<std::string, std::string>{{"dpdk-devargs", "0000:03:00.1"}, {"n_txq", "x"}});
  // A full PCI address in dpdk-devargs turns on DPDK. The driver becomes uio_pci_generic, bus info
  // is set to the address, Promisc is set to "on", and queue counts are 1 even though n_txq is
  // unreadable. MTU and min-mtu come from the row.
  d->Parse(row);
  EXPECT_TRUE(d->IsDPDKEnabled());
  EXPECT_EQ(d->Details.Promisc, "on");
  EXPECT_EQ(d->Details.DrvInfo.Driver, "uio_pci_generic");
  EXPECT_EQ(d->Details.NumRxQueues, 1u);
  EXPECT_EQ(d->Details.NumTxQueues, 1u);
  EXPECT_EQ(d->Details.DrvInfo.BusInfo, "0000:03:00.1");
  EXPECT_EQ(d->Details.MinMTU, 68u);
  EXPECT_EQ(d->MTU(), 9000);
  // Once DPDK is on, the row type is dpdk. It keeps the native driver in other_config and writes
  // n_rxq from the queue count.
  auto dpdk = d->OvsInterface().front();
  EXPECT_EQ(dpdk.GetType(), "dpdk");
  EXPECT_EQ(dpdk.GetOtherConfig()->at("native-driver"), "ixgbe");
  EXPECT_EQ(dpdk.GetOptions()->at("n_rxq"), "1");

  auto bad_slot = New<Device>(ctx);
  IfaceRow short_slot = row;
  short_slot.SetOptions(std::map<std::string, std::string>{{"dpdk-devargs", "03:00.1"}});
  // A devargs without the PCI domain is rejected, and so is a max-mtu value that is not a number.
  EXPECT_THROW(bad_slot->Parse(short_slot), errors::Error);
  IfaceRow bad_mtu = row;
  bad_mtu.SetOtherConfig(std::map<std::string, std::string>{{"native-driver", "ixgbe"}, {"max-mtu", "big"}});
  EXPECT_THROW(New<Device>(ctx)->Parse(bad_mtu), errors::Error);
  IfaceRow bad_mac = row;
  bad_mac.SetMACInUse(std::string("not-a-mac"));
  auto plain = New<Device>(ctx);
  // An unreadable mac_in_use does not throw. Parse stops there, so DPDK stays off.
  plain->Parse(bad_mac);
  EXPECT_FALSE(plain->IsDPDKEnabled()) << "the rest of the row is not read";

  netlink::Link lo;
  lo.name = "lo";
  lo.flags = IFF_LOOPBACK | IFF_UP;
  // A link flagged as loopback is refused with a fixed message.
  try {
    New<Device>(ctx)->Parse(lo);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "device-interface parsing: loopback is not device");
  }
  netlink::Link nic;
  nic.name = "eth2";
  nic.promiscuity = 2;
  auto p = New<Device>(ctx);
  p->Details.Promisc = "off";
  // Parsing a link with promiscuity 2 leaves a Promisc of "off" as it was.
  p->Parse(nic);
  EXPECT_EQ(p->Details.Promisc, "off");
  netlink::Link veth = nic;
  veth.kind = "veth";
  veth.name = "other";
  // A link whose kind is veth is skipped entirely, so the earlier name remains.
  p->Parse(veth);
  EXPECT_EQ(p->GetName(), "eth2") << "links of another kind are passed over";

  auto q = New<Device>(ctx);
  // With no link modes listed, the egress limit has a fixed default. With only Autoneg and TP
  // listed, it is 0.
  EXPECT_EQ(q->QoSEgressMaxCir(), 10000000000ull);
  q->Details.LinkSettings.SupportedLinkModes = {ethtool::LinkSupportedCapabilities("Autoneg", 1, 0),
                                                ethtool::LinkSupportedCapabilities("TP", 2, 0)};
  EXPECT_EQ(q->QoSEgressMaxCir(), 0u);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/objects/interfaces/bond.h"

namespace corvane::objects::interfaces {
namespace {

TEST(Bond, ConfigNamesAndRows) {
  const Ctx ctx = Ctx::Background();
  // A nil ID gives six zero digits after "bond-".
  EXPECT_EQ(NewBondName(uuid::UUID()), "bond-000000");
  BondConfig c = NewBondConfig();
  EXPECT_EQ(c.Mode, "active-backup");
  EXPECT_EQ(c.LacpActive, "passive");
  EXPECT_EQ(c.RebalanceInterval, 10000);
  BondConfig slb;
  slb.Mode = "balance-slb";
  slb.RebalanceInterval = 1;
  slb.LacpActive = "active";
  // Update takes the mode and rebalance interval but never LacpActive.
  c.Update(slb);
  EXPECT_EQ(c.Mode, "balance-slb");
  EXPECT_EQ(c.RebalanceInterval, 1);
  EXPECT_EQ(c.LacpActive, "passive");
  BondConfig odd;
  odd.Mode = "balance-xyz";
  BondConfig before = c;
  // An unknown mode rejects the whole update, so no field changes.
  c.Update(odd);
  EXPECT_EQ(c, before);

  auto named = New<Bond>(ctx, {WithName("b0")});
  EXPECT_EQ(named->GetName(), "b0");
  // A bond given only a name keeps the nil ID instead of drawing a new one.
  EXPECT_EQ(named->ID(), uuid::UUID());
  BondConfig tcp;
  tcp.Mode = "balance-tcp";
  auto b = New<Bond>(ctx, {WithBondConfig(tcp)});
  // A balance-tcp bond's port row asks for passive LACP, has empty other_config, and the bond
  // reports no VLAN.
  auto port = b->OvsPort();
  EXPECT_EQ(port.GetLACP(), std::optional<std::string>("passive"));
  EXPECT_TRUE(port.GetOtherConfig()->empty());
  EXPECT_EQ(b->Vlan(), nullptr);
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include "internal/objects/interfaces/vm.h"

namespace corvane::objects::interfaces {
namespace {

TEST(Libvirt, NamesRowsAndStates) {
  const Ctx ctx = Ctx::Background();
  auto id = uuid::UUID::Parse("0a1b2c3d-0000-4000-8000-000000000012");
  EXPECT_EQ(NewLibvirtName(id), "vm-0a1b2c");
  auto vm = NewLibvirt(ctx, NewTapWithName(ctx, NewLibvirtName(id)), id);
  // The vhost socket path is built from the interface name.
  EXPECT_EQ(vm->GenVhostSocket(), "/var/run/libvirt/interface/vm-0a1b2c.sock");
  // With DPDK on, the row type becomes dpdkvhostuserclient, and the UUID is again the ID with its
  // last digit raised by one.
  vm->SetDPDK(true);
  EXPECT_EQ(vm->ovsInterface().GetUUID(), "0a1b2c3d-0000-4000-8000-000000000013");
  EXPECT_EQ(vm->ovsInterface().GetType(), "dpdkvhostuserclient");
  IfaceRow row;
  row.SetMTU(0).SetMTURequest(9000);
  // When the row's MTU is 0, the requested 9000 is used. An empty row falls back to 1500.
  vm->Parse(ctx, row);
  EXPECT_EQ(vm->MTU(), 9000);
  vm->Parse(ctx, IfaceRow());
  EXPECT_EQ(vm->MTU(), 1500);
  EXPECT_TRUE(dynamic_cast<MirrorInterface*>(vm.get()));
  // Shut off only: a domain shutting down (4) still runs its guest.
  for (auto [state, allowed] : std::vector<std::pair<int, bool>>{{1, false}, {3, false}, {4, false}, {5, true}}) {
    EXPECT_EQ(DomainStateAllowsDefinitionChange(state), allowed) << state;
  }
  // An empty interface list is accepted without error.
  EXPECT_NO_THROW(UpdateLibvirtInterfacesMTU(ctx, 9000, {}));
}

}  // namespace
}  // namespace corvane::objects::interfaces

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <netlink/msg.h>

namespace corvane::objects::interfaces {
namespace {

// A NIC's link as the kernel describes it with two virtual functions and a
// namespace descriptor: the reader gives each VF's number and MAC address
// and the descriptor, and the device read takes them over.
TEST(Netlink, VirtualFunctionsAndNamespaceOfALinkMessage) {
  struct MsgDel {
    // Frees the message on every exit path, including the early returns that ASSERT causes.
    void operator()(nl_msg* m) const { nlmsg_free(m); }
  };
  std::unique_ptr<nl_msg, MsgDel> msg(nlmsg_alloc_simple(RTM_NEWLINK, 0));
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = 42;
  // The ifinfomsg header has to come before the attributes, because a link message's attributes
  // are read after it.
  ASSERT_EQ(nlmsg_append(msg.get(), &ifi, sizeof(ifi), NLMSG_ALIGNTO), 0);
  nla_put_string(msg.get(), IFLA_IFNAME, "ens9f0");
  nla_put_u32(msg.get(), IFLA_NUM_VF, 2);
  nla_put_u32(msg.get(), IFLA_NET_NS_FD, 7);
  // Builds the nested VF list: one IFLA_VF_INFO entry per VF, each holding that VF's MAC and VLAN
  // attributes tagged with its number.
  nlattr* list = nla_nest_start(msg.get(), IFLA_VFINFO_LIST);
  const uint8_t macs[2][6] = {{0x02, 0, 0, 0, 0, 0x10}, {0x02, 0, 0, 0, 0, 0x11}};
  for (uint32_t vf = 0; vf < 2; ++vf) {
    nlattr* info = nla_nest_start(msg.get(), IFLA_VF_INFO);
    ifla_vf_mac mac{};
    mac.vf = vf;
    std::memcpy(mac.mac, macs[vf], 6);
    nla_put(msg.get(), IFLA_VF_MAC, sizeof(mac), &mac);
    ifla_vf_vlan vlan{};
    vlan.vf = vf;
    nla_put(msg.get(), IFLA_VF_VLAN, sizeof(vlan), &vlan);
    nla_nest_end(msg.get(), info);
  }
  nla_nest_end(msg.get(), list);
  // Every nest has been closed by now, so nlmsg_len covers all the attributes passed to the
  // parser.
  const nlmsghdr* hdr = nlmsg_hdr(msg.get());

  // The parser reads the name, one entry per VF with its number and MAC, and the namespace
  // descriptor.
  const auto link = netlink::ParseLinkMessage(hdr, hdr->nlmsg_len);
  EXPECT_EQ(link.name, "ens9f0");
  ASSERT_EQ(link.vfs.size(), 2u);
  EXPECT_EQ(link.vfs[0].index, 0u);
  EXPECT_EQ(link.vfs[0].mac.String(), "02:00:00:00:00:10");
  EXPECT_EQ(link.vfs[1].index, 1u);
  EXPECT_EQ(link.vfs[1].mac.String(), "02:00:00:00:00:11");
  ASSERT_TRUE(link.ns_fd);
  EXPECT_EQ(*link.ns_fd, 7);

  Device d;
  // Device parsing copies each VF's number and MAC into Vfs, and the descriptor into Namespace.
  d.Parse(link);
  ASSERT_EQ(d.Vfs.size(), 2u);
  EXPECT_EQ(d.Vfs[1].ID, 1);
  EXPECT_EQ(d.Vfs[1].HwAddress.String(), "02:00:00:00:00:11");
  EXPECT_EQ(d.Attrs().Namespace, 7);

  // The kernel's own answer for a link without either.
  const auto lo = netlink::LinkByName("lo");
  EXPECT_TRUE(lo.vfs.empty());
  EXPECT_FALSE(lo.ns_fd);
}

}  // namespace
}  // namespace corvane::objects::interfaces
