/*
 * Runs the unit monitor. Start spawns a connection loop that opens a connection, probes it with a
 * unit listing bounded to 2 s, subscribes, and then runs three tasks on a per-connection context:
 * runEvents merges relevant changes of registered units into batch_, runBatchProcessor swaps
 * batch_ out each batch period and passes each unit's merged changes to processEvent, and
 * runErrors ends the connection on the first non-null error. processEvent updates the stored state
 * of the unit, marks restarts and holds them through allowRestartLocked, and offers the state to
 * the unit's event channel or runs its handler on a task.
 */
#include "pkg/dbus/monitor.h"

#include <cstdio>
#include <exception>

namespace corvane::dbus {

using namespace std::chrono_literals;

// Each of these errors is built once, on the first call, and the same object is returned on every
// later call.
const errors::Error& ErrRegisterNilHandler() {
  static const errors::Error e = errors::New("register nil handler");
  return e;
}
const errors::Error& ErrServiceEmpty() {
  static const errors::Error e = errors::New("service empty");
  return e;
}
const errors::Error& ErrHandlerAlreadyRegistered() {
  static const errors::Error e = errors::New("handler already registered");
  return e;
}
const errors::Error& ErrMonitorAlreadyStarted() {
  static const errors::Error e = errors::New("monitor already started");
  return e;
}

// The update channel holds 256 updates and the error channel 32; the default opener asks for
// property watching, which the monitor needs to receive changes.
Monitor::Monitor(Duration window, int maxRestarts)
    : updateCh_(std::make_shared<UpdateChannel>(256)),
      errCh_(std::make_shared<ErrorChannel>(32)),
      window_(window),
      maxRestarts_(maxRestarts),
      batchWindow_(200ms),
      retryPause_(1s),
      open_([](const context::Context& ctx) { return OpenSystemBus(ctx, true); }) {}

Monitor::~Monitor() { Stop(); }

void Monitor::spawn(std::function<void()> fn) { tasks_.Spawn(std::move(fn)); }

void Monitor::Start(const context::Context& ctx) {
  std::unique_lock lock(mu_);
  // A non-null cancel_ marks the monitor as started; Stop clears it, so Start can be called again
  // after a Stop.
  if (cancel_) throw ErrMonitorAlreadyStarted();
  auto [mctx, cancel] = context::WithCancel(ctx);
  cancel_ = cancel;
  lock.unlock();
  spawn([this, mctx] { connectionLoop(mctx); });
}

void Monitor::Stop() {
  context::CancelFunc cancel;
  {
    std::unique_lock lock(mu_);
    // The cancel function is taken out under the lock and called outside it; a second Stop finds
    // null and only joins.
    cancel = std::move(cancel_);
    cancel_ = nullptr;
  }
  if (cancel) cancel();
  // Also joins handler tasks started while the monitor was stopped.
  tasks_.JoinAll();
}

void Monitor::RegisterWithChannel(std::shared_ptr<Handler> handler, int capacity) {
  if (!handler) throw ErrRegisterNilHandler();
  std::string unit = handler->Service().String();
  if (unit.empty()) throw ErrServiceEmpty();
  std::unique_lock lock(mu_);
  // A duplicate throws before anything is replaced, so the first handler's event channel stays in
  // place.
  if (handlers_.count(unit)) throw ErrHandlerAlreadyRegistered();
  handlers_[unit] = handler;
  services_.insert(unit);
  // A capacity of zero or less gives 32 slots; for example, Register passes 0 and gets 32.
  eventChs_[unit] = std::make_shared<dbus::EventChannel>(capacity <= 0 ? 32 : static_cast<size_t>(capacity));
}

std::shared_ptr<EventChannel> Monitor::EventChannel(const ::corvane::dbus::Service& unit) {
  std::shared_lock lock(mu_);
  auto it = eventChs_.find(unit.String());
  return it == eventChs_.end() ? nullptr : it->second;
}

// A unit that is not registered finds nothing to erase and does not throw; closing the channel
// lets its readers see the end.
void Monitor::Unregister(const std::shared_ptr<Handler>& handler) {
  std::string unit = handler->Service().String();
  if (unit.empty()) throw ErrServiceEmpty();
  std::unique_lock lock(mu_);
  handlers_.erase(unit);
  states_.erase(unit);
  services_.erase(unit);
  restarts_.erase(unit);
  batch_.erase(unit);
  if (auto it = eventChs_.find(unit); it != eventChs_.end()) {
    it->second->Close();
    eventChs_.erase(it);
  }
}

void Monitor::connectionLoop(context::Context ctx) {
  // Three ways to fail: an open failure waits retryPause_, a failed probe waits only 10 ms, and a
  // failed subscription closes the connection and waits retryPause_; each then tries again unless
  // ctx has ended.
  while (!ctx.Done()) {
    ConnPtr conn;
    try {
      conn = open_(ctx);
    } catch (...) {
      ctx.WaitFor(retryPause_);
      continue;
    }
    try {
      // The listing only probes the connection, and 2 s bounds it so that a hung bus cannot stall
      // the loop.
      auto [limited, cancel] = context::WithTimeout(ctx, 2s);
      context::CancelGuard guard(cancel);
      conn->ListUnitsContext(limited);
    } catch (...) {
      conn->Close();
      ctx.WaitFor(10ms);  // a breath, not the full pause
      continue;
    }
    try {
      conn->Subscribe();
    } catch (...) {
      conn->Close();
      ctx.WaitFor(retryPause_);
      continue;
    }
    // The channels are attached before the tasks start reading them; they are the same channel
    // objects across every connection.
    conn->SetPropertiesSubscriber(updateCh_, errCh_);
    {
      std::unique_lock lock(mu_);
      conn_ = conn;
    }
    auto [cctx, ccancel] = context::WithCancel(ctx);
    // One slot, so runErrors's TrySend always finds room for its single signal.
    auto broken = std::make_shared<channel::Channel<bool>>(1);
    connTasks_.Spawn([this, cctx = cctx] { runEvents(cctx); });
    connTasks_.Spawn([this, cctx = cctx, broken] { runErrors(cctx, broken); });
    connTasks_.Spawn([this, cctx = cctx] { runBatchProcessor(cctx); });
    bool b = false;
    // Blocks on the outer ctx: kValue means the connection broke and the loop goes round again;
    // any other status means ctx ended, and the loop cleans up and returns.
    auto st = broken->Recv(ctx, b);
    // The tasks wait on cctx, so it must be cancelled before JoinAll or the join would never
    // return.
    ccancel();
    // They end with the connection's context (none of them blocks): joined
    // here, so that reconnections do not pile up threads.
    connTasks_.JoinAll();
    conn->Close();
    if (st != channel::RecvStatus::kValue) return;
  }
}

void Monitor::runErrors(context::Context ctx, std::shared_ptr<channel::Channel<bool>> broken) {
  for (;;) {
    errors::ErrorPtr e;
    if (errCh_->Recv(ctx, e) != channel::RecvStatus::kValue) return;
    // Null errors are skipped; only the first real error reports the connection broken, and then
    // this task ends.
    if (!e) continue;
    broken->TrySend(true);
    return;
  }
}

namespace {
// Only these three properties make an update count; an update carrying only Description is
// dropped.
bool isRelevant(const Properties& changed) {
  return changed.count("ActiveState") || changed.count("SubState") || changed.count("ActiveEnterTimestamp");
}
}  // namespace

void Monitor::runEvents(context::Context ctx) {
  for (;;) {
    PropertiesUpdate up;
    if (updateCh_->Recv(ctx, up) != channel::RecvStatus::kValue) return;
    {
      std::shared_lock lock(mu_);
      // Updates of units that are not registered are skipped under a shared lock before the
      // exclusive lock is taken for the merge.
      if (!services_.count(up.unit_name)) continue;
    }
    if (!isRelevant(up.changed)) continue;
    std::unique_lock lock(mu_);
    auto& b = batch_[up.unit_name];
    // Later values overwrite earlier ones within a batch: activating followed by active leaves
    // active.
    for (auto& [k, v] : up.changed) b[k] = v;
  }
}

void Monitor::runBatchProcessor(context::Context ctx) {
  while (!ctx.WaitFor(batchWindow_)) flushBatch(ctx);
}

void Monitor::flushBatch(const context::Context& ctx) {
  std::map<std::string, Properties> taken;
  {
    std::unique_lock lock(mu_);
    // Swapping takes the whole batch at once, so updates that arrive during processing go into a
    // fresh batch, and processEvent takes mu_ itself.
    taken.swap(batch_);
  }
  for (const auto& [unit, changes] : taken) processEvent(ctx, unit, changes);
}

void Monitor::Seed(const std::string& unit, const Properties& current) {
  std::unique_lock lock(mu_);
  // Only a registered unit with no stored state is seeded; no event is sent.
  if (!services_.count(unit) || states_.count(unit)) return;
  ServiceState state;
  state.Service = unit;
  if (auto it = current.find("ActiveState"); it != current.end()) {
    if (const auto* v = std::get_if<std::string>(&it->second)) state.ActiveState = *v;
  }
  if (auto it = current.find("SubState"); it != current.end()) {
    if (const auto* v = std::get_if<std::string>(&it->second)) state.SubState = *v;
  }
  if (auto it = current.find("ActiveEnterTimestamp"); it != current.end()) {
    // The timestamp is in microseconds since the epoch; zero is ignored, so LastStart stays unset.
    if (const auto* t = std::get_if<uint64_t>(&it->second); t && *t > 0) {
      state.LastStart = std::chrono::system_clock::time_point(std::chrono::microseconds(*t));
    }
  }
  states_[unit] = state;
}

void Monitor::processEvent(const context::Context& ctx, const std::string& unit, const Properties& changes) {
  std::unique_lock lock(mu_);
  ServiceState state;
  // A unit seen for the first time starts from an empty state with a zero LastStart, so its first
  // event is never a restart.
  if (auto it = states_.find(unit); it != states_.end()) state = it->second;
  const ServiceState prev = state;
  // Values of the wrong kind are ignored: an ActiveState given as a number leaves the previous
  // text.
  for (const auto& [name, value] : changes) {
    if (name == "ActiveState") {
      if (const auto* s = std::get_if<std::string>(&value)) state.ActiveState = *s;
    } else if (name == "SubState") {
      if (const auto* s = std::get_if<std::string>(&value)) state.SubState = *s;
    } else if (name == "ActiveEnterTimestamp") {
      if (const auto* t = std::get_if<uint64_t>(&value); t && *t > 0) {
        state.LastStart = std::chrono::system_clock::time_point(std::chrono::microseconds(*t));
      }
    }
  }
  state.Service = unit;
  // Example: a stored LastStart of 3 s and a new one of 6 s make a restart; the same 6 s repeated
  // later does not, since it is not later than what was stored.
  state.IsRestarted = prev.LastStart != std::chrono::system_clock::time_point{} && state.LastStart > prev.LastStart;
  if (state.IsRestarted && !allowRestartLocked(unit, state.LastStart)) {
    state.RestartHeld = true;
  }
  // A held activation is kept as the starting point too: the service
  // manager repeats the activation's timestamp with every later change of
  // the unit, which would otherwise count, and be handed on, as the same
  // restart again and again.
  states_[unit] = state;
  // The stored copy drops both flags while the state sent on keeps them, so a later event that
  // changes no timestamp starts unmarked.
  states_[unit].IsRestarted = false;
  states_[unit].RestartHeld = false;
  std::shared_ptr<Handler> handler;
  if (auto it = handlers_.find(unit); it != handlers_.end()) handler = it->second;
  if (auto it = eventChs_.find(unit); it != eventChs_.end()) {
    // TrySend does not block: when the channel is full, the new state is dropped and the queued
    // ones are kept.
    if (!it->second->TrySend(state)) {
      std::fprintf(stderr, "warning: event channel for service %s is full, dropping event\n", unit.c_str());
    }
    // A unit with an event channel gets its event there only; its handler is not called.
    return;
  }
  lock.unlock();
  // The handler runs on a task after the lock is released; a null handler makes the task return at
  // once, and exceptions are printed and not passed on.
  spawn([handler, ctx, state] {
    if (!handler) return;
    try {
      handler->HandleEvent(ctx, state);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic in handler %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "panic in handler (unknown exception)\n");
    }
  });
}

bool Monitor::allowRestartLocked(const std::string& unit, std::chrono::system_clock::time_point t) {
  // Restarts older than window_ before t are dropped and t is added; a held restart is recorded as
  // well. With 10 s and 3: history 3, 6, 9 and t=13 keeps 3, since 13-3 = 10 is not beyond the
  // window, which makes 4 entries and holds; at t=13.5 the 3 drops out, leaving 3 entries, which
  // pass.
  auto& history = restarts_[unit];
  std::vector<std::chrono::system_clock::time_point> kept;
  for (auto old : history) {
    if (t - old <= window_) kept.push_back(old);
  }
  kept.push_back(t);
  history = std::move(kept);
  return static_cast<int>(history.size()) <= maxRestarts_;
}

std::shared_ptr<Monitor> GetMonitor() {
  // The one monitor shared by every caller, built on the first call.
  static std::shared_ptr<Monitor> m = std::make_shared<Monitor>(10s, 3);
  return m;
}

std::shared_ptr<Monitor> InitMonitor(const context::Context& ctx) {
  auto m = GetMonitor();
  // A second call without Stop throws ErrMonitorAlreadyStarted.
  m->Start(ctx);
  return m;
}

}  // namespace corvane::dbus
