// The NAT kinds against a recording switch peer that keeps OpenFlow bytes:
// the flows and groups they send (byte for byte against golden files), what
// they read back, and what they refuse before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/objects/nat/nat.h"
#include "internal/objects/nat/nat_peer_test.h"
#include "internal/objects/objects.h"
#include "nat/floating.pb.h"
#include "nat/loadbalance.pb.h"
#include "nat/masquerade.pb.h"

namespace corvane::objects::nat {
namespace {

using testing::FakeBvi;
using testing::RecordingPeer;

// Ip keeps the 4-byte form of the parsed address, so pairs compare and print as IPv4; the parse
// result is dereferenced directly, so the text must be a valid address.
net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }
net::IPNet Addr(const char* cidr) {
  auto c = net::ParseCIDR(cidr);
  return {c->first.To4(), c->second.mask};
}
// A fixed ID lets the read-back check the UUID the flows carry, and keeps the encoded bytes
// compared against the golden files the same on every run.
const uuid::UUID kID = uuid::UUID::Parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");

std::string Hex(const quarnel::util::Bytes& b) {
  // Two lowercase hex digits per byte with no separators, so each encoded message fits on one
  // golden line.
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}
// Each flow as its text and its encoded flow modification (ADD; the
// transaction id, which a session assigns, as 0).
std::string Describe(const FlowList& flows) {
  std::string out;
  for (const auto& f : flows) {
    auto mod = f->genFlowModMessage(0);
    mod->Header.Xid = 0;
    // Each flow gives two lines: its text form, then its encoded bytes.
    out += f->String() + "\n" + Hex(mod->MarshalBinary()) + "\n";
  }
  return out;
}
std::string DescribeGroups(const std::vector<GroupPtr>& groups) {
  std::string out;
  for (const auto& g : groups) {
    // {:#010x} counts the 0x prefix in the width, so ids print as eight hex digits, e.g.
    // 0x0a000005.
    out += fmt::format("group {:#010x} type {}", g->ID(), g->Type());
    for (const auto& b : g->Buckets()) out += fmt::format(" bucket {:#010x}", b->ID());
    out += "\n";
  }
  return out;
}
// Compares with testdata/<name>; CORVANE_UPDATE_GOLDEN=1 rewrites it.
void Golden(const std::string& name, const std::string& got) {
  // The path is built from CORVANE_SOURCE_DIR rather than the working directory, so the golden
  // files are found wherever the test runs.
  const std::string path = std::string(CORVANE_SOURCE_DIR) + "/internal/objects/nat/testdata/" + name;
  // Any value of the variable, even an empty one, counts as set; the file is written first and
  // then read back, so an updating run passes and records the new output.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got;
  // A missing file reads as empty, so a new golden name fails until a run with the variable set
  // writes it.
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

// Every step of a test shares one RecordingPeer, so its calls, flows and groups build up from step
// to step; Base gives the ID, BVI and switch options every kind needs.
class Nat : public ::testing::Test {
 protected:
  std::vector<Option> Base(std::vector<uint16_t> vids = {7}, std::optional<net::IPNet> addr = Addr("10.0.1.254/24")) {
    return {WithID(kID), WithBvi(std::make_shared<FakeBvi>(addr, vids)), WithOfSwitch(peer_)};
  }
  template <typename T>
  std::shared_ptr<T> Make(std::vector<Option> extra, std::vector<uint16_t> vids = {7}) {
    auto opts = Base(vids);
    // The extra options follow the base ones; Make can change only the VLANs, and the address
    // stays the default.
    opts.insert(opts.end(), extra.begin(), extra.end());
    return New<T>(ctx_, opts);
  }
  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<RecordingPeer> peer_ = std::make_shared<RecordingPeer>();
};

TEST_F(Nat, FloatingFlowsReadBackAndDelete) {
  const std::vector<PairIP> pairs{{Ip("203.0.113.5"), {Ip("10.0.1.5")}}, {Ip("203.0.113.6"), {Ip("10.0.1.6")}}};
  auto f = Make<Floating>({WithMapping(pairs), WithGeneralFlow()});
  auto flows = f->flows();
  // Two flows per pair plus one general flow: deleting one pair below removes 2 and leaves 3.
  ASSERT_EQ(flows.size(), 5u);
  EXPECT_EQ(flows[0]->Priority(), 0x1007);
  Golden("floating_flows.txt", Describe(flows));
  f->Create(ctx_, false);
  EXPECT_EQ(peer_->calls, std::vector<std::string>{"add-flows 5"});

  // The peer returns its dumps first in order and then reversed, so the read-back must not depend
  // on flow order; the pairs are compared as a set.
  for (bool reverse : {false, true}) {
    peer_->reverse_dumps = reverse;
    // Only the BVI and switch are given: the ID and the pairs must come from the flows on the
    // switch.
    auto back = Get<Floating>(ctx_, {WithBvi(f->Attrs().Bvi), WithOfSwitch(peer_)});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Nat(), kID) << "the flows' UUID";
    ASSERT_EQ(back->Pairs().size(), 2u);
    auto msg = std::dynamic_pointer_cast<::floating::Floating>(back->Proto());
    std::set<std::string> seen;
    for (const auto& p : msg->pairs()) seen.insert(p.external_address() + ">" + p.internal_address());
    EXPECT_EQ(seen, (std::set<std::string>{"203.0.113.5>10.0.1.5", "203.0.113.6>10.0.1.6"}));
  }
  // Only the flows of the given pairs go; the general flow stays.
  Make<Floating>({WithMapping({pairs[0]})})->Delete(ctx_, false);
  EXPECT_EQ(peer_->calls.back(), "del-flows 4 2");
  // What is left is the other pair's two flows and the general flow.
  EXPECT_EQ(peer_->FlowCount(), 3u);
  Make<Floating>({WithMapping({pairs[1]}), WithGeneralFlow()})->Delete(ctx_, false);
  EXPECT_EQ(peer_->FlowCount(), 0u);
  // With nothing left, the free Get returns an empty pointer instead of throwing; compare the
  // member Get at the end of BadInputIsRefused.
  EXPECT_FALSE(Get<Floating>(ctx_, {WithBvi(f->Attrs().Bvi), WithOfSwitch(peer_)}));
}

TEST_F(Nat, LoadBalanceGroupsFlowsAndUpdate) {
  const std::vector<PairIP> pairs{{Ip("10.0.0.5"), {Ip("10.0.1.1"), Ip("10.0.1.2")}}, {Ip("10.0.0.6"), {Ip("10.0.1.3")}}};
  auto lb = Make<LoadBalance>({WithMapping(pairs)});
  auto flows = lb->flows();
  // There is no general flow here; all five flows sit at priority 7, the BVI's VLAN.
  ASSERT_EQ(flows.size(), 5u);
  for (const auto& fl : flows) EXPECT_EQ(fl->Priority(), 7);
  Golden("load_balance_flows.txt", Describe(flows) + DescribeGroups(lb->groups(ctx_, false)));
  // A group the switch has already keeps its buckets.
  peer_->groups[0x0A000006] = vswitchd::NewGroup({vswitchd::WithID(0x0A000006), vswitchd::WithType(1)});
  lb->Create(ctx_, false);
  EXPECT_EQ(peer_->calls, (std::vector<std::string>{"dump-groups", "add-groups 0a000005", "add-flows 5"}));
  // The group already on the switch is not modified, so its buckets stay empty.
  EXPECT_TRUE(peer_->groups.at(0x0A000006)->Buckets().empty());

  for (bool reverse : {false, true}) {
    peer_->reverse_dumps = reverse;
    auto back = Get<LoadBalance>(ctx_, {WithBvi(lb->Attrs().Bvi), WithOfSwitch(peer_)});
    ASSERT_TRUE(back);
    auto msg = std::dynamic_pointer_cast<::loadbalance::LoadBalance>(back->Proto());
    ASSERT_EQ(msg->pairs_size(), 2);
    EXPECT_EQ(msg->pairs(0).virtual_address(), "10.0.0.5");
    EXPECT_EQ(msg->pairs(0).downstream_address_size(), 2);
    EXPECT_EQ(msg->pairs(1).virtual_address(), "10.0.0.6");
  }

  // 10.0.0.6 gains a downstream: one bundle, then the group modified.
  peer_->calls.clear();
  auto previous = Make<LoadBalance>({WithMapping({pairs[1]})});
  auto wanted = Make<LoadBalance>({WithMapping({{Ip("10.0.0.6"), {Ip("10.0.1.3"), Ip("10.0.1.4")}}}), WithGeneralFlow()});
  wanted->Update(ctx_, *previous);
  EXPECT_EQ(peer_->calls, (std::vector<std::string>{"bundle del 2 mod 0 add 4", "mod-groups 0a000006"}));
  // The modified group now has one bucket per downstream.
  EXPECT_EQ(peer_->groups.at(0x0A000006)->Buckets().size(), 2u);

  peer_->calls.clear();
  Make<LoadBalance>({WithMapping(pairs)})->Delete(ctx_, false);
  // The flows are removed first, then both groups in one call.
  EXPECT_EQ(peer_->calls, (std::vector<std::string>{"del-flows 4 5", "del-groups 0a000005,0a000006"}));
  // A forced delete without the BVI's address still takes the groups.
  peer_->calls.clear();
  auto opts = Base({7}, std::nullopt);
  opts.push_back(WithMapping(pairs));
  // Without the BVI's address no flows are deleted, yet the forced delete neither throws nor skips
  // the groups.
  EXPECT_NO_THROW(New<LoadBalance>(ctx_, opts)->Delete(ctx_, true));
  EXPECT_EQ(peer_->calls, (std::vector<std::string>{"del-groups 0a000005,0a000006"}));
}

TEST_F(Nat, ReservedGroupIdsAreRefusedBeforeAnythingIsSent) {
  // These virtual addresses map to group ids from 0xffffff00 up; each is refused by Create and by
  // Update alike.
  for (const char* vip : {"255.255.255.10", "255.255.255.0", "255.255.255.255"}) {
    auto lb = Make<LoadBalance>({WithMapping({{Ip(vip), {Ip("10.0.1.1")}}})});
    try {
      lb->Create(ctx_, false);
      FAIL() << vip;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(e.Message().starts_with(fmt::format("create NAT: invalid virtual address {}: group id", vip)))
          << e.Message();
    }
    EXPECT_THROW(lb->Update(ctx_, *lb), errors::Error);
  }
  // None of the refusals reached the switch.
  EXPECT_TRUE(peer_->calls.empty());
  // The last usable one is still accepted.
  Make<LoadBalance>({WithMapping({{Ip("255.255.254.255"), {Ip("10.0.1.1")}}})})->Create(ctx_, false);
  EXPECT_EQ(peer_->groups.count(0xfffffeff), 1u);
}

TEST_F(Nat, MasqueradeRangeZoneAndReadBack) {
  auto m = Make<Masquerade>({WithMapping({{Ip("203.0.113.7"), {Ip("203.0.113.8")}}}),
                             WithDatalinkVlan(common::utils::NewUint12(100))});
  auto flows = m->flows();
  std::vector<int> priorities;
  for (const auto& f : flows) priorities.push_back(f->Priority());
  // Four flows at priority 7 and one at 8199.
  EXPECT_EQ(priorities, (std::vector<int>{7, 7, 7, 8199, 7}));
  // 4196 << 2 is 16784, printed as 0x4190, written under mask 0x3fffc, i.e. into bits 2 to 17 of
  // reg4.
  EXPECT_NE(flows[0]->String().find(fmt::format("{:#x}/0x3fffc->reg4", 4196 << 2)), std::string::npos)
      << flows[0]->String();
  Golden("masquerade_flows.txt", Describe(flows));
  std::vector<std::string> announce;
  for (const auto& p : m->PrepareAnnounce()) announce.push_back(p.String());
  EXPECT_EQ(announce, (std::vector<std::string>{"203.0.113.7/32", "203.0.113.8/32"}));

  m->Create(ctx_, false);
  for (bool reverse : {false, true}) {
    peer_->reverse_dumps = reverse;
    auto back = Get<Masquerade>(ctx_, {WithBvi(m->Attrs().Bvi), WithOfSwitch(peer_)});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pair().GetFrom().String(), "203.0.113.7");
    EXPECT_EQ(back->Pair().GetTo().String(), "203.0.113.8");
  }
  // Built without the zone, as a read-back is: still deletes them all.
  auto back = Get<Masquerade>(ctx_, {WithBvi(m->Attrs().Bvi), WithOfSwitch(peer_)});
  // The read-back carries no datalink VLAN, and its delete still empties the switch.
  back->Delete(ctx_, false);
  EXPECT_EQ(peer_->FlowCount(), 0u);

  auto wide = Make<Masquerade>({WithMapping({{Ip("203.0.113.8"), {Ip("203.0.113.15")}}})});
  EXPECT_EQ(wide->PrepareAnnounce().size(), 1u);
  // .8 to .15 is eight addresses aligned on 8, so one /29 prefix; the range gives one flow fewer
  // than the two-prefix range above.
  EXPECT_EQ(wide->flows().size(), 4u) << "one range prefix: 203.0.113.8/29";
  auto empty = New<Masquerade>(ctx_, {WithMapping({})});
  EXPECT_EQ(std::dynamic_pointer_cast<::masquerade::Masquerade>(empty->Proto())->address_range_end(), "0.0.0.0");
}

TEST_F(Nat, BadInputIsRefused) {
  struct Case {
    const char* what;
    std::vector<Option> opts;
    std::string want;
  };
  auto bvi = [](std::optional<net::IPNet> a, std::vector<uint16_t> v) { return WithBvi(std::make_shared<FakeBvi>(a, v)); };
  // Each case breaks one check, in the order validate and flowContext make them; "default" passes
  // validate because it resolves to a pipeline type, but it has no datalink pipeline.
  const Case cases[] = {
      {"no BVI", {WithOfSwitch(peer_)}, "invalid BVI"},
      {"no address", {bvi(std::nullopt, {7}), WithOfSwitch(peer_)}, "invalid IP address"},
      {"unspecified", {bvi(Addr("0.0.0.0/24"), {7}), WithOfSwitch(peer_)}, "invalid IP address"},
      {"no switch", {bvi(Addr("10.0.1.254/24"), {7})}, "invalid OfSwitch"},
      {"no VLAN", {bvi(Addr("10.0.1.254/24"), {}), WithOfSwitch(peer_)}, "invalid vlan id"},
      {"two VLANs", {bvi(Addr("10.0.1.254/24"), {7, 8}), WithOfSwitch(peer_)}, "invalid vlan id"},
      {"other pipeline",
       {bvi(Addr("10.0.1.254/24"), {7}), WithOfSwitch(std::make_shared<RecordingPeer>("default"))},
       "invalid pipeline type: default"},
  };
  const std::vector<PairIP> pairs{{Ip("203.0.113.5"), {Ip("10.0.1.5")}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opts = c.opts;
    opts.push_back(WithMapping(pairs));
    try {
      New<Floating>(ctx_, opts)->Create(ctx_, false);
      FAIL();
    } catch (const errors::Error& e) {
      // The exact text: the cause prefixed by "create NAT: ".
      EXPECT_EQ(e.Message(), "create NAT: " + c.want);
    }
    EXPECT_THROW(New<Masquerade>(ctx_, opts)->Create(ctx_, false), errors::Error);
    // For the same input the free Get returns an empty pointer rather than throwing.
    EXPECT_FALSE(Get<LoadBalance>(ctx_, opts));
  }
  // No failing case reached the switch.
  EXPECT_TRUE(peer_->calls.empty());
  // A forced floating delete goes on past the VLAN rule and removes nothing.
  EXPECT_NO_THROW(Make<Floating>({WithMapping(pairs)}, {7, 8})->Delete(ctx_, true));
  try {
    // Without force the same VLAN rule fails the delete.
    Make<Floating>({WithMapping(pairs)}, {7, 8})->Delete(ctx_, false);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "delete NAT: invalid vlan id");
  }
  peer_->refuse_deletes = true;
  // With the peer refusing deletes, only a forced delete finishes without an exception.
  EXPECT_NO_THROW(Make<Floating>({WithMapping(pairs)})->Delete(ctx_, true));
  EXPECT_THROW(Make<Floating>({WithMapping(pairs)})->Delete(ctx_, false), errors::Error);
  // Nothing on the switch: not found.
  try {
    Make<Floating>({})->Get(ctx_);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "get NAT: not found");
    // errors::Is sees through the wrapping: the switch's flow-not-found has been turned into the
    // objects' not-found.
    EXPECT_TRUE(errors::Is(e, objects::ErrObjectNotFound()));
  }
}

TEST(NatPairs, DelPairAnnounceAndTo) {
  // These objects are built without a BVI or switch; only the pair handling is used.
  Floating f;
  f.SetPairs({{Ip("192.0.2.4"), {Ip("10.0.0.4")}},
              {Ip("192.0.2.5"), {Ip("10.0.0.5")}},
              {Ip("192.0.2.6"), {Ip("10.0.0.6")}},
              {Ip("192.0.2.7"), {Ip("10.0.0.7")}}});
  std::vector<std::string> got;
  for (const auto& p : f.PrepareAnnounce()) got.push_back(p.String());
  // .4 to .7 are four addresses aligned on 4, so they merge into one /30.
  EXPECT_EQ(got, std::vector<std::string>{"192.0.2.4/30"});
  f.DelPair({Ip("192.0.2.9"), {Ip("10.0.0.9")}});
  // A pair that matches neither address removes nothing.
  EXPECT_EQ(f.Pairs().size(), 4u);
  f.DelPair({Ip("192.0.2.4"), {Ip("10.0.0.7")}});  // one by external, one by internal
  ASSERT_EQ(f.Pairs().size(), 2u);
  got.clear();
  for (const auto& p : f.PrepareAnnounce()) got.push_back(p.String());
  // .5 and .6 sit in different /31s (.4–.5 and .6–.7), so they stay two host prefixes.
  EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.5/32", "192.0.2.6/32"}));
  // Two downstreams give no single target, so GetTo returns the zero address.
  EXPECT_EQ(PairIP(Ip("1.2.3.4"), {Ip("1.1.1.1"), Ip("2.2.2.2")}).GetTo().String(), "0.0.0.0");

  LoadBalance lb;
  lb.SetPairs({{Ip("10.0.0.9"), {Ip("10.0.1.9")}}, {Ip("10.0.0.5"), {Ip("10.0.1.2"), Ip("10.0.1.1")}}});
  auto msg = std::dynamic_pointer_cast<::loadbalance::LoadBalance>(lb.Proto());
  EXPECT_EQ(msg->pairs(0).virtual_address(), "10.0.0.5");
  // SetPairs sorts the pairs by virtual address and the downstreams within each pair.
  EXPECT_EQ(msg->pairs(0).downstream_address(0), "10.0.1.1");
  EXPECT_EQ(lb.Pairs().front().GetFrom().String(), "10.0.0.5") << "the sorting stays in the object";
  lb.DelPair({Ip("10.0.0.5"), {Ip("10.0.1.1")}});
  // A match on the virtual address removes the whole pair, even though only one of its two
  // downstreams was given.
  EXPECT_EQ(lb.Pairs().size(), 1u);

  // Without WithID each entry keeps the fresh random ID its constructor gave it.
  EXPECT_NE(New<Floating>(context::Context::Background(), {})->Nat(),
            New<Floating>(context::Context::Background(), {})->Nat());
  EXPECT_EQ(New<Entry>(context::Context::Background(), {WithID(kID)})->Nat(), kID);
  EXPECT_FALSE(Get<Entry>(context::Context::Background(), {WithID(kID)}));
}

}  // namespace
}  // namespace corvane::objects::nat
