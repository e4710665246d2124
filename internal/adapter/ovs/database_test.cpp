// The database operations of the facade against a real switch database: the
// checks before each change, what they leave when they fail, and the QoS
// may-exist create with queues that exist already.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs {
namespace {

namespace oe = ovs::errors;

// A fresh UUID's text on each call, so rows made by one step never share an identity with rows
// from another step or run.
std::string NewID() { return uuid::UUID::New().String(); }

// Passes only when fn throws an errors::Error that errors::Is matches against kind; a normal
// return is recorded as a failure, and an exception of any other type is not caught here but
// leaves the test body for gtest to report.
template <typename Fn>
void ExpectError(Fn&& fn, const errors::Error& kind) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << kind.what();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, kind)) << e.what() << " is not " << kind.what();
  }
}

// SetUp makes a new harness and a new client for every test, and TearDown releases the client.
class FacadeDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the harness gives a reason the test is skipped before any client is made.
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    New(ctx_, {WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
               WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
               WithLogger(log::Disabled())});
    // One ovs-vsctl call, its commands split by "--", builds the start state every test relies on:
    // bridge br0 with bond port bond0 over dummy interfaces a, b and c, plus port other with its
    // own dummy interface.
    ovs_->Vsctl({"add-br", "br0", "--", "add-bond", "br0", "bond0", "a", "b", "c", "--", "set", "interface", "a",
                 "type=dummy", "--", "set", "interface", "b", "type=dummy", "--", "set", "interface", "c",
                 "type=dummy", "--", "add-port", "br0", "other", "--", "set", "interface", "other", "type=dummy"});
  }
  void TearDown() override {
    // Any errors::Error from Del is swallowed, so teardown adds no failure on top of what the test
    // reported.
    try {
      Del(ctx_);
    } catch (const errors::Error&) {
    }
  }
  // The whole database as ovsdb-client prints it, to see that a failed call
  // wrote nothing.
  std::string Dump() { return ovs_->OvsdbClient({"dump", ovs_->DbEndpoint(), "Open_vSwitch"}); }
  // --if-exists makes a missing record print nothing instead of failing; ovs-vsctl ends its output
  // with a newline, hence the "\n" in expected values.
  std::string Column(const std::string& table, const std::string& row, const std::string& column) {
    return ovs_->Vsctl({"--if-exists", "get", table, row, column});
  }
  // Only the name is set, so the facade finds the row by name.
  Port PortNamed(const std::string& name) {
    Port p;
    p.SetName(name);
    return p;
  }
  Interface IfaceNamed(const std::string& name) {
    Interface i;
    i.SetName(name);
    return i;
  }

  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(FacadeDatabaseTest, BondMembers) {
  const std::string before = Dump();
  // A member of another port: refused, and the new one is not created.
  Port bond = PortNamed("bond0");
  // d is new and fully described, but other already belongs to port other, so the whole call is
  // refused and d is not created either.
  std::vector<Interface> with_other{IfaceNamed("d").SetUUID(NewID()).SetType("dummy"), IfaceNamed("other")};
  ExpectError([&] { AddBondIface(ctx_, bond, with_other); }, oe::ErrInterfaceAlreadyExists());
  // Removing every member, or one that is not a member: refused.
  std::vector<Interface> all{IfaceNamed("a"), IfaceNamed("b"), IfaceNamed("c")};
  // Naming all three members would leave bond0 empty; other exists but is no member of bond0, and
  // nosuch exists nowhere, so each fails with its own kind.
  ExpectError([&] { DelBondIface(ctx_, bond, all); }, oe::ErrLastBondIface());
  std::vector<Interface> foreign{IfaceNamed("other")};
  ExpectError([&] { DelBondIface(ctx_, bond, foreign); }, oe::ErrIfaceNotInBond());
  std::vector<Interface> missing{IfaceNamed("nosuch")};
  ExpectError([&] { DelBondIface(ctx_, bond, missing); }, oe::ErrInterfaceNotFound());
  // None of the refused calls wrote anything.
  EXPECT_EQ(Dump(), before);

  // Members already: no new row; a new one joins.
  std::vector<Interface> members{IfaceNamed("a"), IfaceNamed("d").SetUUID(NewID()).SetType("dummy")};
  // a is a member already and gets no second row, while d joins, so bond0 has a, b, c and d.
  AddBondIface(ctx_, bond, members);
  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=name", "find", "Interface", "name=d"}), "d\n");
  std::vector<Interface> all_but_one{IfaceNamed("a"), IfaceNamed("b"), IfaceNamed("d")};
  // Removing a, b and d leaves c as the sole member, which is allowed, and a's Interface row is
  // gone afterwards.
  DelBondIface(ctx_, bond, all_but_one);
  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=name", "list", "Interface", "c"}), "c\n");
  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=name", "find", "Interface", "name=a"}), "");
}

TEST_F(FacadeDatabaseTest, BridgesAndInterfaces) {
  const std::string before = Dump();
  // Its random UUID and unknown name match no row.
  Bridge ghost = Bridge().SetName("ghost").SetUUID(NewID());
  ghost.SetExternalIDs(std::map<std::string, std::string>{{"k", "v"}});
  ExpectError([&] { SetBridge(ctx_, ghost); }, oe::ErrBridgeNotFound());
  std::vector<Bridge> bridges{ghost};
  LogTimestampExport lte;
  lte.SetUUID(NewID()).SetTarget("127.0.0.1").SetProtocol("udp");
  // One unknown bridge in the list is enough to refuse the collector.
  ExpectError([&] { CreateLogTimestampExport(ctx_, bridges, lte); }, oe::ErrBridgeNotFound());
  EXPECT_EQ(Dump(), before);

  Bridge br0 = Bridge().SetName("br0");
  br0.SetExternalIDs(std::map<std::string, std::string>{{"k", "v"}});
  SetBridge(ctx_, br0);  // the caller's values survive the check
  EXPECT_EQ(Column("Bridge", "br0", "external_ids"), "{k=v}\n");

  Bridge read = Bridge().SetName("br0");
  auto ifaces = ListInterfaces(ctx_, read);
  EXPECT_EQ(ifaces.size(), 5u);  // br0, a, b, c, other
  ovs_->Vsctl({"add-br", "empty"});
  // Emptying the ports column directly leaves a portless bridge; the loop waits up to 50 × 20 ms,
  // about one second, for the facade to see it.
  ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                     R"(["Open_vSwitch",{"op":"update","table":"Bridge","where":[["name","==","empty"]],"row":{"ports":["set",[]]}}])"});
  Bridge empty = Bridge().SetName("empty");
  for (int i = 0; i < 50 && !ListInterfaces(ctx_, empty).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ListInterfaces(ctx_, empty).empty());

  // DelAddress removes what is stored, not what the caller holds.
  ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                     R"(["Open_vSwitch",{"op":"update","table":"Interface","where":[["name","==","a"]],"row":{"ipv4_address":"10.0.0.1/24"}}])"});
  Interface a = IfaceNamed("a");
  // Same bound, until the client's copy of a shows the address written behind its back.
  for (int i = 0; i < 50; ++i) {
    GetInterface(ctx_, a);
    if (a.GetIpv4Address()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Interface stale = IfaceNamed("a");
  stale.SetIpv4Address(std::string("192.0.2.9/24"));
  DelAddress(ctx_, stale);
  Interface now = IfaceNamed("a");
  GetInterface(ctx_, now);
  EXPECT_FALSE(now.GetIpv4Address());

  // MTUs: all must exist, else nothing is written.
  std::vector<Interface> mtus{IfaceNamed("b"), IfaceNamed("nosuch")};
  mtus[0].SetMTURequest(int64_t{1400});
  // nosuch is missing, so b is not written either and keeps its empty mtu_request, printed "[]".
  ExpectError([&] { SetInterfacesMTU(ctx_, mtus); }, oe::ErrInterfaceNotFound());
  EXPECT_EQ(Column("Interface", "b", "mtu_request"), "[]\n");
  mtus.pop_back();
  SetInterfacesMTU(ctx_, mtus);
  EXPECT_EQ(Column("Interface", "b", "mtu_request"), "1400\n");
  // A row whose _uuid no row has is found by its name, and that row is
  // written.
  std::vector<Interface> by_name{IfaceNamed("b").SetUUID(NewID())};
  by_name[0].SetMTURequest(int64_t{1300});
  SetInterfacesMTU(ctx_, by_name);
  EXPECT_EQ(Column("Interface", "b", "mtu_request"), "1300\n");

  // The columns the objects read back are followed by the cache.
  ovs_->Vsctl({"set", "Port", "other", "protected=true"});
  Port other = PortNamed("other");
  Interface b = IfaceNamed("b");
  for (int i = 0; i < 50; ++i) {
    GetPort(ctx_, other);
    GetInterface(ctx_, b);
    if (other.GetProtected() && b.GetMTURequest() == 1300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(other.GetProtected());
  EXPECT_EQ(b.GetMTURequest(), 1300);
}

TEST_F(FacadeDatabaseTest, MayExistCreatesAndVrfs) {
  Bridge br0 = Bridge().SetName("br0");
  Mirror mirror;
  mirror.SetUUID(NewID()).SetName("m0");
  // Creating the same mirror again passes with may-exist and is refused without it.
  CreateMirror(ctx_, false, br0, mirror);
  CreateMirror(ctx_, true, br0, mirror);
  ExpectError([&] { CreateMirror(ctx_, false, br0, mirror); }, oe::ErrMirrorAlreadyExists());
  Mirror m = Mirror().SetUUID(mirror.GetUUID());
  // m carries only the _uuid; exactly one bridge holds the mirror after the repeated create.
  ASSERT_EQ(ListBridgeByMirror(ctx_, m).size(), 1u);

  Queue queue;
  queue.SetUUID(NewID());
  CreateQueue(ctx_, false, queue);
  CreateQueue(ctx_, true, queue);
  ExpectError([&] { CreateQueue(ctx_, false, queue); }, oe::ErrQueueAlreadyExists());

  Vrf vrf;
  vrf.SetUUID(NewID()).SetTableID(int64_t{1001});
  CreateVrf(ctx_, false, vrf);
  Vrf other;
  // other has its own _uuid but the same table_id 1001, so it counts as the existing VRF; the
  // may-exist create makes no second row, hence one VRF.
  other.SetUUID(NewID()).SetTableID(int64_t{1001});
  ExpectError([&] { CreateVrf(ctx_, false, other); }, oe::ErrVrfAlreadyExists());
  CreateVrf(ctx_, true, other);
  EXPECT_EQ(ListVrf(ctx_).size(), 1u);
  // By table_id when set, by _uuid otherwise.
  Vrf by_table;
  by_table.SetUUID(NewID()).SetTableID(int64_t{1001});
  GetVrf(ctx_, by_table);
  EXPECT_EQ(by_table.GetUUID(), vrf.GetUUID());
  Vrf by_uuid;
  // A table_id of 0 counts as unset, so this lookup goes by _uuid and reads back 1001.
  by_uuid.SetUUID(vrf.GetUUID()).SetTableID(int64_t{0});
  GetVrf(ctx_, by_uuid);
  EXPECT_EQ(*by_uuid.GetTableID(), 1001);
  Vrf gone;
  gone.SetTableID(int64_t{1002});
  ExpectError([&] { GetVrf(ctx_, gone); }, oe::ErrVrfNotFound());
  Vrf del;
  del.SetTableID(int64_t{1001});
  DeleteVrf(ctx_, del);
  EXPECT_TRUE(ListVrf(ctx_).empty());
}

TEST_F(FacadeDatabaseTest, DPDKFlagIsExactlyTrue) {
  struct Case {
    std::string value;
    bool dpdk;
  } cases[] = {{"True", false}, {"true ", false}, {"1", false}, {"true", true}};
  EXPECT_FALSE(IsDPDK(ctx_));
  for (const auto& c : cases) {
    // Quoting stores the value as a string, trailing space included.
    ovs_->Vsctl({"set", "Open_vSwitch", ".", "other_config:dpdk-init=\"" + c.value + "\""});
    // seen starts opposite to the expected answer so the loop runs; IsDPDK is read only once the
    // cached root row shows the new value, else the loop sleeps 20 ms, at most 50 times.
    bool seen = !c.dpdk;
    for (int i = 0; i < 50 && seen != c.dpdk; ++i) {
      auto root = GetOpenVSwitch(ctx_);
      if (root && root->GetOtherConfig() && root->GetOtherConfig()->at("dpdk-init") == c.value) seen = IsDPDK(ctx_);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, c.dpdk) << c.value;
  }
}

TEST_F(FacadeDatabaseTest, QoSPolicies) {
  Queue existing;
  existing.SetUUID(NewID());
  CreateQueue(ctx_, false, existing);
  Queue fresh;
  fresh.SetUUID(NewID());
  QoS qos;
  qos.SetUUID(NewID()).SetType("linux-htb");
  // existing has a row and fresh does not; key 0 names existing, key 1 names fresh.
  qos.SetQueues(std::map<int64_t, std::string>{{0, existing.GetUUID()}, {1, fresh.GetUUID()}});
  const std::string before = Dump();

  // Without may-exist, a referenced queue that exists fails the create.
  QoS copy = qos;
  // A copy is passed because CreateQoS takes the record by non-const reference, keeping qos as
  // built for later steps.
  ExpectError([&] { CreateQoS(ctx_, false, copy, {existing, fresh}); }, oe::ErrQoSAlreadyExists());
  EXPECT_EQ(Dump(), before);
  // With it, the existing queue is neither referenced nor inserted again.
  CreateQoS(ctx_, true, qos, {existing, fresh});
  QoS stored = QoS().SetUUID(qos.GetUUID());
  GetQoS(ctx_, stored);
  ASSERT_TRUE(stored.GetQueues());
  // Only key 1, fresh, remains.
  EXPECT_EQ(stored.GetQueues()->size(), 1u);
  EXPECT_EQ(stored.GetQueues()->at(1), fresh.GetUUID());
  // A second may-exist create of the policy writes nothing.
  QoS again = qos;
  CreateQoS(ctx_, true, again, {});

  // The ingress kind: no update; queue records ignored.
  QoSIngress ingress;
  ingress.SetUUID(NewID()).SetType("policing");
  // existing is passed but ignored, so no queue conflict arises even without may-exist.
  CreateQoS(ctx_, false, ingress, {existing});
  ExpectError([&] { SetQoS(ctx_, ingress, {}); }, oe::ErrUnexpectedType());
  ExpectError([&] { CreateQoS(ctx_, false, ingress, {}); }, oe::ErrQoSIngressAlreadyExists());
  EXPECT_EQ(ListQoS<QoSIngress>(ctx_).size(), 1u);

  // Users of a policy.
  EXPECT_TRUE(ListBridgeByQoS(ctx_, qos).empty());
  // Port other now refers to the policy; ListPortByQoS is polled for about one second until the
  // client sees it.
  ovs_->Vsctl({"set", "port", "other", "qos=" + qos.GetUUID()});
  auto ports = ListPortByQoS(ctx_, qos);
  for (int i = 0; i < 50 && ports.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ports = ListPortByQoS(ctx_, qos);
  }
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].GetName(), "other");
  QoS missing = QoS().SetUUID(NewID());
  // A policy with no row is refused instead of giving an empty list.
  ExpectError([&] { ListBridgeByQoS(ctx_, missing); }, oe::ErrQoSNotFound());

  // SetQoS referencing a missing queue; DeleteQoS with a queue that is gone.
  QoS bad = qos;
  // Key 2 names a queue no row has.
  bad.GetQueues()->emplace(2, NewID());
  ExpectError([&] { SetQoS(ctx_, bad, {}); }, oe::ErrQueueNotFound());
  Queue gone;
  gone.SetUUID(NewID());
  ovs_->Vsctl({"clear", "port", "other", "qos"});
  // gone was never created, so the delete fails and the policy stays.
  ExpectError([&] { DeleteQoS(ctx_, qos, {fresh, gone}); }, oe::ErrQueueNotFound());
  EXPECT_EQ(ListQoS<QoS>(ctx_).size(), 1u);
  DeleteQoS(ctx_, qos, {fresh});
  EXPECT_TRUE(ListQoS<QoS>(ctx_).empty());
  // The ingress kind ignores queue records, so gone does not stop its delete.
  DeleteQoS(ctx_, ingress, {gone});
  EXPECT_TRUE(ListQoS<QoSIngress>(ctx_).empty());
}

}  // namespace
}  // namespace corvane::adapter::ovs
