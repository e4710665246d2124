// QoS policies of networks and ports: the egress policy with its three
// queues, in the kernel form (a "linux-htb" QoS row under the policy's id)
// and the DPDK form (a "trtcm-policer" row under the id with its last bit
// flipped), and the ingress policy (a QoS_Ingress row whose rate and burst
// become the ports' ingress policing). Objects are built from options,
// written or read through the switch facade, and dropped: nothing is cached.
//
// Rates are unsigned 64-bit bits per second; the DPDK rows hold bytes per
// second. The arithmetic (0.2 x r, r x 1.5 x 0.125) is done in double
// precision and truncated, as the stored rows of existing hosts have it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/op_error.h"
#include "internal/objects/type.h"
#include "pkg/log/logger.h"

namespace corvane::objects::qos {

using Ctx = context::Context;
using QoSRow = adapter::ovs::ovsdb::models::QoS;
using QoSIngressRow = adapter::ovs::ovsdb::models::QoSIngress;
using QueueRow = adapter::ovs::ovsdb::models::Queue;

// The API's egress scheduler kind (same numbers).
enum class QoSScheduler : int32_t { DEFAULT = 0 };

struct CreateTag {
  static constexpr std::string_view kPrefix = "create QoS";
};
struct UpdateTag {
  static constexpr std::string_view kPrefix = "update QoS";
};
struct GetTag {
  static constexpr std::string_view kPrefix = "get qos";
};
struct DeleteTag {
  static constexpr std::string_view kPrefix = "delete qos";
};
using CreateError = OpError<CreateTag>;
using UpdateError = OpError<UpdateTag>;
using GetError = OpError<GetTag>;
using DeleteError = OpError<DeleteTag>;

// "qos not found", wrapping ErrObjectNotFound: no policy answers a lookup.
// A value of its own, apart from the switch side's ErrQoSNotFound.
const errors::Error& ErrQoSObjectNotFound();

// The rate helpers, exact as stored rows need them.
uint64_t Fifth(uint64_t rate);       // 0.2 x rate, truncated
uint64_t BurstSize(uint64_t rate);   // rate x 1.5 x 0.125, truncated

struct QoSAttrs {
  uuid::UUID ID;
  bool is_default = false;
};

// The package's QoS: the system-wide interface plus the setters the options
// act on. Setters a kind has no use for do nothing.
class QoS : public objects::QoS {
 public:
  virtual QoSAttrs& Attrs() = 0;
  virtual void SetCBS(uint64_t cbs) = 0;
  virtual void SetCIR(uint64_t cir) = 0;
  virtual void SetMaxRate(uint64_t rate) = 0;
  virtual void SetMinRate(uint64_t rate) = 0;
  virtual void SetPriority(uint32_t priority) = 0;
  virtual void SetScheduler(QoSScheduler scheduler) = 0;
};
using Option = objects::Option<QoS>;

// The common part and its defaults.
class Entry : public QoS {
 public:
  QoSAttrs& Attrs() override { return attrs_; }
  uint64_t CBS() const override { return 0; }
  uint64_t CIR() const override { return 0; }
  // Not supported on the common part: each throws "not implemented".
  void Create(const Ctx& ctx, bool may_exist) override;
  void Delete(const Ctx& ctx, bool force) override;
  virtual void Update(const Ctx& ctx, const objects::QoS& other);
  bool IsDefault() const override { return attrs_.is_default; }
  uint64_t MaxRate() const override { return 0; }
  uint64_t MinRate() const override { return 0; }
  uuid::UUID QoSID() const override { return attrs_.ID; }
  void SetCBS(uint64_t) override {}
  void SetCIR(uint64_t) override {}
  void SetDefault(bool is_default) override { attrs_.is_default = is_default; }
  void SetMaxRate(uint64_t) override {}
  void SetMinRate(uint64_t) override {}
  void SetPriority(uint32_t) override {}
  void SetScheduler(QoSScheduler) override {}
  std::string Type() const override;

  // Run when an operation fails, with the failure; nothing here sets it.
  std::function<void(const Ctx&, const errors::Error&)> rollback;

 protected:
  // Runs `fn`; a failure runs the rollback (when set) and goes on.
  void handled(const Ctx& ctx, const std::function<void()>& fn) const;
  log::Logger logger() const;

  QoSAttrs attrs_{uuid::UUID::New(), false};
};

// One queue of an egress policy.
class Queue final : public Entry {
 public:
  uint64_t CBS() const override { return BurstSize(max_rate_); }
  uint64_t CIR() const override { return max_rate_; }
  uint64_t MaxRate() const override { return max_rate_; }
  uint64_t MinRate() const override { return min_rate_; }
  uint32_t Priority() const { return priority_; }
  void SetMaxRate(uint64_t rate) override { max_rate_ = rate; }
  void SetMinRate(uint64_t rate) override { min_rate_ = rate; }
  void SetPriority(uint32_t priority) override { priority_ = priority; }
  std::string Type() const override;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Get(const Ctx& ctx);
  void Delete(const Ctx& ctx, bool force) override;
  // The queue's Queue row for the kernel datapath: its rates in bits per
  // second under its own id.
  QueueRow Row() const;
  // The queue's Queue row for the DPDK datapath, under the flipped id, with
  // excess rate `excess` (bytes per second) for a priority-2 queue.
  QueueRow RowDPDK(uint64_t excess) const;

 private:
  uint32_t priority_ = 0;
  uint64_t min_rate_ = 0;
  uint64_t max_rate_ = 0;
};
using QueuePtr = std::shared_ptr<Queue>;
using QueueMap = std::map<int64_t, QueuePtr>;

// The egress policy.
class Egress final : public Entry {
 public:
  uint64_t CBS() const override { return cbs_; }
  uint64_t CIR() const override { return cir_; }
  uint64_t MaxRate() const override { return cir_; }
  void SetCBS(uint64_t cbs) override { cbs_ = cbs; }
  void SetCIR(uint64_t cir) override { cir_ = cir; }
  // cir = rate, cbs = rate x 1.5 x 0.125.
  void SetMaxRate(uint64_t rate) override;
  void SetScheduler(QoSScheduler scheduler) override { scheduler_ = scheduler; }
  QoSScheduler Scheduler() const { return scheduler_; }
  QueueMap& Queues() { return queues_; }
  const QueueMap& Queues() const { return queues_; }
  bool IsDPDK() const { return dpdk_; }
  void SetDPDK() { dpdk_ = true; }
  std::string Type() const override;

  // With may-exist a stored policy is read back instead of written.
  void Create(const Ctx& ctx, bool may_exist) override;
  // Rescales queues 1 and 2 and the rate, and rewrites the rows.
  void ChangeCir(const Ctx& ctx, uint64_t rate);
  // Queue 1 to 0.2 x rate and queue 2 to min(rate, 1e9), in memory.
  void UpdateScheduler(uint64_t rate);
  void Get(const Ctx& ctx);
  // With force a failure is not reported.
  void Delete(const Ctx& ctx, bool force) override;
  // The policy's QoS row for the kernel datapath ("linux-htb", its own id)
  // and for the DPDK datapath (the flipped id).
  QoSRow Row() const;
  QoSRow RowDPDK() const;
  // The excess rate of the DPDK form's priority-2 queue (bits per second).
  uint64_t BurstRate() const;
  // The row of the policy's form and its queue rows, in queue order.
  QoSRow FormRow() const { return dpdk_ ? RowDPDK() : Row(); }
  std::vector<QueueRow> QueueRows() const;

 private:
  uint64_t cir_ = 0;
  uint64_t cbs_ = 0;
  QoSScheduler scheduler_ = QoSScheduler::DEFAULT;
  QueueMap queues_;
  bool dpdk_ = false;
};

// The ingress policy.
class Ingress final : public Entry {
 public:
  uint64_t CBS() const override { return cbs_; }
  uint64_t CIR() const override { return cir_; }
  uint64_t MaxRate() const override { return cir_; }
  void SetCBS(uint64_t cbs) override { cbs_ = cbs; }
  void SetCIR(uint64_t cir) override { cir_ = cir; }
  void SetMaxRate(uint64_t rate) override;
  std::string Type() const override;

  void Create(const Ctx& ctx, bool may_exist) override;
  void Get(const Ctx& ctx);
  // The force flag is not consulted: a failure is always reported.
  void Delete(const Ctx& ctx, bool force) override;
  QoSIngressRow Row() const;

 private:
  uint64_t cir_ = 0;
  uint64_t cbs_ = 0;
};

// ---- factories: New builds, Get builds and reads back (none on failure,
// the cause logged at debug level) ----
template <typename T>
std::shared_ptr<T> New(const Ctx& ctx, const std::vector<Option>& options = {});
template <typename T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options = {});
template <>
std::shared_ptr<Entry> New<Entry>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Egress> New<Egress>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Ingress> New<Ingress>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Queue> New<Queue>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Egress> Get<Egress>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Ingress> Get<Ingress>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<Queue> Get<Queue>(const Ctx& ctx, const std::vector<Option>& options);

// ---- options ----
Option WithDPDK();                                      // egress only
Option WithID(const uuid::UUID& id);
Option WithQoS(uint64_t cir, uint64_t cbs);
Option WithMaxRate(uint64_t rate);
Option WithMinRate(uint64_t rate);
Option WithQueuePriority(uint32_t priority);
Option WithDefaultFlag(bool is_default);
Option WithQueue(int64_t number, QueuePtr queue);       // egress only
// The scheduler, then (egress only) the three default queues for `rate`.
Option WithScheduler(const Ctx& ctx, QoSScheduler scheduler, uint64_t rate);
// Egress only: the source's queue objects under the same numbers.
Option WithSchedulerFromQoS(std::shared_ptr<Egress> source);

// ---- lookups over both policy kinds (Egress with QoSRow, Ingress with
// QoSIngressRow) ----
// Every policy whose row matches, read back; unreadable ones left out.
template <typename T, typename R>
std::vector<std::shared_ptr<T>> ListQoS(const Ctx& ctx, const R& pattern);
// The first matching row as a policy with its id, cir and cbs (not read
// back); ErrQoSObjectNotFound when no row has parsable values.
template <typename T, typename R>
std::shared_ptr<T> ResolveQoS(const Ctx& ctx, const R& pattern);
// The policy with that id, read back; "qos not found" (wrapping
// ErrObjectNotFound) when it cannot be.
template <typename T>
std::shared_ptr<T> GetQoSByID(const Ctx& ctx, const uuid::UUID& id);

// ---- registration ----
const objects::Type& TypeMarker();
const objects::Type& TypeEgress();
const objects::Type& TypeIngress();
const objects::Type& TypeQueue();
// Registers the package, "egress", "ingress" and "queue" (consecutive ids)
// and their factories, once per process.
void Register();

}  // namespace corvane::objects::qos
