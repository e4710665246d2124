// The QoS objects against a real ovsdb-server and ovs-vswitchd: both forms
// of an egress policy written, read back, rescaled and deleted; ingress
// policies; the lookups; and reads that must fail.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/testing_test.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::qos {
namespace {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

template <typename E, typename Fn>
E Expect(Fn&& fn) {
  // Expect returns the caught error. Exceptions of other types escape the helper. If nothing is
  // thrown, a failure is recorded and a placeholder error is returned so the test can go on.
  try {
    fn();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no error of the expected kind";
  return E(errors::New("none"));
}

class QoSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped when the harness cannot run a switch on this host.
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    client_ = std::make_unique<testing::FacadeClient>(*ovs_);
  }
  // TearDown releases the client, which was built from the harness.
  void TearDown() override { client_.reset(); }

  // Pair builds both forms under the same id. The DPDK form takes the kernel form's queue objects
  // rather than its own, so both share them.
  std::pair<std::shared_ptr<Egress>, std::shared_ptr<Egress>> Pair(uint64_t cir) {
    const auto id = uuid::UUID::New();
    auto kernel = New<Egress>(ctx_, {WithID(id), WithMaxRate(cir), WithScheduler(ctx_, QoSScheduler::DEFAULT, cir)});
    auto dpdk = New<Egress>(ctx_, {WithDPDK(), WithID(id), WithMaxRate(cir), WithSchedulerFromQoS(kernel)});
    return {kernel, dpdk};
  }
  std::string Get(const std::string& table, const std::string& id, const std::string& column) {
    // The returned text is raw vsctl output: string values are quoted and a trailing newline is
    // included.
    return ovs_->Vsctl({"get", table, id, column});
  }

  context::Context ctx_ = context::Context::Background();
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<testing::FacadeClient> client_;
};

TEST_F(QoSTest, EgressBothFormsRoundTrip) {
  auto [kernel, dpdk] = Pair(10000000000ull);
  kernel->Create(ctx_, false);
  dpdk->Create(ctx_, false);
  const std::string kid = kernel->QoSID().String();
  const std::string did = bytes::Flip(kernel->QoSID()).String();
  EXPECT_EQ(Get("QoS", kid, "type"), "linux-htb\n");
  EXPECT_EQ(Get("QoS", did, "type"), "trtcm-policer\n");
  EXPECT_EQ(Get("QoS", did, "other_config:eir"), "\"875000000\"\n");
  EXPECT_EQ(Get("Queue", kernel->Queues().at(1)->QoSID().String(), "other_config:max-rate"), "\"2000000000\"\n");
  EXPECT_EQ(Get("Queue", bytes::Flip(kernel->Queues().at(0)->QoSID()).String(), "other_config:eir"),
            "\"875000000\"\n");

  // The name is qualified because the fixture's own Get hides the package template inside test
  // bodies.
  auto read = qos::Get<Egress>(ctx_, {WithID(kernel->QoSID())});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->CIR(), 10000000000ull);
  // The expected cbs is BurstSize(10,000,000,000) = 1,875,000,000, read back from the stored row.
  EXPECT_EQ(read->CBS(), 1875000000ull);
  ASSERT_EQ(read->Queues().size(), 3u);
  EXPECT_EQ(read->Queues().at(2)->MaxRate(), 1000000000ull);
  EXPECT_EQ(read->Queues().at(0)->Priority(), 2u);
  // The twin reads back as stored: the policer's byte rates.
  auto twin = qos::Get<Egress>(ctx_, {WithID(kernel->QoSID()), WithDPDK()});
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->CIR(), 375000000u);
  // A kernel-form read of the twin's row finds the wrong type.
  auto wrong = Expect<GetError>([&] { New<Egress>(ctx_, {WithID(bytes::Flip(kernel->QoSID()))})->Get(ctx_); });
  EXPECT_TRUE(errors::Is(wrong, ErrObjectNotFound())) << wrong.what();
  EXPECT_EQ(std::string(wrong.what()), "get qos: not found");

  // May-exist takes the stored policy, a second plain create is refused.
  auto again = New<Egress>(ctx_, {WithID(kernel->QoSID())});
  // With may_exist, the stored rate replaces the object's unset one.
  again->Create(ctx_, true);
  EXPECT_EQ(again->CIR(), 10000000000ull);
  auto refused = Expect<CreateError>([&] { kernel->Create(ctx_, false); });
  EXPECT_TRUE(errors::Is(refused, oe::ErrQoSAlreadyExists())) << refused.what();

  // Rescaled: both forms, the second finding its queues already changed.
  kernel->ChangeCir(ctx_, 2000000000ull);
  dpdk->ChangeCir(ctx_, 2000000000ull);
  EXPECT_EQ(Get("QoS", kid, "other_config:cbs"), "\"375000000\"\n");
  EXPECT_EQ(Get("Queue", kernel->Queues().at(1)->QoSID().String(), "other_config:min-rate"), "\"400000000\"\n");
  EXPECT_EQ(Get("Queue", kernel->Queues().at(2)->QoSID().String(), "other_config:max-rate"), "\"1000000000\"\n");
  EXPECT_EQ(Get("QoS", did, "other_config:cir"), "\"175000000\"\n");
  EXPECT_EQ(Get("QoS", did, "other_config:ebs"), "\"75000000\"\n");
  EXPECT_EQ(Get("Queue", bytes::Flip(kernel->Queues().at(0)->QoSID()).String(), "other_config:eir"),
            "\"75000000\"\n");

  // A policy whose queue cannot be read cannot be read either (the
  // database keeps references whole, so the queue is unreadable, not gone).
  auto spoilt = New<Egress>(ctx_, {WithMaxRate(1000), WithScheduler(ctx_, QoSScheduler::DEFAULT, 1000)});
  spoilt->Create(ctx_, false);
  // The queue's priority is overwritten with "x" so that parsing it fails.
  ovs_->Vsctl({"set", "Queue", spoilt->Queues().at(1)->QoSID().String(), "other_config:priority=x"});
  auto unreadable = Expect<GetError>([&] { New<Egress>(ctx_, {WithID(spoilt->QoSID())})->Get(ctx_); });
  // The prefix appears twice because the queue's read failure is wrapped again by the policy's
  // read.
  EXPECT_EQ(std::string(unreadable.what()), "get qos: get qos: parsing \"x\": invalid syntax");
  EXPECT_FALSE(qos::Get<Egress>(ctx_, {WithID(spoilt->QoSID())}));

  kernel->Delete(ctx_, false);
  dpdk->Delete(ctx_, false);
  // A nonzero status means vsctl could not find the row.
  EXPECT_NE(ovs_->TryVsctl({"get", "QoS", kid, "type"}).status, 0);
  EXPECT_NE(ovs_->TryVsctl({"get", "Queue", kernel->Queues().at(1)->QoSID().String(), "type"}).status, 0);
  // With force, deleting a policy that is already gone reports nothing. Without force, it throws a
  // DeleteError.
  kernel->Delete(ctx_, true);
  auto gone = Expect<DeleteError>([&] { kernel->Delete(ctx_, false); });
  EXPECT_EQ(std::string(gone.what()).rfind("delete qos: ", 0), 0u) << gone.what();
}

TEST_F(QoSTest, IngressRoundTrip) {
  // A cbs of 187,500 equals BurstSize(1,000,000).
  auto in = New<Ingress>(ctx_, {WithQoS(1000000, 187500), WithDefaultFlag(true)});
  in->Create(ctx_, false);
  auto read = qos::Get<Ingress>(ctx_, {WithID(in->QoSID())});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->CIR(), 1000000u);
  EXPECT_EQ(read->CBS(), 187500u);
  EXPECT_TRUE(read->IsDefault());
  auto refused = Expect<CreateError>([&] { in->Create(ctx_, false); });
  EXPECT_TRUE(errors::Is(refused, oe::ErrQoSIngressAlreadyExists())) << refused.what();
  in->Delete(ctx_, false);
  EXPECT_FALSE(qos::Get<Ingress>(ctx_, {WithID(in->QoSID())}));
  // Force does not hide a failed delete of an ingress policy.
  EXPECT_THROW(in->Delete(ctx_, true), DeleteError);
  auto missing = Expect<GetError>([&] { in->Get(ctx_); });
  EXPECT_TRUE(errors::Is(missing, ErrObjectNotFound())) << missing.what();
}

TEST_F(QoSTest, Lookups) {
  // On an empty database the lookup yields an empty list rather than an error.
  EXPECT_TRUE((ListQoS<Egress, QoSRow>(ctx_, QoSRow{}).empty()));
  auto [kernel, dpdk] = Pair(1000000000ull);
  kernel->Create(ctx_, false);
  dpdk->Create(ctx_, false);
  // Only kernel forms: the twin's row fails the type check and is left out.
  auto all = ListQoS<Egress, QoSRow>(ctx_, QoSRow{});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->QoSID(), kernel->QoSID());

  // Two rows with the same marker, the first with a rate that does not parse.
  QoSRow bad, good;
  // Both rows are written straight through the facade and share the "mark" key that the pattern
  // matches on.
  bad.SetUUID(uuid::UUID::New().String()).SetType("linux-htb");
  bad.SetOtherConfig(std::map<std::string, std::string>{{"cir", "x"}, {"mark", "m"}});
  good.SetUUID(uuid::UUID::New().String()).SetType("linux-htb");
  good.SetOtherConfig(std::map<std::string, std::string>{{"cir", "5"}, {"mark", "m"}});
  ovs::CreateQoS(ctx_, false, bad, {});
  ovs::CreateQoS(ctx_, false, good, {});
  QoSRow pattern;
  pattern.SetOtherConfig(std::map<std::string, std::string>{{"mark", "m"}});
  // The row with cir "x" fails to parse and is skipped. The other row has no cbs, so CBS stays 0.
  auto resolved = ResolveQoS<Egress, QoSRow>(ctx_, pattern);
  EXPECT_EQ(resolved->QoSID().String(), good.GetUUID());
  EXPECT_EQ(resolved->CIR(), 5u);
  EXPECT_EQ(resolved->CBS(), 0u);
  pattern.SetOtherConfig(std::map<std::string, std::string>{{"mark", "none"}});
  try {
    ResolveQoS<Egress, QoSRow>(ctx_, pattern);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    // ErrQoSObjectNotFound wraps ErrObjectNotFound, so both checks hold.
    EXPECT_TRUE(errors::Is(e, ErrQoSObjectNotFound()));
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
  }

  EXPECT_EQ(GetQoSByID<Egress>(ctx_, kernel->QoSID())->CIR(), 1000000000ull);
  try {
    // No QoS_Ingress row has the egress policy's id, so Get yields null and the lookup throws "qos
    // not found".
    GetQoSByID<Ingress>(ctx_, kernel->QoSID());
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
    EXPECT_STREQ(e.what(), "qos not found");
  }
}

}  // namespace
}  // namespace corvane::objects::qos
