// The agent and controller roles below the engine's root scheduler.
#pragma once

#include "internal/common/parallel/scheduler.h"
#include "internal/engine/application/application.h"

namespace corvane::engine::application {

const errors::Error& ErrUnacceptableMode();  // "unacceptable application mode"

// The agent role: an Entry of the agent type that also takes the engine's configuration through
// ConfigHolder. The engine adds one to its root scheduler.
class Agent : public Entry, public ConfigHolder {
 public:
  static std::shared_ptr<Agent> Construct(const context::Context& ctx, const std::vector<Option>& options);
  bool Ok() override;
  bool Completed() override;
  // Starting and stopping go through the base class's checks, given the agent mode.
  bool MayStart() override { return mayStart(objects::kModeAgent); }
  bool MayStop() override { return mayStop(objects::kModeAgent); }
  void Start(const context::Context& ctx) override;
  void Update(const context::Context& ctx) override;
  void Validate() const;
  void setConfig(std::shared_ptr<objects::Config> config) override { config_ = std::move(config); }
  const std::shared_ptr<common::parallel::Scheduler>& scheduler() const { return scheduler_; }
  // The pause of the readiness waiter (1 s): shortened by tests.
  void SetTick(std::chrono::milliseconds tick) { tick_ = tick; }

 private:
  // Private, so outside code goes through Construct.
  Agent() : Entry(TypeAgent()) {}
  void Wait(const context::Context& ctx);
  void waiter(const context::Context& ctx);
  void monitor(const context::Context& ctx);

  std::shared_ptr<common::parallel::Scheduler> scheduler_;
  std::shared_ptr<objects::Config> config_;
  std::chrono::milliseconds tick_{1000};
};

// The controller role, built like Agent but checking the controller mode. Unlike Agent, it
// declares no waiter or monitor of its own.
class Controller : public Entry, public ConfigHolder {
 public:
  static std::shared_ptr<Controller> Construct(const context::Context& ctx, const std::vector<Option>& options);
  bool Ok() override;
  bool Completed() override;
  bool MayStart() override { return mayStart(objects::kModeController); }
  bool MayStop() override { return mayStop(objects::kModeController); }
  void Start(const context::Context& ctx) override;
  void Update(const context::Context& ctx) override;
  void Validate() const;
  void setConfig(std::shared_ptr<objects::Config> config) override { config_ = std::move(config); }
  const std::shared_ptr<common::parallel::Scheduler>& scheduler() const { return scheduler_; }
  // Tests shorten this pause as they do for the agent; it defaults to 1000 ms.
  void SetTick(std::chrono::milliseconds tick) { tick_ = tick; }

 private:
  Controller() : Entry(TypeController()) {}
  std::shared_ptr<common::parallel::Scheduler> scheduler_;
  std::shared_ptr<objects::Config> config_;
  std::chrono::milliseconds tick_{1000};
};

}  // namespace corvane::engine::application
