/*
 * Runs one task per entity and restarts them after they end. Entities sit in queue_ by id. Add,
 * Delete and Update change them, then offer an event to the loop in Start; after each event the
 * loop reruns check (start what MayStart, stop what MayStop) and fires the event's done context,
 * which ends the caller's wait. Offers made while no Start runs are dropped.
 */
#include "internal/common/parallel/scheduler.h"

#include <thread>

#include "pkg/log/logger.h"

namespace corvane::common::parallel {

// Only made as a shared_ptr, because the tasks hold the scheduler through shared_from_this.
std::shared_ptr<Scheduler> Scheduler::New(RestartPolicy policy) {
  return std::shared_ptr<Scheduler>(new Scheduler(policy));
}

// A snapshot taken under queue_mu_, so callers run entity code without the lock. Items added or
// removed meanwhile are not seen.
std::vector<std::shared_ptr<item>> Scheduler::items() {
  std::lock_guard lock(queue_mu_);
  std::vector<std::shared_ptr<item>> out;
  out.reserve(queue_.size());
  for (auto& [id, it] : queue_) out.push_back(it);
  return out;
}

// ev.waited holds a context the loop cancels after its check for this event. The caller blocks on
// it only when the event went into the empty slot of a waiting loop and `wait` is set.
void Scheduler::offerAndWait(const context::Context& ctx, EventType type, bool wait) {
  event ev{type, false, nullptr};
  auto [done_ctx, fire] = context::WithCancel(context::Context::Background());
  ev.waited = std::make_shared<std::pair<context::Context, context::CancelFunc>>(done_ctx, fire);
  bool sent = false;
  {
    std::lock_guard lock(listen_mu_);
    // No loop is running, so the event is dropped and nobody waits.
    if (!listening_) return;
    if (waiting_ && !slot_) {
      ev.sent = true;
      slot_ = ev;
      sent = true;
    } else {
      // The loop is busy: nobody waits for this event, but the loop checks
      // once more when it is done, so no change goes unnoticed.
      recheck_ = true;
    }
  }
  listen_cv_.notify_all();
  if (!sent || !wait) return;
  // The caller's ctx ending also fires the done context, so a cancelled caller stops waiting.
  auto reg = ctx.OnDone(fire);
  done_ctx.Wait();
}

void Scheduler::Add(const context::Context& ctx, std::shared_ptr<Entity> entity) {
  uuid::UUID id = entity->GetID();
  {
    std::lock_guard lock(queue_mu_);
    // An id already queued keeps its item, and no event is offered.
    if (queue_.count(id)) return;
    queue_[id] = std::make_shared<item>(std::move(entity), this);
  }
  offerAndWait(ctx, EventType::kAdd, true);
}

void Scheduler::Delete(const context::Context& ctx, const uuid::UUID& id) {
  {
    std::lock_guard lock(queue_mu_);
    // Erasing an unknown id is not an error, and the event is still offered.
    queue_.erase(id);
  }
  offerAndWait(ctx, EventType::kDelete, true);
}

std::shared_ptr<Entity> Scheduler::Get(const uuid::UUID& id) {
  std::lock_guard lock(queue_mu_);
  auto it = queue_.find(id);
  return it == queue_.end() ? nullptr : it->second->entity;
}

void Scheduler::Range(const std::function<bool(const uuid::UUID&, item&)>& fn) {
  for (auto& it : items()) {
    // The walk ends as soon as fn returns false.
    if (!fn(it->entity->GetID(), *it)) return;
  }
}

// An empty scheduler counts as Ok, and likewise as Completed.
bool Scheduler::Ok() {
  for (auto& it : items()) {
    if (!it->entity->Ok()) return false;
  }
  return true;
}

bool Scheduler::Completed() {
  for (auto& it : items()) {
    if (!it->entity->Completed()) return false;
  }
  return true;
}

void Scheduler::check(const context::Context& ctx) {
  for (auto& it : items()) {
    // Both can apply to one item in the same pass.
    if (it->entity->MayStart()) startItem(ctx, it);
    if (it->entity->MayStop()) stopItem(it);
  }
}

void Scheduler::startItem(const context::Context& ctx, const std::shared_ptr<item>& it) {
  // Only one task runs per item; the flag is cleared at the task's end.
  if (it->start.exchange(true)) return;
  auto self = shared_from_this();
  // Set here, before the task runs, so that a stop in the same check finds it.
  auto [child, cancel] = context::WithCancel(ctx);
  {
    std::lock_guard lock(it->stop_mu);
    it->stop = cancel;
  }
  eg_->Go([self, it, child = child, cancel = cancel, ctx] {
    std::optional<errors::Error> result;
    auto began = std::chrono::steady_clock::now();
    bool ran = true;
    try {
      if (it->failures > 0) {
        // The first retry right away, later ones after a growing pause.
        auto pause = self->policy_.first_pause * (1LL << std::min(it->failures - 1, 20));
        if (it->failures == 1) pause = pause.zero();
        if (pause > self->policy_.max_pause) pause = self->policy_.max_pause;
        // When WaitFor returns true, Start is skipped and the failure count stays.
        if (child.WaitFor(pause)) ran = false;
      }
      // The run is timed from here, without the pause.
      began = std::chrono::steady_clock::now();
      if (ran) it->entity->Start(child);
    } catch (const errors::Error& e) {
      result = e;
    } catch (const std::exception& e) {
      result = errors::FromException(std::current_exception());
      log::Error(nullptr, "scheduler: critical error occurred", {{"error", *result}});
    } catch (...) {
      // Not an error value: the task ends without one.
    }
    cancel();
    it->entity->SetState(objects::kModeDisabled);
    if (result) {
      // A failure after a run longer than max_pause counts as a first failure, so the next retry
      // is immediate. A quicker failure raises the count. An exception caught by catch(...) leaves
      // no result and resets the count like a success.
      bool long_run = std::chrono::steady_clock::now() - began > self->policy_.max_pause;
      it->failures = long_run ? 1 : it->failures + 1;
    } else if (ran) {
      it->failures = 0;
    }
    bool keep = false;
    if (result) {
      // Only the first max_errors errors per item reach eg_ during one Start; Start resets
      // kept_errors when it returns.
      keep = it->kept_errors < self->policy_.max_errors;
      if (keep) ++it->kept_errors;
    }
    // Cleared before the event, so the check that event triggers can start the item again.
    it->start = false;
    // Not waited for: the task ends without waiting for the loop's check.
    self->offerAndWait(context::Context::Background(), EventType::kTaskEnded, false);
    if (keep) throw *result;
  });
}

void Scheduler::stopItem(const std::shared_ptr<item>& it) {
  context::CancelFunc stop;
  {
    std::lock_guard lock(it->stop_mu);
    // Copied under stop_mu and called outside it. It is empty for an item never started.
    stop = it->stop;
  }
  if (stop) stop();
}

std::vector<errors::Error> Scheduler::Start(const context::Context& ctx) {
  {
    std::lock_guard lock(listen_mu_);
    // Drops any flag or event left over from an earlier Start.
    listening_ = true;
    recheck_ = false;
    slot_.reset();
  }
  check(ctx);
  // Wakes the loop when ctx ends. Taking listen_mu_ first means a loop that has just tested its
  // predicate is already waiting, so the wake-up is not lost.
  auto reg = ctx.OnDone([this] {
    { std::lock_guard lock(listen_mu_); }
    listen_cv_.notify_all();
  });
  for (;;) {
    std::optional<event> ev;
    bool again = false;
    {
      std::unique_lock lock(listen_mu_);
      // A recheck_ set while the loop was busy triggers one more check without waiting.
      if (!recheck_) {
        waiting_ = true;
        listen_cv_.wait(lock, [&] { return slot_.has_value() || ctx.Done(); });
        waiting_ = false;
      }
      if (ctx.Done()) break;
      again = recheck_;
      recheck_ = false;
      ev = std::move(slot_);
      slot_.reset();
    }
    (void)again;
    check(ctx);
    // Fired after the check, so Add, Delete and Update return only once their change was acted on.
    if (ev && ev->waited) ev->waited->second();
  }
  {
    std::lock_guard lock(listen_mu_);
    // A caller whose event was placed but never handled would block forever, so its wait is ended
    // here.
    if (slot_ && slot_->waited) slot_->waited->second();
    slot_.reset();
    listening_ = false;
    waiting_ = false;
  }
  // Waits for every task, whose contexts derive from ctx, and returns the errors they threw.
  auto errs = eg_->Wait();
  for (auto& it : items()) it->kept_errors = 0;
  return errs;
}

// Updates all entities at once, each under its item's mu. The update event is offered only when
// every Update succeeded; otherwise the errors are returned without one.
std::vector<errors::Error> Scheduler::Update(const context::Context& ctx) {
  auto list = items();
  auto [g, gctx] = errgroup::Group::WithContext(ctx);
  for (auto& it : list) {
    g->Go([it, gctx = gctx] {
      std::lock_guard lock(it->mu);
      try {
        it->entity->Update(gctx);
      } catch (const errors::Error&) {
        throw;
      } catch (const std::exception&) {
        // A non-Error exception is logged and turned into an Error for the group.
        auto e = errors::FromException(std::current_exception());
        log::Error(nullptr, "scheduler: critical error occurred", {{"error", e}});
        throw e;
      }
    });
  }
  auto errs = g->Wait();
  if (!errs.empty()) return errs;
  offerAndWait(ctx, EventType::kUpdate, true);
  return {};
}

}  // namespace corvane::common::parallel
