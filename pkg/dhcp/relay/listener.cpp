/*
 * Keeps one DHCP listener alive per interface. Each attempt waits for the interface and opens a
 * capture on it. It then runs a handler thread and a watcher thread until either ends or the outer
 * context ends, and tries again after a one-second pause. The uplink and downlink entry points
 * differ only in the ListenerKind they fill: the wait, watch and handler functions and the capture
 * filter. AttemptEvents is the only state an attempt's threads share with the loop.
 */
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/dhcp/relay/internal/dhcp/capture.h"
#include "pkg/dhcp/relay/internal/dhcp/handler.h"
#include "pkg/dhcp/relay/internal/dhcp/netwatch.h"
#include "pkg/dhcp/relay/internal/log/log.h"
#include "pkg/dhcp/relay/relay.h"

namespace corvane::dhcp::relay {

namespace rlog = ::corvane::dhcp::relay::log;
using configuration::Quote;
using namespace std::chrono_literals;

namespace {

// What one listener attempt waits for: the watcher's result, the handler's
// return, or the end of the generation.
struct AttemptEvents {
  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::optional<errors::Error> watcher_result;
  bool watcher_done = false;
  bool handler_done = false;

  // set runs under the lock and the notify comes after it is released, so the waiting loop
  // re-evaluates its predicate with the update visible.
  void Notify(const std::function<void()>& set) {
    {
      std::lock_guard lock(mu);
      set();
    }
    cv.notify_all();
  }
};

struct ListenerKind {
  const char* direction;  // "uplink" / "downlink"
  const char* Direction;  // "Uplink" / "Downlink"
  std::string name;
  const char* filter;
  std::function<dhcp::Interface(const context::Context&)> wait;
  std::string wait_error;
  std::function<void(const context::Context&, const std::shared_ptr<dhcp::Capture>&, const dhcp::Interface&)> handler;
  std::function<errors::Error(const context::Context&)> watch;
};

// waitRetry: true when the second passed, false when the context ended.
bool waitRetry(const context::Context& ctx) { return !ctx.WaitFor(1s); }

void runListener(const context::Context& ctx, const ListenerKind& k) {
  for (;;) {
    std::optional<dhcp::Interface> iface;
    std::shared_ptr<dhcp::Capture> capture;
    try {
      // If wait fails while the context is still live, the failure is logged and the attempt goes
      // straight to the retry pause with no capture.
      iface = k.wait(ctx);
    } catch (const errors::Error& e) {
      if (ctx.Done()) return;
      rlog::Error(k.wait_error, e);
    }
    if (iface) {
      try {
        // NewPcap returns the capture together with an interface value that replaces the one from
        // wait.
        std::tie(capture, iface) = dhcp::NewPcap(k.name, k.filter);
      } catch (const errors::Error& e) {
        rlog::Error(fmt::format("failed to start DHCP listener on interface {}", Quote(k.name)), e);
      }
    }
    if (capture) {
      // hctx is a child context, so cancelling it stops this attempt's threads without ending ctx.
      auto [hctx, hcancel] = context::WithCancel(ctx);
      auto events = std::make_shared<AttemptEvents>();
      // The threads take k by reference; that holds only because both threads are joined before
      // runListener returns.
      std::thread handler([&k, hctx = hctx, capture, iface = *iface, events] {
        k.handler(hctx, capture, iface);
        events->Notify([&] { events->handler_done = true; });
      });
      std::thread watcher([&k, hctx = hctx, events] {
        errors::Error err = k.watch(hctx);
        events->Notify([&] {
          events->watcher_result = err;
          events->watcher_done = true;
        });
      });
      // ctx ending does not touch the condition variable by itself, so this callback wakes the
      // wait below.
      auto reg = ctx.OnDone([events] { events->Notify([] {}); });
      bool handler_returned = false;
      std::optional<errors::Error> watcher_err;
      bool by_watcher = false;
      {
        std::unique_lock lock(events->mu);
        events->cv.wait(lock, [&] { return events->watcher_done || events->handler_done || ctx.Done(); });
        handler_returned = events->handler_done;
        // If the handler and the watcher both finished, the handler wins, and the restart is
        // reported as the handler stopping.
        by_watcher = events->watcher_done && !handler_returned;
        watcher_err = events->watcher_result;
      }
      // The child context is cancelled and the capture closed before joining, because join waits
      // until both threads have returned.
      hcancel();
      capture->Close();
      handler.join();
      watcher.join();
      // On shutdown the loop returns without logging a restart.
      if (ctx.Done()) return;
      if (by_watcher) {
        rlog::Warn(fmt::format("{} interface {} is not ready, restarting DHCP listener: {}", k.Direction,
                               Quote(k.name), watcher_err ? watcher_err->Message() : ""));
      } else if (handler_returned) {
        rlog::Warn(fmt::format("DHCP listener stopped on {} interface {}, restarting", k.direction, Quote(k.name)));
      }
    }
    // The one-second pause also follows a failed wait or capture; a context that ends during the
    // pause stops the loop.
    if (!waitRetry(ctx)) return;
  }
}

}  // namespace

void runUplinkListener(const context::Context& ctx, const std::string& name, const net::IP& giaddr) {
  ListenerKind k;
  k.direction = "uplink";
  k.Direction = "Uplink";
  k.name = name;
  k.filter = dhcp::kUplinkFilter;
  // name and giaddr are captured by reference, which holds because runListener returns before this
  // function does.
  k.wait = [&](const context::Context& c) { return dhcp::WaitInterfaceAddress(c, name, giaddr); };
  k.wait_error = fmt::format("failed to wait uplink interface {} with GIADDR {}", Quote(name), giaddr.String());
  k.handler = [](const context::Context& c, const std::shared_ptr<dhcp::Capture>& cap, const dhcp::Interface& i) {
    dhcp::UplinkHandler(c, dhcp::DefaultState(), cap, i);
  };
  k.watch = [&](const context::Context& c) { return dhcp::WatchInterfaceAddress(c, name, giaddr); };
  runListener(ctx, k);
}

void runDownlinkListener(const context::Context& ctx, const std::string& name,
                         const configuration::DownlinkConfiguration& downlink) {
  ListenerKind k;
  k.direction = "downlink";
  k.Direction = "Downlink";
  k.name = name;
  k.filter = dhcp::kDownlinkFilter;
  k.wait = [&](const context::Context& c) { return dhcp::WaitInterface(c, name); };
  k.wait_error = fmt::format("failed to wait downlink interface {}", Quote(name));
  k.handler = [&downlink](const context::Context& c, const std::shared_ptr<dhcp::Capture>& cap,
                          const dhcp::Interface& i) {
    // downlink is captured by reference and must outlive runDownlinkListener's call to
    // runListener.
    dhcp::DownlinkHandler(c, dhcp::DefaultState(), cap, i, downlink.Gateway, downlink.Uuid);
  };
  k.watch = [&](const context::Context& c) { return dhcp::WatchInterface(c, name); };
  runListener(ctx, k);
}

}  // namespace corvane::dhcp::relay
