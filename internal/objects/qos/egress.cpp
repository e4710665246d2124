// The egress policy and its queues: rows of both forms, create, rescale,
// read back and delete.
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/internal.h"
#include "internal/objects/qos/qos.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::qos {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;
using detail::Decimal;
using detail::FailGet;

namespace {
// other_config holds only text, so the default flag is written as "true" or "false".
const char* boolText(bool b) { return b ? "true" : "false"; }
}  // namespace

// ---- queues ----

std::string Queue::Type() const { return TypeQueue().GetName(); }

// The kernel form of the row uses the queue's own ID and writes its rates in bits per second.
QueueRow Queue::Row() const {
  QueueRow row;
  row.SetUUID(attrs_.ID.String());
  row.SetOtherConfig(std::map<std::string, std::string>{
      {"priority", Decimal(priority_)}, {"max-rate", Decimal(max_rate_)}, {"min-rate", Decimal(min_rate_)}});
  return row;
}

// The DPDK form is keyed by the flipped ID and gives rates in bytes: a max rate of 1,000,000,000
// becomes "125000000" for both cir and cbs. Only the priority-2 queue gets the excess that Egress
// passes in; every other queue gets "0".
QueueRow Queue::RowDPDK(uint64_t excess) const {
  QueueRow row;
  row.SetUUID(bytes::Flip(attrs_.ID).String());
  const std::string rate = Decimal(max_rate_ >> 3);
  const std::string extra = priority_ == 2 ? Decimal(excess) : "0";
  row.SetOtherConfig(std::map<std::string, std::string>{
      {"priority", Decimal(priority_)}, {"cir", rate}, {"cbs", rate}, {"eir", extra}, {"ebs", extra}});
  return row;
}

void Queue::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      // With may_exist, an existing queue is read and kept. Either not-found error falls through
      // to creation, and any other error propagates.
      if (!errors::Is(e, ErrObjectNotFound()) && !errors::Is(e, oe::ErrQueueNotFound())) throw;
    }
  }
  handled(ctx, [&] {
    logger().Info("Creating QoS");
    try {
      ovs::CreateQueue(ctx, may_exist, Row());
    } catch (const errors::Error& e) {
      throw CreateError(e);
    }
  });
}

void Queue::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting QoS");
    QueueRow row = Row();
    try {
      ovs::GetQueue(ctx, row);
      // The ID is taken from the row the database returned.
      attrs_.ID = uuid::UUID::Parse(row.GetUUID());
      const auto& oc = row.GetOtherConfig();
      // With no other_config, the current rates are kept.
      if (!oc) return;
      if (auto it = oc->find("priority"); it != oc->end()) {
        priority_ = static_cast<uint32_t>(detail::ParseUint(it->second, UINT32_MAX));
      }
      if (auto it = oc->find("max-rate"); it != oc->end()) max_rate_ = detail::ParseUint(it->second);
      if (auto it = oc->find("min-rate"); it != oc->end()) min_rate_ = detail::ParseUint(it->second);
    } catch (const errors::Error& e) {
      throw FailGet(e);
    }
  });
}

// Delete bypasses handled; with force, any database failure is swallowed.
void Queue::Delete(const Ctx& ctx, bool force) {
  QueueRow row = Row();
  try {
    ovs::DeleteQueue(ctx, row);
  } catch (const errors::Error& e) {
    if (!force) throw DeleteError(e);
  }
}

// ---- the egress policy ----

std::string Egress::Type() const { return TypeEgress().GetName(); }

// Sets the rate and burst together but leaves the queues' rates alone; UpdateScheduler changes
// those.
void Egress::SetMaxRate(uint64_t rate) {
  cir_ = rate;
  cbs_ = BurstSize(rate);
}

// s is the rate capped at 1,000,000,000 plus Fifth(cir_). In DPDK mode the remainder cir_ - s is
// returned when it is not negative; otherwise the full rate is returned. Because the cap leaves
// any cir_ up to 1,000,000,000 unchanged, for such rates the remainder exists only when
// Fifth(cir_) is 0.
uint64_t Egress::BurstRate() const {
  const uint64_t s = GetDefaultQoSSchedulerMaxRatePriority0(cir_) + Fifth(cir_);
  if (dpdk_ && cir_ >= s) return cir_ - s;
  return cir_;
}

// Queues are keyed by their number and refer to each queue's QoSID; max-rate and cir both carry
// cir_.
QoSRow Egress::Row() const {
  QoSRow row;
  row.SetUUID(attrs_.ID.String());
  row.SetType("linux-htb");
  std::map<int64_t, std::string> queues;
  for (const auto& [number, q] : queues_) queues[number] = q->QoSID().String();
  row.SetQueues(queues);
  row.SetOtherConfig(std::map<std::string, std::string>{{"max-rate", Decimal(cir_)},
                                                        {"cir", Decimal(cir_)},
                                                        {"cbs", Decimal(cbs_)},
                                                        {"default", boolText(attrs_.is_default)},
                                                        {"scheduler", Decimal(uint64_t(scheduler_))}});
  return row;
}

QoSRow Egress::RowDPDK() const {
  QoSRow row;
  row.SetUUID(bytes::Flip(attrs_.ID).String());
  row.SetType("trtcm-policer");
  std::map<int64_t, std::string> queues;
  for (const auto& [number, q] : queues_) queues[number] = bytes::Flip(q->QoSID()).String();
  row.SetQueues(queues);
  // Bytes per second: the committed part is what the two shaped queues
  // take, the excess what is left for the best-effort queue.
  const uint64_t a = cir_ >> 3;
  // a is the rate in bytes per second, and h is the byte total of the capped rate plus Fifth. When
  // a exceeds h, committed is h and excess is a - h; otherwise both are a.
  const uint64_t h = (GetDefaultQoSSchedulerMaxRatePriority0(cir_) >> 3) + (Fifth(cir_) >> 3);
  const std::string committed = Decimal(a > h ? h : a);
  const std::string excess = Decimal(a > h ? a - h : a);
  row.SetOtherConfig(std::map<std::string, std::string>{{"max-rate", Decimal(cir_)},
                                                        {"cir", committed},
                                                        {"cbs", committed},
                                                        {"eir", excess},
                                                        {"ebs", excess},
                                                        {"default", boolText(attrs_.is_default)},
                                                        {"scheduler", Decimal(uint64_t(scheduler_))}});
  return row;
}

std::vector<QueueRow> Egress::QueueRows() const {
  std::vector<QueueRow> rows;
  // Each queue row follows the policy's mode, and DPDK queues receive BurstRate in bytes as their
  // excess.
  for (const auto& [number, q] : queues_) rows.push_back(dpdk_ ? q->RowDPDK(BurstRate() >> 3) : q->Row());
  return rows;
}

// Queue 1 gets Fifth(rate) and queue 2 gets the rate capped at 1,000,000,000, each with min equal
// to max. Absent or null queues are skipped, and cir_ itself is left unchanged.
void Egress::UpdateScheduler(uint64_t rate) {
  if (rate == cir_) return;
  for (int64_t n : {1, 2}) {
    auto it = queues_.find(n);
    if (it == queues_.end() || !it->second) continue;
    const uint64_t r = n == 1 ? Fifth(rate) : GetDefaultQoSSchedulerMaxRatePriority0(rate);
    it->second->SetMinRate(r);
    it->second->SetMaxRate(r);
  }
}

void Egress::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      // Unlike Queue::Create, only ErrObjectNotFound leads on to creation.
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  handled(ctx, [&] {
    logger().Info("Creating QoS");
    QoSRow row = FormRow();
    try {
      // The policy row and all its queue rows go to the database in one call.
      ovs::CreateQoS(ctx, may_exist, row, QueueRows());
    } catch (const errors::Error& e) {
      throw CreateError(e);
    }
  });
}

void Egress::ChangeCir(const Ctx& ctx, uint64_t rate) {
  if (rate == cir_) return;
  handled(ctx, [&] {
    for (int64_t n : {1, 2}) {
      // Both queues must exist before anything changes; otherwise the call fails with the state
      // untouched.
      if (!queues_.contains(n) || !queues_.at(n)) {
        throw UpdateError(errors::Errorf("QoS {} has no queue {}", attrs_.ID.String(), n));
      }
    }
    logger().Info("Changing QoS Rate");
    // This must run before cir_ is assigned, because UpdateScheduler returns early when rate
    // equals cir_.
    UpdateScheduler(rate);
    cir_ = rate;
    cbs_ = BurstSize(rate);
    try {
      // If this write fails, the rates held in memory have already changed.
      ovs::SetQoS(ctx, FormRow(), QueueRows());
    } catch (const errors::Error& e) {
      throw UpdateError(e);
    }
  });
}

void Egress::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting QoS");
    QoSRow row;
    // In DPDK mode the lookup uses the flipped ID, the same key RowDPDK writes.
    row.SetUUID(dpdk_ ? bytes::Flip(attrs_.ID).String() : attrs_.ID.String());
    try {
      ovs::GetQoS(ctx, row);
    } catch (const errors::Error& e) {
      throw FailGet(e);
    }
    // A row of the other form is reported as not found.
    if (row.GetType() != (dpdk_ ? "trtcm-policer" : "linux-htb")) throw FailGet(ErrObjectNotFound());
    if (const auto& queues = row.GetQueues()) {
      for (const auto& [number, text] : *queues) {
        QueuePtr q;
        try {
          // A failure on any queue aborts the whole read; queues stored before it stay in queues_.
          q = New<Queue>(ctx, {WithID(uuid::UUID::Parse(text))});
          q->Get(ctx);
        } catch (const errors::Error& e) {
          throw FailGet(e);
        }
        // Queues replace entries of the same number; numbers missing from the row keep their old
        // entries.
        queues_[number] = q;
      }
    }
    try {
      if (const auto& oc = row.GetOtherConfig()) {
        if (auto it = oc->find("cir"); it != oc->end()) cir_ = detail::ParseUint(it->second);
        if (auto it = oc->find("cbs"); it != oc->end()) cbs_ = detail::ParseUint(it->second);
        if (auto it = oc->find("default"); it != oc->end()) attrs_.is_default = detail::ParseBool(it->second);
        if (auto it = oc->find("scheduler"); it != oc->end()) {
          scheduler_ = static_cast<QoSScheduler>(detail::ParseUint(it->second, UINT32_MAX));
        }
      }
    } catch (const errors::Error& e) {
      // A malformed other_config value also fails the read as a get error.
      throw FailGet(e);
    }
  });
}

void Egress::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting QoS");
    QoSRow row = FormRow();
    try {
      ovs::DeleteQoS(ctx, row, QueueRows());
    } catch (const errors::Error& e) {
      // With force, a failed delete leaves no error.
      if (!force) throw DeleteError(e);
    }
  });
}

}  // namespace corvane::objects::qos
