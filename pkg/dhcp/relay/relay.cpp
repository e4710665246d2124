/*
 * Runs the relay service. It takes the pid file, reads the first configuration, then runs one
 * generation of listeners per configuration until SIGINT or SIGTERM ends the context. A signalfd
 * watcher thread rereads the file on each SIGHUP and puts the result in a one-slot queue. runRelay
 * takes from that queue, stops the running generation, and starts a new one from the queued
 * configuration. A failed reload is only logged, so the running generation keeps serving. The
 * signals must already be blocked in every thread (BlockServiceSignals) for the signalfds to
 * receive them.
 */
#include "pkg/dhcp/relay/relay.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/dhcp/relay/internal/dhcp/state.h"
#include "pkg/dhcp/relay/internal/log/log.h"

namespace corvane::dhcp::relay {

namespace rlog = ::corvane::dhcp::relay::log;
using configuration::Configuration;
using namespace std::chrono_literals;

namespace {

// A signalfd for the given signals (already blocked by BlockServiceSignals).
class SignalFd {
 public:
  // The descriptor is non-blocking so that Wait can drain every queued signal and stop at EAGAIN.
  explicit SignalFd(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw errors::Errorf("signalfd: {}", std::strerror(errno));
  }
  ~SignalFd() { ::close(fd_); }
  SignalFd(const SignalFd&) = delete;
  SignalFd& operator=(const SignalFd&) = delete;

  // Waits for one of the signals (true) or the end of the context (false).
  // Signals that arrived together are merged into one.
  bool Wait(const context::Context& ctx) {
    // The context's wake descriptor is polled beside the signalfd, so the end of the context
    // interrupts the wait without a signal.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {ctx.WakeFd(), POLLIN, 0}};
    for (;;) {
      // Done is checked before polling, so an already-ended context never blocks. It is checked
      // again after, so the context's end wins over a signal that arrived at the same time.
      if (ctx.Done()) return false;
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) return false;
      if (ctx.Done()) return false;
      signalfd_siginfo info;
      bool got = false;
      while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) got = true;
      if (got) return true;
    }
  }

 private:
  int fd_;
};

// The reload queue: one slot that always holds the newest configuration.
class ReloadQueue {
 public:
  // Put overwrites any configuration not yet taken, so two quick reloads start only the newer one.
  void Put(Configuration c) {
    {
      std::lock_guard lock(mu_);
      slot_ = std::move(c);
    }
    cv_.notify_all();
  }
  // The waiting configuration, or none once the context has ended.
  std::optional<Configuration> Take(const context::Context& ctx) {
    // The callback takes mu_ before notifying. Otherwise the context could end between the
    // predicate check and the wait, and the notification would be lost.
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value() || ctx.Done(); });
    // Once the context has ended, none is returned even when a configuration is waiting, so no new
    // generation starts during shutdown.
    if (ctx.Done()) return std::nullopt;
    std::optional<Configuration> c = std::move(slot_);
    slot_.reset();
    return c;
  }

 private:
  std::mutex mu_;  // guards slot_
  std::condition_variable cv_;
  std::optional<Configuration> slot_;
};

// One generation: the listeners of one configuration.
class relayRuntime {
 public:
  // The new context is a child of `parent`, so stop() ends just this generation, while the end of
  // `parent` ends every generation.
  relayRuntime(const context::Context& parent, Configuration config) : config_(std::move(config)) {
    auto [ctx, cancel] = context::WithCancel(parent);
    cancel_ = cancel;
    // The shared DHCP state is switched to this configuration's giaddr and server before any
    // listener thread starts.
    dhcp::DefaultState().UpdateDhcpAgentParam(config_.Giaddr, config_.Server);
    wg_.emplace_back([ctx = ctx, this] { runUplinkListener(ctx, config_.Uplink, config_.Giaddr); });
    for (const auto& [name, downlink] : config_.Downlink) {
      // The references point into config_, which is const and lives until the destructor has
      // joined every thread.
      wg_.emplace_back([ctx = ctx, &name, &downlink] { runDownlinkListener(ctx, name, downlink); });
    }
  }
  ~relayRuntime() { stop(); }

  // Cancels first and then joins, so stop() returns only after every listener has returned.
  // Calling it a second time finds no joinable thread.
  void stop() {
    if (cancel_) cancel_();
    for (auto& t : wg_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  const Configuration config_;  // read-only, shared by the generation's tasks
  context::CancelFunc cancel_;
  std::vector<std::thread> wg_;
};

std::unique_ptr<relayRuntime> startRelayRuntime(const context::Context& ctx, Configuration config) {
  return std::make_unique<relayRuntime>(ctx, std::move(config));
}

void runRelay(const context::Context& ctx, Configuration config, ReloadQueue& reload) {
  auto runtime = startRelayRuntime(ctx, std::move(config));
  for (;;) {
    std::optional<Configuration> next = reload.Take(ctx);
    // The old generation is fully stopped before a new one starts, so two generations never listen
    // at the same time. It is also stopped when Take returns none, which is how shutdown ends
    // every listener.
    runtime->stop();
    if (!next) return;
    runtime = startRelayRuntime(ctx, std::move(*next));
  }
}

// The reload watcher: reads the file on every SIGHUP and queues what it read.
std::thread refreshConfigHandler(const context::Context& ctx, const std::string& path, ReloadQueue& reload) {
  // The signalfd is created in the calling thread and shared with the watcher thread, which keeps
  // it open for as long as it runs.
  auto hangup = std::make_shared<SignalFd>(std::initializer_list<int>{SIGHUP});
  return std::thread([ctx, path, &reload, hangup] {
    while (hangup->Wait(ctx)) {
      rlog::Info("Reloading configuration...");
      try {
        // Only a configuration that read and checked successfully is queued; on an error the
        // running generation is left as it is.
        reload.Put(configuration::GetConfigurationDeferredInterface(path));
      } catch (const errors::Error& e) {
        rlog::Error("failed to reload configuration", e);
      }
    }
  });
}

}  // namespace

// The signal mask is inherited by threads created afterwards, which is why this must run before
// any thread starts. A blocked signal stays pending for a signalfd instead of taking its default
// action.
void BlockServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Execute(const context::Context& parent, const Options& options) {
  try {
    // The pid file is taken before anything else, so a second copy of the relay exits with status
    // 1 without reading the configuration or starting a thread.
    configuration::WritePid(options.pid_path);
  } catch (const errors::Error& e) {
    rlog::Error("failed to write pid file", e);
    return 1;
  }
  rlog::Info("DHCP relay started");

  auto [ctx, cancel] = context::WithCancel(parent);
  auto stop_signals = std::make_shared<SignalFd>(std::initializer_list<int>{SIGINT, SIGTERM});
  // The stopper thread cancels the service context on the first SIGINT or SIGTERM; if the context
  // ends some other way, it returns without cancelling.
  std::thread stopper([ctx = ctx, cancel = cancel, stop_signals] {
    if (stop_signals->Wait(ctx)) cancel();
  });

  int status = 0;
  try {
    Configuration config = configuration::GetConfigurationDeferredInterface(options.config_path);
    ReloadQueue reload;
    std::thread watcher = refreshConfigHandler(ctx, options.config_path, reload);
    // runRelay returns only once the context has ended. By then the watcher's Wait also returns
    // false, so the join below does not hang.
    runRelay(ctx, std::move(config), reload);
    watcher.join();
  } catch (const errors::Error& e) {
    // Running with nothing would look like success to the service manager.
    rlog::Error("failed to load configuration", e);
    status = 1;
    // Cancelling here lets the stopper thread return and lets ctx.Wait below finish.
    cancel();
  }
  // Waits for the service context to end before joining the stopper, which returns once that
  // context is done.
  ctx.Wait();
  stopper.join();
  std::this_thread::sleep_for(1s);
  return status;
}

}  // namespace corvane::dhcp::relay
