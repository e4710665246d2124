// The entity scheduler: keeps each supervised entity running or stopped as
// the entity itself asks (MayStart / MayStop), and asks again whenever
// something changes: an entity added, removed or updated, a task ended.
//
// The engine runs one scheduler for its roles and one per role for the
// applications. Entities decide from their desired mode and achieved state;
// the scheduler knows nothing of modes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/objects/mode.h"
#include "pkg/context/context.h"
#include "pkg/errgroup/errgroup.h"
#include "pkg/errors/error.h"
#include "pkg/uuid/uuid.h"

namespace corvane::common::parallel {

// What the scheduler supervises. Start runs in a task of its own and is
// expected to return when its context ends, or earlier by throwing the
// failure (errors::Error). Any other exception counts as a crash of the
// task: it is logged and becomes the task's error.
class Entity {
 public:
  virtual ~Entity() = default;
  virtual bool Completed() = 0;
  virtual uuid::UUID GetID() = 0;
  virtual bool MayStart() = 0;
  virtual bool MayStop() = 0;
  virtual bool Ok() = 0;
  virtual void SetMode(objects::Mode mode) = 0;
  virtual void SetState(objects::Mode state) = 0;
  virtual void Start(const context::Context& ctx) = 0;
  virtual void Update(const context::Context& ctx) = 0;
};

// Restart pacing of an entity whose Start keeps failing while it may start:
// the first retry is immediate, later ones wait twice as long each time up
// to `max_pause`; a run that ends without error, or that lasted longer than
// `max_pause`, starts the count again. At most `max_errors` errors of one
// entity are kept between two hand-overs of the error list.
struct RestartPolicy {
  std::chrono::steady_clock::duration first_pause = std::chrono::milliseconds(200);
  std::chrono::steady_clock::duration max_pause = std::chrono::seconds(30);
  size_t max_errors = 16;
};

class Scheduler;

class item {
 public:
  item(std::shared_ptr<Entity> e, Scheduler* s) : entity(std::move(e)), scheduler(s) {}
  std::shared_ptr<Entity> entity;
  Scheduler* scheduler;
  std::atomic<bool> start{false};  // the once-guard: set while a task runs
  std::mutex stop_mu;              // guards stop
  context::CancelFunc stop;
  std::mutex mu;  // held around each Update of the entity
  // Restart pacing (touched only by the entity's own task).
  int failures = 0;
  size_t kept_errors = 0;
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  static std::shared_ptr<Scheduler> New(RestartPolicy policy = {});

  // Stores the entity unless its ID is present; then offers an add event
  // and waits for the loop when it took it.
  void Add(const context::Context& ctx, std::shared_ptr<Entity> entity);
  // Removes the entry; a running task of it is not cancelled.
  void Delete(const context::Context& ctx, const uuid::UUID& id);
  std::shared_ptr<Entity> Get(const uuid::UUID& id);
  void Range(const std::function<bool(const uuid::UUID&, item&)>& fn);
  bool Ok();
  bool Completed();
  // Runs the supervision loop until `ctx` ends, then waits for every task
  // and gives their errors.
  std::vector<errors::Error> Start(const context::Context& ctx);
  // Every entity's Update, concurrently; their errors, or none (then a
  // re-check follows).
  std::vector<errors::Error> Update(const context::Context& ctx);

 private:
  explicit Scheduler(RestartPolicy policy) : policy_(policy) {}
  enum class EventType : uint8_t { kUpdate = 0, kAdd = 1, kDelete = 2, kTaskEnded = 3 };
  struct event {
    EventType eventType;
    bool sent = false;
    std::shared_ptr<std::pair<context::Context, context::CancelFunc>> waited;
  };
  void offerAndWait(const context::Context& ctx, EventType type, bool wait);
  void check(const context::Context& ctx);
  void startItem(const context::Context& ctx, const std::shared_ptr<item>& it);
  void stopItem(const std::shared_ptr<item>& it);
  std::vector<std::shared_ptr<item>> items();

  const RestartPolicy policy_;
  std::shared_ptr<errgroup::Group> eg_ = errgroup::Group::NewGroup();
  std::mutex queue_mu_;  // guards queue_
  std::map<uuid::UUID, std::shared_ptr<item>> queue_;

  // The hand-over point of the running Start (the listener).
  std::mutex listen_mu_;  // guards the fields below
  std::condition_variable listen_cv_;
  bool listening_ = false;  // Start runs
  bool waiting_ = false;    // Start waits for an event right now
  bool recheck_ = false;    // an event came while the loop was busy
  std::optional<event> slot_;
};

}  // namespace corvane::common::parallel
