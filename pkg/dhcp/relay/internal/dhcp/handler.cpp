#include "pkg/dhcp/relay/internal/dhcp/handler.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <deque>

#include "pkg/dhcp/relay/internal/dhcp/neighbour.h"
#include "pkg/dhcp/relay/internal/dhcp/rewrite.h"
#include "pkg/dhcp/relay/internal/log/limiter.h"
#include "pkg/dhcp/relay/internal/log/log.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

namespace rlog = ::corvane::dhcp::relay::log;
using configuration::Quote;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Guards against a busy queue starving the capture (and the other way).
constexpr int kBatch = 64;

// The timeout only bounds how long a missed wake-up could hold a packet.
constexpr int kIdleWaitMs = 100;
// While requests wait for the next hop, how often its entry is looked at.
constexpr int kResolveWaitMs = 10;
// How long a request may wait for the next hop: the kernel gives up on an
// unanswered neighbour after three probes a second apart.
constexpr Clock::duration kResolveDeadline = 3s;
// How often the kernel is asked again while requests wait (an entry that
// failed is only probed again when asked).
constexpr Clock::duration kResolveRepeat = 1s;

// Error records of one kind a handler writes per interval before it only
// counts them.
constexpr size_t kErrorBurst = 10;
constexpr Clock::duration kErrorInterval = 5s;

enum class Wake { kNone, kDone };

// Waits for the capture, the queue, the close of the capture or the end of
// the context.
Wake WaitEvents(const context::Context& ctx, Capture& capture, PacketQueue& queue, int timeout_ms) {
  pollfd fds[4] = {{capture.Fd(), POLLIN, 0}, {capture.ClosedFd(), POLLIN, 0}, {queue.Fd(), POLLIN, 0},
                   {ctx.WakeFd(), POLLIN, 0}};
  int n = ::poll(fds, 4, timeout_ms);
  if (n < 0 && errno != EINTR) return Wake::kDone;
  return ctx.Done() ? Wake::kDone : Wake::kNone;
}

void Debug(const std::string& heading, const Packet& p) {
  if (!rlog::DebugEnabled()) return;
  rlog::Debug(heading);
  rlog::Debug(p.Summary());
}

// A handler's error records: every kind (message) up to a burst per
// interval, then a count of the rest when the interval ends.
class ErrorRecords {
 public:
  void Error(const std::string& message, const errors::Error& err) {
    if (limiter_.Allow(message, Clock::now())) rlog::Error(message, err);
  }
  // Reports the counts of intervals that ended (all of them when stopping).
  void Flush(bool all = false) {
    for (const auto& s : limiter_.Expired(Clock::now(), all)) {
      rlog::Warn(fmt::format("{}: {} more error records suppressed in the last {}s", s.key, s.count,
                             std::chrono::duration_cast<std::chrono::seconds>(limiter_.Interval()).count()));
    }
  }

 private:
  rlog::RecordLimiter limiter_{kErrorBurst, kErrorInterval};
};

// A frame that passed the capture filter but is not a sound DHCP message.
void LogMalformed(ErrorRecords& records, const std::string& name, const Packet& p) {
  records.Error(fmt::format("dropping malformed DHCP packet from interface {}", Quote(name)), errors::New(p.error));
}

// A packet for another interface goes straight out on that interface's
// capture while nothing waits in its handler's queue: handing every packet
// to that handler's thread would cost a wake-up each. Queued packets go
// first, so a packet never overtakes them.
void SendToUplink(State& state, ErrorRecords& records, Capture& uplink, const Packet& p) {
  auto name = [&] {
    std::optional<Interface> i = state.UplinkInterface();
    return i ? i->name : std::string();
  };
  if (rlog::DebugEnabled()) Debug(fmt::format("Uplink output packet [{}]:", name()), p);
  try {
    uplink.Inject(p.data);
  } catch (const errors::Error& e) {
    records.Error(fmt::format("failed to send DHCP reply to interface {}", Quote(name())), e);
  }
}

// The downlink handler's own checks apply: a reply for another giaddr is
// dropped without a record.
void SendToDownlink(const State& state, ErrorRecords& records, const Metadata& record, const Packet& p) {
  std::string name = record.iface ? record.iface->name : "";
  Debug(fmt::format("Downlink output packet [{}]:", name), p);
  if (!p.dhcp) return;
  const Ip4& g = p.dhcp->giaddr;
  if (!IP::V4(g[0], g[1], g[2], g[3]).Equal(state.RelayAgentAddress())) return;
  try {
    record.capture->Inject(p.data);
  } catch (const errors::Error& e) {
    records.Error(fmt::format("failed to send DHCP reply to interface {}", Quote(name)), e);
  }
}

}  // namespace

void UplinkHandler(const context::Context& parent, State& state, const std::shared_ptr<Capture>& capture,
                   const Interface& iface) {
  rlog::Info(fmt::format("Starting DHCP handler on interface {}", Quote(iface.name)));
  auto [ctx, cancel] = context::WithCancel(parent);
  context::CancelGuard guard(cancel);
  state.Add(NewMetadata(
      {WithType(IfaceType::kUplink), WithInterface(iface), WithCancel(cancel), WithCapture(capture)}));
  PacketQueue& queue = *state.UplinkQueue();
  ErrorRecords records;

  auto on_frame = [&](std::span<const uint8_t> frame) {
    Packet in = Decode(frame);
    if (!in.HasDhcp()) {
      if (!in.error.empty()) LogMalformed(records, iface.name, in);
      return;
    }
    Debug(fmt::format("Uplink input packet [{}]:", iface.name), in);
    try {
      auto [out, record] = NewDhcpPacketFromUplink(state, in);
      if (record->capture && record->pipe && record->pipe->Size() == 0) {
        SendToDownlink(state, records, *record, out);
        return;
      }
      if (!record->pipe || !record->pipe->TryPush(std::move(out))) {
        rlog::Warn(record->iface
                       ? fmt::format("downlink packet queue is full; dropping packet for interface {}",
                                     Quote(record->iface->name))
                       : std::string("downlink packet queue is full; dropping packet"));
      }
    } catch (const errors::Error& e) {
      records.Error(fmt::format("failed to relaying DHCP request from interface {}", Quote(iface.name)), e);
    }
  };

  for (;;) {
    records.Flush();
    if (WaitEvents(ctx, *capture, queue, kIdleWaitMs) == Wake::kDone) {
      records.Flush(true);
      rlog::Info(fmt::format("Stopped DHCP handler on interface {}", Quote(iface.name)));
      state.Remove({WithType(IfaceType::kUplink)});
      return;
    }
    if (!capture->ReadAvailable(on_frame)) {
      records.Flush(true);
      rlog::Warn(fmt::format("DHCP packet source on interface {} stopped", Quote(iface.name)));
      state.Remove({WithType(IfaceType::kUplink)});
      return;
    }
    for (int i = 0; i < kBatch; ++i) {
      std::optional<Packet> p = queue.TryPop();
      if (!p) break;
      Debug(fmt::format("Uplink output packet [{}]:", iface.name), *p);
      try {
        capture->Inject(p->data);
      } catch (const errors::Error& e) {
        records.Error(fmt::format("failed to send DHCP reply to interface {}", Quote(iface.name)), e);
      }
    }
  }
}

void DownlinkHandler(const context::Context& parent, State& state, const std::shared_ptr<Capture>& capture,
                     const Interface& iface, const IP& gateway, const UUID& uuid) {
  rlog::Info(fmt::format("Starting DHCP handler on interface {}", Quote(iface.name)));
  auto [ctx, cancel] = context::WithCancel(parent);
  context::CancelGuard guard(cancel);
  state.Add(NewMetadata({WithType(IfaceType::kDownlink), WithPipe(std::make_shared<PacketQueue>()),
                         WithInterface(iface), WithUuid(uuid), WithCustomServerID(gateway), WithCancel(cancel),
                         WithCapture(capture)}));
  auto remove = [&] { state.Remove({WithType(IfaceType::kDownlink), WithInterface(iface)}); };
  std::shared_ptr<Metadata> record;
  try {
    record = state.GetMetadata(FilterIfaceName_(iface.name));
  } catch (const errors::Error& e) {
    // Handlers of one interface never overlap, so this cannot happen; if it
    // did, the handler had nothing to serve.
    rlog::Error(fmt::format("failed to relaying DHCP request from interface {}", Quote(iface.name)), e);
    return;
  }
  PacketQueue& queue = *record->pipe;
  const std::shared_ptr<PacketQueue>& uplink_queue = state.UplinkQueue();
  ErrorRecords records;
  const std::string relay_failed = fmt::format("failed to relaying DHCP request from interface {}", Quote(iface.name));

  // Requests whose next hop is being resolved, oldest first, as captured.
  struct Waiting {
    std::vector<uint8_t> frame;
    Clock::time_point deadline;
  };
  std::deque<Waiting> waiting;
  Clock::time_point asked{};  // when the kernel was last asked to resolve

  auto ask_kernel = [&](Clock::time_point now) {
    if (asked != Clock::time_point{} && now - asked < kResolveRepeat) return;
    asked = now;
    std::optional<Interface> uplink = state.UplinkInterface();
    std::string err = ResolveNextHop(uplink ? uplink->name : "", state.ServerAddress());
    if (!err.empty()) rlog::Debug("next hop resolution: " + err);
  };

  // Rewrites and queues one request. False when its next hop is not
  // resolved yet and it may still wait; the frame's bytes are then as
  // captured (the rewriting stops before it edits anything).
  auto forward = [&](Packet& in, Clock::time_point deadline) {
    try {
      Packet out = NewDhcpPacketFromDownlink(state, in, uuid);
      Debug(fmt::format("Downlink input packet [{}]:", iface.name), in);
      if (uplink_queue->Size() == 0) {
        if (std::shared_ptr<Capture> uplink = state.UplinkCapture()) {
          SendToUplink(state, records, *uplink, out);
          return true;
        }
      }
      if (!uplink_queue->TryPush(std::move(out))) {
        rlog::Warn(fmt::format("uplink packet queue is full; dropping packet from interface {}", Quote(iface.name)));
      }
    } catch (const UnresolvedNextHop& e) {
      Clock::time_point now = Clock::now();
      if (now < deadline) {
        ask_kernel(now);
        return false;
      }
      records.Error(relay_failed, e);
    } catch (const errors::Error& e) {
      records.Error(relay_failed, e);
    }
    return true;
  };

  // Sends what waited, in order, as far as the next hop allows.
  auto retry = [&] {
    while (!waiting.empty()) {
      Waiting& w = waiting.front();
      Packet in = Decode(w.frame);
      if (!forward(in, w.deadline)) return;
      waiting.pop_front();
    }
  };

  auto on_frame = [&](std::span<const uint8_t> frame) {
    Packet in = Decode(frame);
    if (!in.HasDhcp()) {
      if (!in.error.empty()) LogMalformed(records, iface.name, in);
      return;
    }
    Clock::time_point deadline = Clock::now() + kResolveDeadline;
    // Behind requests that wait, so that a client's requests keep their order.
    if (waiting.empty() && forward(in, deadline)) return;
    if (waiting.size() >= kPacketQueueSize) {
      records.Error(relay_failed, errors::New("too many requests waiting for the next hop"));
      return;
    }
    waiting.push_back({std::move(in.data), deadline});
  };

  for (;;) {
    records.Flush();
    retry();
    if (WaitEvents(ctx, *capture, queue, waiting.empty() ? kIdleWaitMs : kResolveWaitMs) == Wake::kDone) {
      records.Flush(true);
      rlog::Info(fmt::format("Stopped DHCP handler on interface {}", Quote(iface.name)));
      remove();
      return;
    }
    if (!capture->ReadAvailable(on_frame)) {
      records.Flush(true);
      rlog::Warn(fmt::format("DHCP packet source on interface {} stopped", Quote(iface.name)));
      remove();
      return;
    }
    for (int i = 0; i < kBatch; ++i) {
      std::optional<Packet> p = queue.TryPop();
      if (!p) break;
      Debug(fmt::format("Downlink output packet [{}]:", iface.name), *p);
      if (!p->dhcp) continue;
      const Ip4& g = p->dhcp->giaddr;
      if (!IP::V4(g[0], g[1], g[2], g[3]).Equal(state.RelayAgentAddress())) continue;
      try {
        capture->Inject(p->data);
      } catch (const errors::Error& e) {
        records.Error(fmt::format("failed to send DHCP reply to interface {}", Quote(iface.name)), e);
      }
    }
  }
}

}  // namespace corvane::dhcp::relay::dhcp
