// What every exporter component shares: the task scope, the statistics
// record and two small helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/uuid/uuid.h"

namespace corvane::quillon::internal {

// A counter of running tasks; Wait returns when it is zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable cv_;
  int count_ = 0;
};

// The task scope of one component: its own cancellable context and its own
// task group. A component starts a task only after adding 1 to the group the
// task reports to; the task leaves it on every way out.
class Context {
 public:
  using Group = internal::WaitGroup;
  Context() = default;
  const std::shared_ptr<Group>& WaitGroup() const { return wg_; }
  const context::Context& Ctx() const { return ctx_; }
  void Cancel() const {
    if (cancel_) cancel_();
  }
  void Add() const { wg_->Add(); }
  void Done() const { wg_->Done(); }
  void Wait() const { wg_->Wait(); }

  // Starts `fn` as a task of its own counted in this scope's group (the
  // group is left when `fn` returns or throws).
  template <typename F>
  void Go(F&& fn) const {
    Add();
    Spawn(wg_, std::forward<F>(fn));
  }
  // Starts `fn` as a task of its own; the caller has already added 1 to
  // `group`, which the task leaves on every way out.
  template <typename F>
  static void Spawn(std::shared_ptr<Group> group, F&& fn) {
    std::thread([group = std::move(group), fn = std::forward<F>(fn)]() mutable {
      struct Leave {
        Group* g;
        ~Leave() { g->Done(); }
      } leave{group.get()};
      fn();
    }).detach();
  }

 private:
  friend Context NewContext(const context::Context& parent);
  std::shared_ptr<Group> wg_ = std::make_shared<Group>();
  context::Context ctx_ = context::Context::Background();
  context::CancelFunc cancel_;
};

// A new scope whose context is a child of `parent`, with an empty group.
Context NewContext(const context::Context& parent);

// The texts that parse as UUIDs, in their order; the others are skipped.
std::vector<uuid::UUID> MakeUUIDFromString(const std::vector<std::string>& texts);

// The number of decimal digits of n (1 for 0).
double NumDigit(uint64_t n);

// One collector's statistics as the statistics loop hands them to the
// write-back; every value is copied from an unsigned 64-bit counter.
struct Statistic {
  uuid::UUID Id;
  int64_t ReaderTotalCurr = 0;
  int64_t ReaderEnqueue = 0;
  int64_t ReaderEnqueueDrop = 0;
  int64_t ReaderDequeue = 0;
  int64_t ReaderDequeueErr = 0;
  int64_t RouterEnqueue = 0;
  int64_t RouterEnqueueDrop = 0;
  int64_t RouterEnqueueNotFound = 0;
  int64_t RouterDequeue = 0;
  int64_t RouterDequeueErr = 0;
  int64_t TotalSample = 0;
  int64_t TotalSamplePacketsDrained = 0;
  int64_t TotalSampleBytesDrained = 0;
  int64_t TotalSamplePacketsDrainFail = 0;
};

}  // namespace corvane::quillon::internal
