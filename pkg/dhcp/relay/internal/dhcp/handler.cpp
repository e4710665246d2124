#include "pkg/dhcp/relay/internal/dhcp/handler.h"

#include <poll.h>

#include <cerrno>

#include "pkg/dhcp/relay/internal/dhcp/rewrite.h"
#include "pkg/dhcp/relay/internal/log/log.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

namespace rlog = ::corvane::dhcp::relay::log;
using configuration::Quote;

namespace {

// Guards against a busy queue starving the capture (and the other way).
constexpr int kBatch = 64;

enum class Wake { kNone, kDone };

// Waits for the capture, the queue, the close of the capture or the end of
// the context.
Wake WaitEvents(const context::Context& ctx, Capture& capture, PacketQueue& queue) {
  pollfd fds[4] = {{capture.Fd(), POLLIN, 0}, {capture.ClosedFd(), POLLIN, 0}, {queue.Fd(), POLLIN, 0},
                   {ctx.WakeFd(), POLLIN, 0}};
  // The timeout only bounds how long a missed wake-up could hold a packet.
  int n = ::poll(fds, 4, 100);
  if (n < 0 && errno != EINTR) return Wake::kDone;
  return ctx.Done() ? Wake::kDone : Wake::kNone;
}

void Debug(const std::string& heading, const Packet& p) {
  if (!rlog::DebugEnabled()) return;
  rlog::Debug(heading);
  rlog::Debug(p.Summary());
}

// A frame that passed the capture filter but is not a sound DHCP message.
void LogMalformed(const std::string& name, const Packet& p) {
  rlog::Error(fmt::format("dropping malformed DHCP packet from interface {}", Quote(name)), errors::New(p.error));
}

}  // namespace

void UplinkHandler(const context::Context& parent, State& state, const std::shared_ptr<Capture>& capture,
                   const Interface& iface) {
  rlog::Info(fmt::format("Starting DHCP handler on interface {}", Quote(iface.name)));
  auto [ctx, cancel] = context::WithCancel(parent);
  context::CancelGuard guard(cancel);
  state.Add(NewMetadata({WithType(IfaceType::kUplink), WithInterface(iface), WithCancel(cancel)}));
  PacketQueue& queue = *state.UplinkQueue();

  auto on_frame = [&](std::span<const uint8_t> frame) {
    Packet in = Decode(frame);
    if (!in.HasDhcp()) {
      if (!in.error.empty()) LogMalformed(iface.name, in);
      return;
    }
    Debug(fmt::format("Uplink input packet [{}]:", iface.name), in);
    try {
      auto [out, record] = NewDhcpPacketFromUplink(state, in);
      if (!record->pipe || !record->pipe->TryPush(std::move(out))) {
        rlog::Warn(record->iface
                       ? fmt::format("downlink packet queue is full; dropping packet for interface {}",
                                     Quote(record->iface->name))
                       : std::string("downlink packet queue is full; dropping packet"));
      }
    } catch (const errors::Error& e) {
      rlog::Error(fmt::format("failed to relaying DHCP request from interface {}", Quote(iface.name)), e);
    }
  };

  for (;;) {
    if (WaitEvents(ctx, *capture, queue) == Wake::kDone) {
      rlog::Info(fmt::format("Stopped DHCP handler on interface {}", Quote(iface.name)));
      state.Remove({WithType(IfaceType::kUplink)});
      return;
    }
    if (!capture->ReadAvailable(on_frame)) {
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
        rlog::Error(fmt::format("failed to send DHCP reply to interface {}", Quote(iface.name)), e);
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
                         WithInterface(iface), WithUuid(uuid), WithCustomServerID(gateway), WithCancel(cancel)}));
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

  auto on_frame = [&](std::span<const uint8_t> frame) {
    Packet in = Decode(frame);
    if (!in.HasDhcp()) {
      if (!in.error.empty()) LogMalformed(iface.name, in);
      return;
    }
    try {
      Packet out = NewDhcpPacketFromDownlink(state, in, uuid);
      Debug(fmt::format("Downlink input packet [{}]:", iface.name), in);
      if (!uplink_queue->TryPush(std::move(out))) {
        rlog::Warn(fmt::format("uplink packet queue is full; dropping packet from interface {}", Quote(iface.name)));
      }
    } catch (const errors::Error& e) {
      rlog::Error(fmt::format("failed to relaying DHCP request from interface {}", Quote(iface.name)), e);
    }
  };

  for (;;) {
    if (WaitEvents(ctx, *capture, queue) == Wake::kDone) {
      rlog::Info(fmt::format("Stopped DHCP handler on interface {}", Quote(iface.name)));
      remove();
      return;
    }
    if (!capture->ReadAvailable(on_frame)) {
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
        rlog::Error(fmt::format("failed to send DHCP reply to interface {}", Quote(iface.name)), e);
      }
    }
  }
}

}  // namespace corvane::dhcp::relay::dhcp
