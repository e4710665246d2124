#include "internal/engine/application/app_service.h"

#include "internal/engine/application/roles.h"

namespace corvane::engine::application {

using namespace std::chrono_literals;

AppService::AppService(const objects::Type& type, dbus::Service unit)
    : Entry(type),
      unit_(std::move(unit)),
      monitor_(dbus::GetMonitor()),
      manager_(dbus::NewServiceManager(unit_)) {
  log_ = log::Default().SetOwner(type.GetName());
}

AppService::~AppService() {
  if (eventThread_.joinable()) {
    if (eventCancel_) eventCancel_();
    eventThread_.join();
  }
}

std::shared_ptr<AppService> AppService::NewAppService(const objects::Type& type, const dbus::Service& unit,
                                                      const std::vector<Option>& options) {
  std::shared_ptr<AppService> app(new AppService(type, unit));
  app->init(options);
  return app;
}

void AppService::init(const std::vector<Option>& options) {
  entity_.SetID(uuid::UUID::New());
  for (const auto& opt : options) {
    if (opt) opt(*this);
  }
  if (config_ && enabledFn_) {
    entity_.InitMode(enabledFn_(*config_) ? objects::kModeEnabled : objects::kModeDisabled);
  }
}

Option WithEnabledFunc(EnabledFunc fn) {
  return [fn](Application& app) {
    if (auto* s = dynamic_cast<AppService*>(&app)) s->setEnabledFunc(fn);
  };
}

bool AppService::restarting() {
  std::unique_lock lock(mu);
  return restarting_;
}

void AppService::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  if (BeforeStart) BeforeStart(ctx);
  manager_->Start(ctx);

  std::optional<errors::Error> result;
  bool loop_started = false;
  try {
    if (BeforeWaitForReady) BeforeWaitForReady(ctx);
    try {
      WaitForServiceReady(ctx);
    } catch (const errors::Error& e) {
      log_.Error("Application started failed", {{"error", e}});
      throw;
    }
    if (AfterWaitForReady) AfterWaitForReady(ctx);
    if (BeforeRegister) BeforeRegister(ctx);
    try {
      monitor_->RegisterWithChannel(shared_from_this(), 16);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, dbus::ErrHandlerAlreadyRegistered())) {
        log_.Error("Failed to register handler", {{"service", unit_.String()}, {"error", e}});
        throw;
      }
      log_.Warn("Handler already registered", {{"service", unit_.String()}});
    }
    eventCh_ = monitor_->EventChannel(unit_);
    // The unit's current activation is the monitor's starting point, so
    // that the first activation it sees later counts as a restart.
    try {
      monitor_->Seed(unit_.String(), dbus::ServiceProperties(ctx, unit_));
    } catch (const errors::Error& e) {
      log_.Debug("Could not read the unit's current state", {{"service", unit_.String()}, {"error", e}});
    }
    if (AfterRegister) AfterRegister(ctx);
    auto [ectx, ecancel] = context::WithCancel(ctx);
    eventCancel_ = ecancel;
    eventThread_ = std::thread([this, ectx = ectx] { eventLoop(ectx); });
    loop_started = true;
    if (AfterStart) AfterStart(ctx);
    log_.Info("Application has been started.");
    SetState(objects::kModeEnabled);
    ctx.Wait();
    if (BeforeStop) BeforeStop(ctx);
    log_.Info("Application has been stopped.");
  } catch (const errors::Error& e) {
    result = e;
  } catch (...) {
    result = errors::FromException(std::current_exception());
  }
  if (loop_started) {
    eventCancel_();
    eventThread_.join();
    eventCancel_ = nullptr;
  }
  try {
    stop();
  } catch (const errors::Error& e) {
    log_.Error("Error during cleanup", {{"error", e}});
    if (!result) result = e;
  }
  eventCh_.reset();
  if (result) result->Raise();
}

void AppService::WaitForServiceReady(const context::Context& ctx) {
  for (int look = 0; look < 3; ++look) {
    if (isServiceActive(ctx)) return;
    log_.Error("Service health check failed", {{"service", unit_.String()}, {"error", "service is inactive"}});
    ctx.WaitFor(ready_pause_);
  }
  throw errors::Errorf("service {}: {}", unit_.String(), ErrServiceUnhealthy());
}

bool AppService::isServiceActive(const context::Context& ctx) {
  try {
    return manager_->Active(ctx);
  } catch (const errors::Error&) {
    log_.Error("Failed to get service state", {{"service", unit_.String()}});
    return false;
  }
}

void AppService::eventLoop(context::Context ctx) {
  for (;;) {
    dbus::ServiceState state;
    auto ch = eventCh_;
    if (!ch) return;
    auto st = ch->Recv(ctx, state);
    if (st == channel::RecvStatus::kDone) return;
    if (st == channel::RecvStatus::kClosed) {
      log_.Debug("Event channel closed");
      return;
    }
    handleEvent(ctx, state);
  }
}

void AppService::handleEvent(const context::Context& ctx, const dbus::ServiceState& s) {
  log_.Debug("Received service state", {{"service", unit_.String()},
                                         {"state", s.ActiveState},
                                         {"sub", s.SubState},
                                         {"restarted", s.IsRestarted}});
  auto run = [&](const Hook& hook) {
    if (!hook) return;
    try {
      hook(ctx);
    } catch (...) {
      // A hook runs on the event thread: any exception would end the process.
      log_.Error("Failed to running action", {{"service", unit_.String()},
                                              {"state", s.ActiveState},
                                              {"isRestarted", s.IsRestarted},
                                              {"error", errors::FromException(std::current_exception()).Message()}});
    }
  };
  if (s.ActiveState == "active") {
    if (s.RestartHeld) {
      // Too many restarts in a row: keep the restart brake on, but let the
      // application follow the daemon (a new process id, the replay).
      log_.Warn("Service restarted too often, restart brake holds", {{"service", unit_.String()}});
      run(ActiveStateAfterRestart);
    } else if (s.IsRestarted) {
      {
        std::unique_lock lock(mu);
        restarting_ = false;
      }
      log_.Debug("Service restarted by us, resetting flag", {{"service", unit_.String()}});
      run(ActiveStateAfterRestart);
    }
    run(ActiveStateAction);
    return;
  }
  if (s.ActiveState != "failed" && s.ActiveState != "inactive") return;
  {
    std::unique_lock lock(mu);
    if (restarting_) {
      lock.unlock();
      log_.Debug("Restart already initiated, waiting for active state", {{"service", unit_.String()}});
      return;
    }
    restarting_ = true;
  }
  log_.Info("Service is not active, attempting to restart", {{"service", unit_.String()}, {"state", s.ActiveState}});
  try {
    restartService(ctx);
  } catch (const errors::Error&) {
    std::unique_lock lock(mu);
    restarting_ = false;
  }
}

void AppService::restartService(const context::Context& ctx) {
  log_.Info("Attempting to restart", {{"service", unit_.String()}});
  try {
    manager_->Restart(ctx);
  } catch (const errors::Error& e) {
    log_.Error("Failed to restart service", {{"service", unit_.String()}, {"error", e}});
    throw;
  }
  log_.Info("Restart command sent successfully", {{"service", unit_.String()}});
}

void AppService::HandleEvent(const context::Context& ctx, const dbus::ServiceState& state) {
  log_.Debug("HandleEvent called (legacy mode)", {{"service", unit_.String()}});
  if (eventCh_) {
    log_.Warn("HandleEvent called but event channel is configured", {{"service", unit_.String()}});
    return;
  }
  handleEvent(ctx, state);
}

void AppService::stop() {
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), stop_timeout_);
  context::CancelGuard guard(cancel);
  try {
    monitor_->Unregister(shared_from_this());
  } catch (const errors::Error& e) {
    log_.Warn(e.Message());
  }
  if (isServiceActive(ctx)) {
    try {
      manager_->Stop(ctx);
    } catch (const errors::Error& e) {
      log_.Error("Application service stopped failed", {{"service", unit_.String()}, {"error", e}});
      throw;
    }
  }
  log_.Info("Application service stopped successfully", {{"service", unit_.String()}});
}

void AppService::update(const context::Context& ctx) {
  auto agent = Get<Agent>();
  if (!agent) throw errors::Wrapf(ErrNotFound(), "application: {}", "agent");
  log_.Debug("Application updating", {{"application", agent->Type()}});
  agent->Update(ctx);
}

void AppService::Enable(const context::Context& ctx) {
  SetMode(objects::kModeEnabled);
  log_.Debug("Application service enabling", {{"service", unit_.String()}});
  update(ctx);
  if (WaitForEnable) WaitForEnable(ctx);
}

void AppService::Disable(const context::Context& ctx) {
  SetMode(objects::kModeDisabled);
  log_.Debug("Application service disabling", {{"service", unit_.String()}});
  update(ctx);
  if (WaitForDisable) WaitForDisable(ctx);
}

}  // namespace corvane::engine::application
