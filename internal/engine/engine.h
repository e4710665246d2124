// The engine: reads its configuration, runs the root scheduler with the
// agent and controller roles, replays the journal once every application is
// up, and reloads its configuration on SIGHUP.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "internal/common/parallel/scheduler.h"
#include "internal/objects/config.h"
#include "pkg/channel/channel.h"
#include "pkg/log/logger.h"
#include "pkg/uuid/uuid.h"

namespace corvane::engine {

class Engine {
 public:
  using Option = std::function<void(Engine&)>;
  static std::unique_ptr<Engine> New(const context::Context& ctx, const std::vector<Option>& options = {});
  // For tests of the engine's own loops: no agent, no controller, no
  // journal replay.
  static Option WithoutRoles();
  ~Engine();

  // Runs until `ctx` ends. Throws the context's error when it ends before
  // every application is up (without waiting for them to stop).
  void Start(const context::Context& ctx);
  // Waits until the scheduler has returned: every application has stopped
  // (and stopped its unit), and until the reload task has ended with the
  // context given to Start. The entry point closes the D-Bus pool after it.
  void Wait();
  // Asks for a configuration reload, as SIGHUP does.
  void Hangup();
  std::string Type() const { return "engine"; }
  const std::shared_ptr<common::parallel::Scheduler>& scheduler() const { return scheduler_; }

 private:
  Engine() = default;
  void bootstrap(const context::Context& ctx);
  void handleSignals(const context::Context& ctx);
  void reload(const context::Context& ctx);

  uuid::UUID id_;
  std::shared_ptr<common::parallel::Scheduler> scheduler_;
  std::shared_ptr<objects::Config> config_;
  bool withBootstrap_ = false;
  bool withRoles_ = true;
  log::Logger log_;
  std::thread scheduler_task_;
  std::thread reload_task_;
  std::shared_ptr<channel::Channel<std::vector<errors::Error>>> results_;
  std::shared_ptr<channel::Channel<int>> hangups_;
};

}  // namespace corvane::engine
