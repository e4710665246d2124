/*
 * Runs the two role applications, Agent and Controller, each owning a scheduler of child
 * applications. Both validate their configured mode, and their Ok and Completed answers defer to
 * the scheduler whenever their role bit is wanted or achieved. The Agent's construction builds
 * each child through New, filing it in the registry, and adds the non-null ones to its scheduler.
 * Its Start runs the scheduler beside a waiter that marks the agent enabled once the children are
 * ok, then keeps the service monitor until the context ends. The Controller starts with an empty
 * scheduler and runs a similar waiter on a plain thread.
 */
#include "internal/engine/application/roles.h"

#include <thread>

#include "internal/engine/application/amqp.h"
#include "internal/engine/application/inprocess.h"
#include "internal/engine/application/units.h"
#include "pkg/dbus/monitor.h"
#include "pkg/errgroup/errgroup.h"

namespace corvane::engine::application {

const errors::Error& ErrUnacceptableMode() {
  static const errors::Error e = errors::New("unacceptable application mode");
  return e;
}

namespace {
void ValidateMode(Mode m) {
  // Only mode values 1, 2 and 3 pass; 0 or anything above 3 throws.
  if (m.value() == 0 || m.value() > 3) throw ErrUnacceptableMode();
}
}  // namespace

std::shared_ptr<Agent> Agent::Construct(const context::Context& ctx, const std::vector<Option>& options) {
  std::shared_ptr<Agent> a(new Agent());
  for (const auto& opt : options) {
    if (opt) opt(*a);
  }
  a->log_ = log::Default().SetOwner("agent");
  try {
    a->entity_.SetID(uuid::UUID::New());
    a->entity_.InitMode(a->config_ ? a->config_->GetMode() : objects::kModeDisabled);
    a->Validate();
  } catch (const errors::Error& e) {
    a->log_.Error(e.Message());
    return nullptr;
  }
  // The scheduler is made only after validation passes.
  a->scheduler_ = common::parallel::Scheduler::New();
  // One WithConfig option is shared by every configured child.
  auto with = WithConfig(a->config_);
  auto add = [&](std::shared_ptr<Application> app) {
    if (app) a->scheduler_->Add(ctx, app);
  };
  add(New<Ovs>(ctx, {with}));
  add(New<Keepalived>(ctx, {with}));
  add(New<Quillon>(ctx, {with}));
  add(New<DhcpClient>(ctx, {with}));
  add(New<DhcpServer>(ctx, {with}));
  add(New<DhcpRelay>(ctx, {with}));
  add(New<Dumper>(ctx, {with}));
  add(New<Bird>(ctx, {with}));
  // Recovery, Grpc and Libvirt take no configuration.
  add(New<Recovery>(ctx));
  add(New<Grpc>(ctx));
  add(New<Libvirt>(ctx));
  return a;
}

void Agent::Validate() const { ValidateMode(entity_.GetMode()); }

bool Agent::Ok() {
  // With the agent bit not wanted the agent counts as ok; otherwise both its entity and its
  // scheduler must be.
  if (!entity_.GetMode().IsPermitted(objects::kModeAgent)) return true;
  return entity_.Ok() && scheduler_->Ok();
}

bool Agent::Completed() {
  // While the achieved state is exactly the agent mode it is not completed; otherwise the
  // scheduler decides.
  if (entity_.GetState() == objects::kModeAgent) return false;
  return scheduler_->Completed();
}

void Agent::Wait(const context::Context& ctx) {
  for (;;) {
    // Polls every tick_ and throws the context's error once the context ends before the children
    // are ok.
    if (ctx.WaitFor(tick_)) throw *ctx.Err();
    if (scheduler_->Ok()) return;
  }
}

void Agent::monitor(const context::Context& ctx) {
  log_.Info("Starting service monitoring");
  bool started = false;
  try {
    dbus::InitMonitor(ctx);
    started = true;
  } catch (const errors::Error& e) {
    // A monitor that fails to start is only logged; the method still waits for the context and
    // stops the monitor only if it started.
    log_.Error("Failed to init monitor", {{"error", e}});
  }
  ctx.Wait();
  if (started) dbus::GetMonitor()->Stop();
  // The method always ends by throwing the context's error, so it reaches the group as that error.
  throw *ctx.Err();
}

void Agent::waiter(const context::Context& ctx) {
  try {
    Wait(ctx);
  } catch (const errors::Error&) {
    log_.Error("Application failed to start.");
    throw;
  }
  log_.Info("Application has been started.");
  SetState(objects::kModeEnabled);
  monitor(ctx);
}

void Agent::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  // The waiter runs on the outer context while the scheduler runs on gctx, so a failing waiter
  // also ends the scheduler.
  auto [group, gctx] = errgroup::Group::WithContext(ctx);
  group->Go([this, ctx] { waiter(ctx); });
  auto errs = scheduler_->Start(gctx);
  // Errors from the scheduler and the waiter are merged; a join whose message is empty counts as a
  // clean stop.
  for (auto& e : group->Wait()) errs.push_back(e);
  if (!errs.empty()) {
    errors::Error joined = errors::Join(errs, "; ");
    if (!joined.Message().empty()) {
      log_.Error("Application has been stopped with error.", {{"error", joined.Message()}});
      throw joined;
    }
  }
  log_.Info("Application has been stopped successfully.");
}

void Agent::Update(const context::Context& ctx) {
  log_.Info("Updating application...");
  auto errs = scheduler_->Update(ctx);
  // Every child's update error is joined with "; " into a single thrown error.
  if (!errs.empty()) throw errors::Join(errs, "; ");
}

std::shared_ptr<Controller> Controller::Construct(const context::Context&, const std::vector<Option>& options) {
  std::shared_ptr<Controller> c(new Controller());
  for (const auto& opt : options) {
    if (opt) opt(*c);
  }
  c->log_ = log::Default().SetOwner("controller");
  try {
    c->entity_.SetID(uuid::UUID::New());
    c->entity_.InitMode(c->config_ ? c->config_->GetMode() : objects::kModeDisabled);
    c->Validate();
  } catch (const errors::Error&) {
    return nullptr;
  }
  c->scheduler_ = common::parallel::Scheduler::New();
  return c;
}

void Controller::Validate() const { ValidateMode(entity_.GetMode()); }

bool Controller::Ok() {
  if (!entity_.GetMode().IsPermitted(objects::kModeController)) return true;
  return entity_.Ok() && scheduler_->Ok();
}

bool Controller::Completed() {
  if (entity_.GetState() == objects::kModeController) return false;
  return scheduler_->Completed();
}

void Controller::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  // This waiter returns quietly when the context ends, so it adds no error of its own.
  std::thread waiter([this, ctx] {
    for (;;) {
      if (ctx.WaitFor(tick_)) return;
      if (scheduler_->Ok()) {
        log_.Info("Application has been started.");
        SetState(objects::kModeEnabled);
        return;
      }
    }
  });
  auto errs = scheduler_->Start(ctx);
  // Joined after the scheduler returns, so the thread never outlives Start.
  waiter.join();
  if (!errs.empty()) throw errors::Join(errs, "; ");
  log_.Info("Application has been stopped.");
}

void Controller::Update(const context::Context& ctx) {
  log_.Info("Updating application...");
  auto errs = scheduler_->Update(ctx);
  if (!errs.empty()) throw errors::Join(errs, "; ");
}

}  // namespace corvane::engine::application
