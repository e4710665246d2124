// The QoS objects in memory: the default queues, the rate arithmetic and
// the rows of both forms, against the worked figures of stored policies.
#include <gtest/gtest.h>

#include "internal/objects/qos/qos.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::qos {
namespace {

using Config = std::map<std::string, std::string>;
// One background context is used for every object these tests build.
const context::Context kCtx = context::Context::Background();

// The kernel form and its DPDK twin over the same queues, as the use cases
// build them.
std::pair<std::shared_ptr<Egress>, std::shared_ptr<Egress>> Pair(uint64_t cir, uuid::UUID id = uuid::UUID::New()) {
  // Both forms get the same ID. The kernel form builds the default queues from cir, and the twin
  // takes its scheduler from the kernel object, which is how it comes to hold the very queue
  // objects that DPDKForm compares.
  auto kernel = New<Egress>(kCtx, {WithID(id), WithMaxRate(cir), WithScheduler(kCtx, QoSScheduler::DEFAULT, cir)});
  auto dpdk = New<Egress>(kCtx, {WithDPDK(), WithID(id), WithMaxRate(cir), WithSchedulerFromQoS(kernel)});
  return {kernel, dpdk};
}

// Each case gives a rate and the expected rates of queues 1 and 2. In these figures queue 1 is a
// fifth of the rate rounded down (1 → 0), and queue 2 is the rate capped at 1000000000 (1250000000
// → 1000000000, 500000000 stays). Queue 0 is expected unlimited in every case.
TEST(QoSArithmetic, DefaultQueues) {
  struct Case {
    uint64_t rate, q1, q2;
  } cases[] = {
      {10000000000ull, 2000000000ull, 1000000000ull},
      {500000000ull, 100000000ull, 500000000ull},
      {1250000000ull, 250000000ull, 1000000000ull},
      {1, 0, 1},
  };
  for (const auto& c : cases) {
    auto e = New<Egress>(kCtx, {WithScheduler(kCtx, QoSScheduler::DEFAULT, c.rate)});
    ASSERT_EQ(e->Queues().size(), 3u);
    const auto& q = e->Queues();
    EXPECT_EQ(q.at(0)->Priority(), 2u);
    EXPECT_EQ(q.at(0)->MinRate(), 0u);
    EXPECT_EQ(q.at(0)->MaxRate(), 0u);
    EXPECT_EQ(q.at(1)->Priority(), 1u);
    EXPECT_EQ(q.at(1)->MinRate(), c.q1) << c.rate;
    EXPECT_EQ(q.at(1)->MaxRate(), c.q1) << c.rate;
    EXPECT_EQ(q.at(2)->Priority(), 0u);
    EXPECT_EQ(q.at(2)->MinRate(), c.q2) << c.rate;
    EXPECT_EQ(q.at(2)->MaxRate(), c.q2) << c.rate;
    EXPECT_NE(q.at(0)->QoSID(), q.at(1)->QoSID());
  }
}

TEST(QoSArithmetic, RatesAndBursts) {
  auto e = New<Egress>(kCtx, {WithMaxRate(1000000)});
  EXPECT_EQ(e->CIR(), 1000000u);
  // The expected bursts keep one ratio, the rate over 8 times 1.5: 1000000 → 187500 here, and 8000
  // → 1500 for the ingress below.
  EXPECT_EQ(e->CBS(), 187500u);
  EXPECT_EQ(e->MinRate(), 0u);
  auto q = New<Queue>(kCtx, {WithMaxRate(1000000), WithMinRate(5), WithQueuePriority(3)});
  EXPECT_EQ(q->CBS(), 187500u);
  EXPECT_EQ(q->MinRate(), 5u);
  auto in = New<Ingress>(kCtx, {WithMaxRate(8000)});
  EXPECT_EQ(in->CIR(), 8000u);
  EXPECT_EQ(in->CBS(), 1500u);
  EXPECT_EQ(in->MinRate(), 0u);
  // Egress-only options leave a queue as it was.
  q = New<Queue>(kCtx, {WithQueuePriority(1), WithMaxRate(7), WithScheduler(kCtx, QoSScheduler::DEFAULT, 1e10),
                        WithQueue(0, New<Queue>(kCtx)), WithDPDK(), WithSchedulerFromQoS(Pair(1e10).first)});
  EXPECT_EQ(q->Priority(), 1u);
  EXPECT_EQ(q->MaxRate(), 7u);
  EXPECT_EQ(q->Type(), "queue");
}

// The kernel form's burst rate is its CIR. The DPDK form's does not follow the CIR in step:
// 1000000000 and 1200000000 come back unchanged, 10000000000 drops to 7000000000, and 1250000000
// drops to 0.
TEST(QoSArithmetic, BurstRate) {
  struct Case {
    uint64_t cir;
    bool dpdk;
    uint64_t want;
  } cases[] = {
      {10000000000ull, true, 7000000000ull}, {1000000000ull, true, 1000000000ull},
      {1200000000ull, true, 1200000000ull},  {1250000000ull, true, 0},
      {10000000000ull, false, 10000000000ull},
  };
  for (const auto& c : cases) {
    auto e = New<Egress>(kCtx, {WithMaxRate(c.cir)});
    // WithDPDK is applied to the built object, so the same CIR is checked in both forms.
    if (c.dpdk) WithDPDK()(*e);
    EXPECT_EQ(e->BurstRate(), c.want) << c.cir;
  }
}

TEST(QoSRows, KernelForm) {
  auto [e, twin] = Pair(1000000);
  auto row = e->Row();
  EXPECT_EQ(row.GetUUID(), e->QoSID().String());
  EXPECT_EQ(row.GetType(), "linux-htb");
  // The kernel row carries the CIR and the burst derived from the max rate, scheduler 0 for
  // DEFAULT, and default false until WithDefaultFlag is applied.
  EXPECT_EQ(*row.GetOtherConfig(),
            (Config{{"max-rate", "1000000"}, {"cir", "1000000"}, {"cbs", "187500"}, {"default", "false"}, {"scheduler", "0"}}));
  ASSERT_EQ(row.GetQueues()->size(), 3u);
  EXPECT_EQ(row.GetQueues()->at(1), e->Queues().at(1)->QoSID().String());
  // For a rate of 1000000, queue 1 gets 200000 for both bounds, the same fifth seen in
  // DefaultQueues.
  EXPECT_EQ(*e->Queues().at(1)->Row().GetOtherConfig(),
            (Config{{"priority", "1"}, {"max-rate", "200000"}, {"min-rate", "200000"}}));
  WithDefaultFlag(true)(*e);
  EXPECT_EQ(e->Row().GetOtherConfig()->at("default"), "true");
  EXPECT_FALSE(e->Row().HasExternalIDs() && !e->Row().GetExternalIDs()->empty());
}

// In every case the DPDK figures are the kernel rates over 8 (2000000000 → 250000000, 1000000000 →
// 125000000). Queue 0's excess is the DPDK burst rate over 8 (7000000000 → 875000000, 0 → 0).
// Rates and sizes are written equal.
TEST(QoSRows, DPDKForm) {
  struct Case {
    uint64_t cir;
    uint64_t committed, excess;          // the QoS row
    uint64_t q0_excess, q1_rate, q2_rate;  // the queue rows
  } cases[] = {
      {10000000000ull, 375000000, 875000000, 875000000, 250000000, 125000000},
      {1000000000ull, 125000000, 125000000, 125000000, 25000000, 125000000},
      {1250000000ull, 156250000, 156250000, 0, 31250000, 125000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cir);
    auto [kernel, e] = Pair(c.cir);
    auto row = e->RowDPDK();
    EXPECT_EQ(row.GetType(), "trtcm-policer");
    const auto& oc = *row.GetOtherConfig();
    EXPECT_EQ(oc.at("max-rate"), std::to_string(c.cir));
    EXPECT_EQ(oc.at("cir"), std::to_string(c.committed));
    EXPECT_EQ(oc.at("cbs"), std::to_string(c.committed));
    EXPECT_EQ(oc.at("eir"), std::to_string(c.excess));
    EXPECT_EQ(oc.at("ebs"), std::to_string(c.excess));
    auto queues = e->QueueRows();
    ASSERT_EQ(queues.size(), 3u);
    EXPECT_EQ(*queues[0].GetOtherConfig(), (Config{{"priority", "2"}, {"cir", "0"}, {"cbs", "0"},
                                                   {"eir", std::to_string(c.q0_excess)},
                                                   {"ebs", std::to_string(c.q0_excess)}}));
    EXPECT_EQ(queues[1].GetOtherConfig()->at("cir"), std::to_string(c.q1_rate));
    EXPECT_EQ(queues[1].GetOtherConfig()->at("eir"), "0");
    EXPECT_EQ(queues[2].GetOtherConfig()->at("cbs"), std::to_string(c.q2_rate));
    // The twin shares its queue objects with the kernel form.
    EXPECT_EQ(e->Queues().at(1), kernel->Queues().at(1));
    // The DPDK form row is stored under the flipped ID, which keeps it apart from the kernel row
    // of the same QoS.
    EXPECT_EQ(e->FormRow().GetUUID(), bytes::Flip(e->QoSID()).String());
  }
}

TEST(QoSRows, FlippedIdentifiers) {
  // The last byte is tried with both values of its lowest bit and with a high value. Flip toggles
  // only that bit (0x00 → 0x01, 0x01 → 0x00, 0xfe → 0xff) and leaves bytes 0 to 14 alone.
  for (uint8_t last : {0x00, 0x01, 0xfe}) {
    uuid::UUID id = uuid::UUID::New();
    id.bytes()[15] = last;
    auto [kernel, e] = Pair(1e9, id);
    auto stored = uuid::UUID::Parse(e->RowDPDK().GetUUID());
    EXPECT_EQ(stored.bytes()[15], last ^ 1);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(stored.bytes()[i], id.bytes()[i]);
    auto q = e->Queues().at(0);
    // The queue reference inside the DPDK QoS row and the queue row's own ID carry the same
    // flipped ID, so the two rows point at each other.
    EXPECT_EQ(uuid::UUID::Parse(e->RowDPDK().GetQueues()->at(0)), bytes::Flip(q->QoSID()));
    EXPECT_EQ(uuid::UUID::Parse(e->QueueRows()[0].GetUUID()), bytes::Flip(q->QoSID()));
    EXPECT_EQ(kernel->FormRow().GetUUID(), id.String());
  }
}

TEST(QoSRows, IngressForm) {
  auto in = New<Ingress>(kCtx, {WithQoS(1000000, 187500), WithDefaultFlag(true), WithDPDK(),
                                WithScheduler(kCtx, QoSScheduler::DEFAULT, 5), WithMinRate(9)});
  // Options that ingress does not take (DPDK, the scheduler, the minimum rate) leave no trace. The
  // row is the kernel type with only cir, cbs and default, and MinRate stays 0.
  auto row = in->Row();
  EXPECT_EQ(row.GetUUID(), in->QoSID().String());
  EXPECT_EQ(row.GetType(), "linux-htb");
  EXPECT_EQ(*row.GetOtherConfig(), (Config{{"cir", "1000000"}, {"cbs", "187500"}, {"default", "true"}}));
  EXPECT_EQ(in->Type(), "ingress");
  EXPECT_EQ(in->MinRate(), 0u);
}

TEST(QoSEntry, CommonPartCannotBeWritten) {
  // The bare Entry keeps the default flag but not the max rate, has an empty type, and refuses
  // Create.
  auto e = New<Entry>(kCtx, {WithMaxRate(5), WithDefaultFlag(true)});
  EXPECT_EQ(e->CIR(), 0u);
  EXPECT_TRUE(e->IsDefault());
  EXPECT_EQ(e->Type(), "");
  try {
    e->Create(kCtx, false);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& err) {
    EXPECT_STREQ(err.what(), "not implemented");
  }
}

}  // namespace
}  // namespace corvane::objects::qos
