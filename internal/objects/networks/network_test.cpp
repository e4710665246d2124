// The network frame without daemons: registration, the kinds' names, the
// inherited behaviour, options, typed failures, the interface sequences and
// the lookups.
#include <gtest/gtest.h>

#include "internal/objects/networks/fakes_test.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/objects.h"

namespace corvane::objects::networks {
namespace {

const Ctx kCtx = Ctx::Background();
using testing::OtherInterface;
using testing::TrailInterface;

// Calling Register a second time must leave the six ids unchanged; the loop below reads them back
// by package and name.
TEST(NetworkTypes, SixKindsRegisteredInOrderTwoLeftOut) {
  Register();
  Register();  // once only
  std::vector<ID> ids;
  for (const char* name : {"external", "mgmt", "storage", "l2", "l2c", "l3"}) {
    const auto* t = objects::GetType("networks", name);
    ASSERT_NE(t, nullptr) << name;
    ids.push_back(t->GetID());
  }
  // Each id is one more than the one before it, so the six kinds sit in the listed order with no
  // gap.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  EXPECT_EQ(objects::GetType("networks", "datalink"), nullptr);
  EXPECT_EQ(objects::GetType("networks", "blackhole"), nullptr);
  // Datalink and blackhole have types but are not registered: each reports id 0 and still carries
  // the package name.
  EXPECT_EQ(TypeDatalink().GetID(), 0);
  EXPECT_EQ(TypeBlackhole().GetID(), 0);
  EXPECT_EQ(TypeBlackhole().GetPackage(), "networks");

  // The registered factory builds an object from options, so WithMTU(1400) reaches the new L3's
  // MTU.
  const auto* factory = objects::GetFactory<objects::Factory<L3, Network>>(TypeL3());
  ASSERT_NE(factory, nullptr);
  auto l3 = (*factory)(kCtx, {WithMTU(1400)});
  EXPECT_EQ(l3->MTU(), 1400);
}

// The fixed names of each kind, as its object reports them.
template <typename T>
void expectNames(std::string_view type, std::string_view underlay) {
  auto n = New<T>(kCtx);
  EXPECT_EQ(n->Type(), type);
  EXPECT_EQ(n->UnderlayType(), underlay);
  // The runtime names must agree with the compile-time traits of the same kind.
  EXPECT_EQ(KindTraits<T>::kType, type);
  EXPECT_EQ(KindTraits<T>::kUnderlay, underlay);
}

TEST(NetworkKinds, NamesOfTheEightKinds) {
  expectNames<External>("external", "external");
  expectNames<Mgmt>("mgmt", "l2");
  expectNames<Storage>("storage", "l2");
  expectNames<Datalink>("datalink", "l2");
  expectNames<L2>("l2", "l2");
  expectNames<L2C>("l2c", "l2c");
  expectNames<L3>("l3", "l2c");
  expectNames<Blackhole>("blackhole", "blackhole");
  // Entry answers Type() and UnderlayType(), yet it does not satisfy NetworkKind, and neither does
  // a non-class type.
  static_assert(!NetworkKind<Entry>);
  static_assert(!NetworkKind<int>);
}

// The kinds the bridge rate-limits answer with their L2 or L2C part.
TEST(NetworkKinds, RateLimitMark) {
  // Kinds that are not a RateLimitObject report "none"; the others report the type they are
  // rate-limited as, so a Storage, Mgmt or Datalink answers "l2".
  auto mark = [](const std::shared_ptr<Network>& n) -> std::string {
    auto* r = dynamic_cast<const objects::RateLimitObject*>(n.get());
    return r ? r->RateLimited().Type() : "none";
  };
  EXPECT_EQ(mark(New<L2>(kCtx)), "l2");
  EXPECT_EQ(mark(New<Storage>(kCtx)), "l2");
  EXPECT_EQ(mark(New<Mgmt>(kCtx)), "l2");
  EXPECT_EQ(mark(New<Datalink>(kCtx)), "l2");
  EXPECT_EQ(mark(New<L2C>(kCtx)), "l2c");
  EXPECT_EQ(mark(New<L3>(kCtx)), "l2c");
  EXPECT_EQ(mark(New<External>(kCtx)), "external");
  EXPECT_EQ(mark(New<Blackhole>(kCtx)), "none");
}

// An Entry with no kind has empty names, zero VNI and min MTU, and null links; UpdateMTU still
// stores the new value.
TEST(NetworkKinds, BareEntryDefaults) {
  auto e = std::make_shared<Entry>();
  EXPECT_EQ(e->Type(), "");
  EXPECT_EQ(e->UnderlayType(), "");
  EXPECT_EQ(e->GetVni().Uint32(), 0u);
  EXPECT_EQ(e->MinMTU(), 0);
  EXPECT_TRUE(e->GetVteps().empty());
  EXPECT_TRUE(e->ExternalNetworkID().IsNil());
  EXPECT_FALSE(e->GetDatalink());
  EXPECT_FALSE(e->Vrf());
  EXPECT_FALSE(e->SVI());
  EXPECT_FALSE(e->Proto(kCtx));
  EXPECT_FALSE(e->VMInterfaces());
  e->UpdateMTU(kCtx, 1300);
  EXPECT_EQ(e->MTU(), 1300);
}

TEST(NetworkKinds, GenName) {
  auto n = New<Blackhole>(kCtx);
  n->Attrs().Name = "kept";
  // With no ID set, GenName keeps a name that is already there.
  n->GenName();
  EXPECT_EQ(n->GetName(), "kept");
  auto id = uuid::UUID::Parse("abcdef12-3456-7890-abcd-ef1234567890");
  WithID(id)(*n);
  // Once an ID is set, GenName replaces the kept name with "vnet-" plus the id's first four hex
  // digits, so abcdef12-… gives vnet-abcd.
  n->GenName();
  EXPECT_EQ(n->GetName(), "vnet-abcd");
}

TEST(NetworkOptions, EachActsOnlyOnItsKinds) {
  auto q = std::shared_ptr<objects::QoS>();
  // An L3's VNI, MTU and ID reach its base part too, so both read 77, 1450 and the same id.
  auto l3 = New<L3>(kCtx, {WithVni(common::utils::NewUint24(77)), WithMTU(1450), WithID(uuid::UUID::New())});
  EXPECT_EQ(l3->GetVni().Uint32(), 77u);
  EXPECT_EQ(l3->Base()->GetVni().Uint32(), 77u);
  EXPECT_EQ(l3->Base()->MTU(), 1450);
  EXPECT_EQ(l3->NetworkID(), l3->Base()->NetworkID());

  auto datalink = New<Datalink>(kCtx);
  auto l2c = New<L2C>(kCtx, {WithDatalink(datalink)});
  EXPECT_EQ(l2c->GetDatalink(), datalink);

  // Not their kinds: nothing changes.
  auto l2 = New<L2>(kCtx, {WithVni(common::utils::NewUint24(5)), WithMinMTU(1280), WithDatalink(datalink)});
  // Options that do not apply to a kind are ignored without an error, so the L2 keeps zero VNI,
  // zero min MTU and no datalink.
  EXPECT_EQ(l2->GetVni().Uint32(), 0u);
  EXPECT_EQ(l2->MinMTU(), 0);
  EXPECT_FALSE(l2->GetDatalink());
  auto ext = New<External>(kCtx, {WithMinMTU(1280), WithGateway(*net::ParseIP("10.0.0.1")), WithDhcp(true)});
  EXPECT_EQ(ext->MinMTU(), 1280);
  auto mgmt = New<Mgmt>(kCtx, {WithGateway(*net::ParseIP("10.0.0.1")), WithDhcp(true), WithVirtualization(true),
                               WithMinMTU(1280)});
  EXPECT_EQ(mgmt->GetGateway().String(), "10.0.0.1");
  EXPECT_TRUE(mgmt->IsDHCP());
  EXPECT_TRUE(mgmt->Virtualization());
  // Mgmt takes the gateway, DHCP and virtualization options, but unlike External it ignores
  // WithMinMTU.
  EXPECT_EQ(mgmt->MinMTU(), 0);

  // A none policy keeps the one already set.
  class Policy : public objects::QoS {
   public:
    uint64_t CBS() const override { return 0; }
    uint64_t CIR() const override { return 0; }
    void Create(const Ctx&, bool) override {}
    void Delete(const Ctx&, bool) override {}
    bool IsDefault() const override { return false; }
    uint64_t MaxRate() const override { return 0; }
    uint64_t MinRate() const override { return 0; }
    uuid::UUID QoSID() const override { return {}; }
    void SetDefault(bool) override {}
    std::string Type() const override { return "policy"; }
  };
  auto policy = std::make_shared<Policy>();
  // A null policy option leaves the policy set before it, so storage egress and base ingress both
  // still hold it.
  auto storage = New<Storage>(kCtx, {WithQoSEgress(policy), WithQoSEgress(nullptr), WithQoSIngress(policy),
                                     WithQoSIngress(nullptr)});
  EXPECT_EQ(storage->QoSEgress(), policy);
  EXPECT_EQ(storage->Base()->QoSIngress(), policy);
}

TEST(NetworkFailures, TextsAndCauses) {
  const auto cause = errors::New("bridge went away");
  struct Case {
    void (*fail)(const errors::Error&);
    std::string text;
  } cases[] = {{failCreate, "create network: bridge went away"},
               {failGet, "get network: bridge went away"},
               {failUpdate, "update network: bridge went away"},
               {failDelete, "delete network: bridge went away"}};
  // Each helper throws a typed error whose message puts its verb before the cause's text and that
  // still matches the cause through errors::Is.
  for (const auto& c : cases) {
    try {
      c.fail(cause);
      ADD_FAILURE() << "no failure";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_TRUE(errors::Is(e, cause));
    }
  }
  // A null cause makes failGet return without throwing.
  EXPECT_NO_THROW(failGet(static_cast<const errors::Error*>(nullptr)));

  // A missing kernel link reads as the object layer's "not found".
  try {
    // A link-not-found anywhere in the cause becomes "not found", matching ErrObjectNotFound; the
    // "read svi" text is dropped.
    failGet(errors::Errorf("read svi: {}", ErrLinkNotFound()));
  } catch (const GetError& e) {
    EXPECT_EQ(e.Message(), "get network: not found");
    EXPECT_TRUE(errors::Is(e, objects::ErrObjectNotFound()));
  }

  // A kind's failure around its part's failure keeps both prefixes.
  try {
    // A bare L3 fails in its base part's create, and the L3's own create failure wraps that, so
    // "create network:" appears twice.
    New<L3>(kCtx)->Create(kCtx, false);
    ADD_FAILURE() << "no failure";
  } catch (const CreateError& e) {
    EXPECT_EQ(e.Message(), "create network: create network: failed to resolve VxLAN dst port");
  }
  // Get answers an unknown id with null rather than an error.
  EXPECT_FALSE(Get<Datalink>(kCtx, {WithID(uuid::UUID::New())}));
}

TEST(NetworkInterfaces, CreateAndDeleteSequences) {
  auto n = New<Blackhole>(kCtx);
  std::vector<std::string> trail;
  TrailInterface iface("tap0", &trail);
  n->CreateInterface(kCtx, iface, false);
  EXPECT_EQ(trail, (std::vector<std::string>{"create", "attach", "enable"}));

  trail.clear();
  iface.fail = {"attach"};
  // A failing attach stops the sequence before enable; nothing that already ran is undone.
  EXPECT_THROW(n->CreateInterface(kCtx, iface, false), errors::Error);
  EXPECT_EQ(trail, (std::vector<std::string>{"create", "attach"}));

  // Without force, the first failing step ends the delete. With force, a failing detach is passed
  // over and the delete runs as "delete!", but a failing disable or a failing forced delete still
  // fails.
  struct Case {
    std::set<std::string> fail;
    bool force;
    bool fails;
    std::vector<std::string> trail;
  } cases[] = {
      {{}, false, false, {"disable", "detach", "delete"}},
      {{"detach"}, false, true, {"disable", "detach"}},
      {{"detach"}, true, false, {"disable", "detach", "delete!"}},
      {{"disable"}, true, true, {"disable"}},
      {{"delete!"}, true, true, {"disable", "detach", "delete!"}},
  };
  for (const auto& c : cases) {
    trail.clear();
    iface.fail = c.fail;
    bool failed = false;
    try {
      n->DeleteInterface(kCtx, iface, c.force);
    } catch (const errors::Error& e) {
      failed = true;
      // The interface's own error, no typed failure around it.
      EXPECT_EQ(std::string(e.Message()).find("network"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(trail, c.trail);
  }
}

TEST(NetworkLookups, ByTypeAndName) {
  auto n = New<Storage>(kCtx);
  auto a = std::make_shared<TrailInterface>("uplink-a", nullptr);
  auto b = std::make_shared<OtherInterface>("uplink-b", nullptr);
  n->AddInterface(a);
  n->AddInterface(b);
  // Interfaces added to a Storage land on its L2 part.
  EXPECT_EQ(n->Base()->GetInterfaces().size(), 2u);  // through the L2 part
  EXPECT_EQ(GetInterfaceByName<OtherInterface>(*n, "uplink-b"), b);
  EXPECT_FALSE(GetInterfaceByName<OtherInterface>(*n, "uplink-a"));  // right name, other kind
  EXPECT_EQ(GetInterfaceByName<TrailInterface>(*n, "uplink-a"), a);
  EXPECT_EQ(GetInterfaceByType<OtherInterface>(*n), b);
  // Lookup by type matches both interfaces, so OtherInterface also counts as a TrailInterface,
  // while the narrower OtherInterface lookup by name still rejects uplink-a.
  EXPECT_EQ(GetInterfacesByType<TrailInterface>(*n).size(), 2u);
  EXPECT_FALSE(GetSwitchByType<Entry>(*n));
}

TEST(Mgmt, DefaultRouteMetric) {
  struct Case {
    std::vector<uint32_t> taken;
    uint32_t want;
  } cases[] = {
      {{}, 0}, {{0, 100}, 200}, {{100}, 0}, {{0, 50, 200}, 100}, {{0, 100, 100, 300}, 200}, {{1, 2, 3}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PickDefaultRouteMetric(c.taken), c.want);
  std::vector<uint32_t> all;
  for (uint32_t m = 0; m <= 65500; m += 100) all.push_back(m);
  try {
    // Every multiple of 100 from 0 through 65500 is taken here, so no metric is left and the call
    // throws.
    PickDefaultRouteMetric(all);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "system has no available priority");
  }
  all.pop_back();
  // Freeing only 65500 makes it the answer, which shows 65500 is the highest metric the picker
  // offers.
  EXPECT_EQ(PickDefaultRouteMetric(all), 65500u);
}

}  // namespace
}  // namespace corvane::objects::networks
