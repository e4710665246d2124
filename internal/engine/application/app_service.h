// AppService: the application that supervises one systemd unit.
//
// While its Start runs it starts the unit, waits until it is active, follows
// the unit's state changes through the process-wide unit monitor, restarts
// the unit when it fails or goes inactive, and stops the unit when its
// context ends. The concrete unit applications add their checks and side
// effects through the hooks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "internal/engine/application/application.h"
#include "pkg/dbus/monitor.h"
#include "pkg/dbus/unit.h"

namespace corvane::engine::application {

using Hook = std::function<void(const context::Context&)>;  // throws its failure
using EnabledFunc = std::function<bool(const objects::Config&)>;

class AppService : public Entry,
                   public ConfigHolder,
                   public dbus::Handler,
                   public std::enable_shared_from_this<AppService> {
 public:
  static std::shared_ptr<AppService> NewAppService(const objects::Type& type, const dbus::Service& unit,
                                                   const std::vector<Option>& options);
  ~AppService() override;

  void Start(const context::Context& ctx) override;
  virtual void Enable(const context::Context& ctx);
  virtual void Disable(const context::Context& ctx);
  void WaitForServiceReady(const context::Context& ctx);

  // dbus::Handler
  void HandleEvent(const context::Context& ctx, const dbus::ServiceState& state) override;
  dbus::Service Service() override { return unit_; }

  void setConfig(std::shared_ptr<objects::Config> config) override { config_ = std::move(config); }
  void setEnabledFunc(EnabledFunc fn) { enabledFn_ = std::move(fn); }
  const std::shared_ptr<objects::Config>& config() const { return config_; }
  const std::shared_ptr<dbus::ServiceManager>& manager() const { return manager_; }
  bool isServiceActive(const context::Context& ctx);
  // The pause between readiness looks (1 s) and the time allowed for the
  // stop at shutdown (30 s): shortened by tests.
  void SetPauses(std::chrono::milliseconds ready_pause, std::chrono::milliseconds stop_timeout) {
    ready_pause_ = ready_pause;
    stop_timeout_ = stop_timeout;
  }
  std::chrono::milliseconds ReadyPause() const { return ready_pause_; }
  // For tests of the event path: the monitor this application uses.
  void SetMonitor(std::shared_ptr<dbus::Monitor> m) { monitor_ = std::move(m); }
  bool restarting();

  Hook BeforeStart, AfterStart, BeforeWaitForReady, AfterWaitForReady, BeforeRegister, AfterRegister, BeforeStop,
      ActiveStateAfterRestart, ActiveStateAction, WaitForEnable, WaitForDisable;

  // Guards restarting_ and the fields that the concrete applications'
  // hooks write (always taken exclusively).
  std::shared_mutex mu;

 protected:
  AppService(const objects::Type& type, dbus::Service unit);
  // A fresh ID, the options in order, then the wanted mode from the
  // configuration and the enabling rule (set directly, once).
  void init(const std::vector<Option>& options);
  template <typename T>
  friend std::shared_ptr<T> MakeUnitApp(std::vector<Option> options, EnabledFunc fn);

 private:
  void eventLoop(context::Context ctx);
  void handleEvent(const context::Context& ctx, const dbus::ServiceState& state);
  void restartService(const context::Context& ctx);
  void stop();
  void update(const context::Context& ctx);

  dbus::Service unit_;
  std::shared_ptr<objects::Config> config_;
  std::shared_ptr<dbus::Monitor> monitor_;
  std::shared_ptr<dbus::ServiceManager> manager_;
  EnabledFunc enabledFn_;
  std::shared_ptr<dbus::EventChannel> eventCh_;
  context::CancelFunc eventCancel_;
  std::thread eventThread_;  // the event loop of the running Start (the wait group of one)
  bool restarting_ = false;
  std::chrono::milliseconds ready_pause_{1000};
  std::chrono::milliseconds stop_timeout_{30000};

};

Option WithEnabledFunc(EnabledFunc fn);

// Builds a unit application of kind T (derived from AppService and
// default-constructible with its type and unit): the enabling rule is added
// to the options, then the application is initialised.
template <typename T>
std::shared_ptr<T> MakeUnitApp(std::vector<Option> options, EnabledFunc fn) {
  options.push_back(WithEnabledFunc(std::move(fn)));
  std::shared_ptr<T> app(new T());
  app->init(options);
  return app;
}

}  // namespace corvane::engine::application
