// The process-wide unit monitor: follows the service manager's unit
// property changes over a connection of its own, folds each unit's changes
// of one batch period into one event, holds back the events of a unit that
// re-activates too often, and hands each registered unit its events.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/dbus/conn.h"
#include "pkg/dbus/tasks.h"
#include "pkg/dbus/unit.h"

namespace corvane::dbus {

struct ServiceState {
  ::corvane::dbus::Service Service;
  std::string ActiveState;
  std::string SubState;
  std::string LoadState;  // not tracked; always empty
  std::chrono::system_clock::time_point LastStart{};
  bool IsRestarted = false;
  // An activation past the restart window: handed on so that follow-up work
  // (reading a new process id, replaying state into the daemon) still
  // happens, but it does not count as the activation a restarting
  // application waits for. It is handed on once: the unit's later changes
  // within the same activation come as plain events.
  bool RestartHeld = false;
};

using EventChannel = channel::Channel<ServiceState>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void HandleEvent(const context::Context& ctx, const ServiceState& state) = 0;
  virtual ::corvane::dbus::Service Service() = 0;
};

const errors::Error& ErrRegisterNilHandler();      // "register nil handler"
const errors::Error& ErrServiceEmpty();            // "service empty"
const errors::Error& ErrHandlerAlreadyRegistered();  // "handler already registered"
const errors::Error& ErrMonitorAlreadyStarted();   // "monitor already started"

class Monitor {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using OpenFunc = std::function<ConnPtr(const context::Context&)>;

  Monitor(Duration window, int maxRestarts);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void Start(const context::Context& ctx);
  void Stop();
  void Register(std::shared_ptr<Handler> handler) { RegisterWithChannel(std::move(handler), 0); }
  void RegisterWithChannel(std::shared_ptr<Handler> handler, int capacity);
  std::shared_ptr<dbus::EventChannel> EventChannel(const ::corvane::dbus::Service& unit);
  void Unregister(const std::shared_ptr<Handler>& handler);

  // Knobs for tests: the batch period (200 ms), the pause before a new
  // connection attempt (1 s), and how connections are opened.
  void SetBatchWindow(Duration d) { batchWindow_ = d; }
  void SetRetryPause(Duration d) { retryPause_ = d; }
  void SetOpenFunc(OpenFunc f) { open_ = std::move(f); }

  // Gives a registered unit its starting point (its current properties)
  // when the monitor has seen nothing of it yet, without delivering an
  // event: the first change seen afterwards can then be told a restart.
  void Seed(const std::string& unit, const Properties& current);

  // One batch of a unit's changes; what the batch processor runs per unit.
  void processEvent(const context::Context& ctx, const std::string& unit, const Properties& changes);
  // Threads of the monitor not yet joined (for tests of reconnections).
  size_t TaskCount() { return tasks_.Size() + connTasks_.Size(); }

 private:
  void connectionLoop(context::Context ctx);
  void runEvents(context::Context ctx);
  void runErrors(context::Context ctx, std::shared_ptr<channel::Channel<bool>> broken);
  void runBatchProcessor(context::Context ctx);
  void flushBatch(const context::Context& ctx);
  bool allowRestartLocked(const std::string& unit, std::chrono::system_clock::time_point t);
  void spawn(std::function<void()> fn);

  ConnPtr conn_;
  std::map<std::string, std::shared_ptr<Handler>> handlers_;
  std::map<std::string, ServiceState> states_;
  std::set<std::string> services_;
  std::map<std::string, std::shared_ptr<dbus::EventChannel>> eventChs_;
  std::shared_mutex mu_;  // guards the maps above, conn_, cancel_, restarts_ and batch_
  std::shared_ptr<UpdateChannel> updateCh_;
  std::shared_ptr<ErrorChannel> errCh_;
  context::CancelFunc cancel_;
  Duration window_;
  int maxRestarts_;
  std::map<std::string, std::vector<std::chrono::system_clock::time_point>> restarts_;
  Duration batchWindow_;
  Duration retryPause_;
  std::map<std::string, Properties> batch_;
  OpenFunc open_;
  TaskSet tasks_;      // the wait group; ended tasks are joined as new ones start
  TaskSet connTasks_;  // the current connection's three tasks
};

// The process-wide monitor (10 s window, 3 restarts), made on first use.
std::shared_ptr<Monitor> GetMonitor();
std::shared_ptr<Monitor> InitMonitor(const context::Context& ctx);

}  // namespace corvane::dbus
