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
  e->withBootstrap_ = true;
  e->log_.SetSeverity(e->config_->LogLevel());
  auto lctx = e->log_.NewContext(ctx);
  if (auto agent = application::New<application::Agent>(lctx, {application::WithConfig(e->config_)})) {
    e->scheduler_->Add(lctx, agent);
  }
  if (auto ctl = application::New<application::Controller>(lctx, {application::WithConfig(e->config_)})) {
    e->scheduler_->Add(lctx, ctl);
  }
  for (const auto& opt : options) {
    if (opt) opt(*e);
  }
  usecase::SetLogger(e->log_);
  e->results_ = std::make_shared<channel::Channel<std::vector<errors::Error>>>(1);
  e->hangups_ = std::make_shared<channel::Channel<int>>(1);
  return e;
}

Engine::~Engine() { Wait(); }

void Engine::Wait() {
  if (scheduler_task_.joinable()) scheduler_task_.join();
}

void Engine::Start(const context::Context& ctx) {
  log_.Info("Starting application");
  handleSignals(ctx);
  scheduler_task_ = std::thread([this, ctx] { results_->TrySend(scheduler_->Start(ctx)); });
  if (withBootstrap_) bootstrap(ctx);
  std::vector<errors::Error> errs;
  results_->Recv(context::Context::Background(), errs);
  for (const auto& e : errs) log_.Error(e.Message());
}

void Engine::bootstrap(const context::Context& ctx) {
  for (;;) {
    if (ctx.WaitFor(1s)) throw *ctx.Err();
    if (scheduler_->Ok()) break;
    log_.Info("bootstrap: Waiting for applications to start");
  }
  log_.Info("bootstrap: All applications are up");
  log_.Info("bootstrap: Running");
  try {
    usecase::Run(ctx, usecase::types::RecoveryRestore());
    log_.Info("bootstrap: Performed successfully");
  } catch (const errors::Error& e) {
    log_.Error("bootstrap: recovery failed; continuing without recovery", {{"error", e.Message()}});
  }
}

void Engine::handleSignals(const context::Context& ctx) {
  // One reload at a time; SIGHUPs that arrive meanwhile count as one.
  auto hangups = hangups_;
  signals::Notify(SIGHUP, [hangups] { hangups->TrySend(SIGHUP); });
  std::thread([this, hangups, ctx] {
    for (;;) {
      int sig = 0;
      if (hangups->Recv(context::Context::Background(), sig) != channel::RecvStatus::kValue) return;
      reload(ctx);
    }
  }).detach();
}

void Engine::reload(const context::Context& ctx) {
  try {
    config_->Read();
  } catch (const errors::Error& e) {
    log_.Error("failed to reload config", {{"error", e.Message()}});
  }
  log_.SetSeverity(config_->LogLevel());
  auto [limited, cancel] = context::WithTimeout(ctx, 60s);
  context::CancelGuard guard(cancel);
  try {
    usecase::Run(limited, usecase::types::UpdateEngine(), {usecase::WithValue(scheduler_)});
  } catch (const errors::Error& e) {
    log_.Error(e.Message());
  }
}

}  // namespace corvane::engine
