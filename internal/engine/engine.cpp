/*
 * Builds and runs the engine. New sets up the logger, scheduler and configuration and applies the
 * options. Unless WithoutRoles is given, it adds the agent and controller roles to the root
 * scheduler. Start installs the SIGHUP handler and reload thread, then runs the scheduler on its
 * own thread, which posts its errors into the one-slot results channel. When bootstrapping, Start
 * waits until the scheduler reports Ok and replays the journal, then blocks on that channel. Each
 * reload rereads the configuration and runs the update-engine use case. Wait joins both threads.
 */
#include "internal/engine/engine.h"

#include <signal.h>

#include "internal/engine/application/roles.h"
#include "internal/usecase/updating/updating.h"
#include "internal/usecase/usecase.h"
#include "pkg/signals/signals.h"

namespace corvane::engine {

using namespace std::chrono_literals;

std::unique_ptr<Engine> Engine::New(const context::Context& ctx, const std::vector<Option>& options) {
  std::unique_ptr<Engine> e(new Engine());
  e->id_ = uuid::UUID::New();
  e->log_ = log::Default().WithGroup("application").With({{"id", e->id_.String()}, {"type", "engine"}});
  e->log_.Info("Initializing application");
  e->scheduler_ = common::parallel::Scheduler::New();
  e->config_ = objects::Config::New(ctx);
  // Set before the options run, so WithoutRoles can clear it.
  e->withBootstrap_ = true;
  e->log_.SetSeverity(e->config_->LogLevel());
  // The test-only settings are taken once, here: every part that honours
  // them reads them from the process from now on.
  objects::SetTestingSettings(e->config_->Testing());
  objects::LogTestingSettings(e->log_, e->config_->Testing());
  for (const auto& opt : options) {
    if (opt) opt(*e);
  }
  auto lctx = e->log_.NewContext(ctx);
  if (e->withRoles_) {
    if (auto agent = application::New<application::Agent>(lctx, {application::WithConfig(e->config_)})) {
      e->scheduler_->Add(lctx, agent);
    }
    if (auto ctl = application::New<application::Controller>(lctx, {application::WithConfig(e->config_)})) {
      e->scheduler_->Add(lctx, ctl);
    }
  }
  usecase::SetLogger(e->log_);
  // Capacity one holds the single result the scheduler thread sends with TrySend, for Start to
  // receive.
  e->results_ = std::make_shared<channel::Channel<std::vector<errors::Error>>>(1);
  // Capacity one is what merges hangups: while one is waiting, a further TrySend finds the slot
  // full.
  e->hangups_ = std::make_shared<channel::Channel<int>>(1);
  return e;
}

Engine::Option Engine::WithoutRoles() {
  return [](Engine& e) {
    e.withRoles_ = false;
    e.withBootstrap_ = false;
  };
}

// Joins both threads, so the engine must not be destroyed from either of them.
Engine::~Engine() { Wait(); }

void Engine::Wait() {
  if (scheduler_task_.joinable()) scheduler_task_.join();
  if (reload_task_.joinable()) reload_task_.join();
}

void Engine::Hangup() { hangups_->TrySend(SIGHUP); }

void Engine::Start(const context::Context& ctx) {
  log_.Info("Starting application");
  handleSignals(ctx);
  scheduler_task_ = std::thread([this, ctx] { results_->TrySend(scheduler_->Start(ctx)); });
  if (withBootstrap_) bootstrap(ctx);
  std::vector<errors::Error> errs;
  // Receives with a background context, so Start returns only once the scheduler has returned, not
  // when ctx ends, unless bootstrap threw first.
  results_->Recv(context::Context::Background(), errs);
  for (const auto& e : errs) log_.Error(e.Message());
}

void Engine::bootstrap(const context::Context& ctx) {
  for (;;) {
    // Polls once a second. If ctx ends first, its error is thrown and Start leaves without waiting
    // for the scheduler's result.
    if (ctx.WaitFor(1s)) throw *ctx.Err();
    if (scheduler_->Ok()) break;
    log_.Info("bootstrap: Waiting for applications to start");
  }
  log_.Info("bootstrap: All applications are up");
  log_.Info("bootstrap: Running");
  try {
    // A registered recovery seam is used in place of the recovery use case.
    if (auto replay = application::CurrentSeams().RecoveryRestore) {
      replay(ctx);
    } else {
      usecase::Run(ctx, usecase::types::RecoveryRestore());
    }
    log_.Info("bootstrap: Performed successfully");
  } catch (const errors::Error& e) {
    log_.Error("bootstrap: recovery failed; continuing without recovery", {{"error", e.Message()}});
  }
}

void Engine::handleSignals(const context::Context& ctx) {
  // One reload at a time; SIGHUPs that arrive meanwhile count as one. The
  // reload task ends with the engine's context and is joined by Wait.
  auto hangups = hangups_;
  signals::Notify(SIGHUP, [hangups] { hangups->TrySend(SIGHUP); });
  reload_task_ = std::thread([this, hangups, ctx] {
    for (;;) {
      int sig = 0;
      // Any outcome other than a value, such as the context ending, ends the task.
      if (hangups->Recv(ctx, sig) != channel::RecvStatus::kValue) return;
      reload(ctx);
    }
  });
}

namespace {
// The text of whatever a reload step threw: our error or any other.
std::string FailureText() {
  // Rethrows the exception being handled, so it may only be called inside a catch block.
  try {
    throw;
  } catch (const errors::Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

void Engine::reload(const context::Context& ctx) {
  try {
    // After a failed read, the reload carries on with the configuration as it stands, and the log
    // level is reapplied either way.
    config_->Read();
  } catch (...) {
    log_.Error("failed to reload config", {{"error", FailureText()}});
  }
  log_.SetSeverity(config_->LogLevel());
  // The use case gets at most 60 seconds and is cancelled by the guard when reload returns.
  auto [limited, cancel] = context::WithTimeout(ctx, 60s);
  context::CancelGuard guard(cancel);
  try {
    usecase::Run(limited, usecase::types::UpdateEngine(), {usecase::WithValue(scheduler_)});
  } catch (...) {
    log_.Error(FailureText());
  }
}

}  // namespace corvane::engine
