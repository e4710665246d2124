// The engine's OpenFlow 1.5 connection to one bridge over the bridge's
// management socket ("<run dir>/<bridge>.mgmt"): dial, HELLO exchange,
// keep-alive, requests matched to replies by xid, barriers, multipart
// requests, bundles and decoded switch errors.
//
// One holder uses a controller at a time: the creator holds it, later users
// queue with EnqueueWaiter and are handed it by the holder's Release; the
// last Release closes it. A closed controller is never reopened.
//
// Each connection runs four tasks in one task group: the daemon (handshake,
// unsolicited messages), the keep-alive, the writer and the reader. The
// first to fail ends the others, and every pending request is answered at
// once with the connection's error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "internal/adapter/ovs/vswitchd/controller/stream.h"
#include "pkg/context/context.h"
#include "pkg/errgroup/errgroup.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/queue/wait.h"

namespace corvane::adapter::ovs::vswitchd::controller {

class Bundle;
class BundleStream;

enum State : uint32_t {
  StateNew = 0,
  StateHello = 1,
  StateHelloSent = 2,
  StateReady = 3,
  StateClosed = 4,
};

// A switch error paired with the failed request it carried back.
struct ofError {
  errors::Error error;
  MessagePtr payload;
  const std::string& Message() const { return error.Message(); }
};
using errorHandler = std::function<void(const ofError&)>;

class Controller {
 public:
  using Duration = std::chrono::nanoseconds;

  struct Options {
    // Silence after which the keep-alive sends an echo request.
    Duration heartbeat_interval = std::chrono::seconds(30);
    // How long the handshake waits for the switch's HELLO.
    Duration hello_timeout = std::chrono::seconds(30);
    int dial_attempts = 3;
    Duration dial_delay = std::chrono::seconds(1);
  };

  // Starts connecting at once and returns before any attempt. The
  // controller keeps `ctx`'s logger but not its cancellation or deadline.
  static std::shared_ptr<Controller> NewController(const context::Context& ctx, uint8_t version,
                                                   std::string socket);
  static std::shared_ptr<Controller> NewController(const context::Context& ctx, uint8_t version,
                                                   std::string socket, Options options);
  // Closes the connection if Release did not.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Returns once the connection is ready; throws ErrConnectionToSocketFailed
  // once it is closed or not ready within 30 s, or the context's error.
  void IsReady(const context::Context& ctx);
  uint32_t state() const { return state_.load(); }

  queue::Waiter EnqueueWaiter() { return waitQueue_.Enqueue(); }
  bool RemoveWaiter(const queue::Waiter& w) { return waitQueue_.Remove(w); }
  // Wakes the oldest waiter, which then holds the controller; false when
  // nobody waits.
  bool HandOver();
  // Hands the controller to the oldest waiter (returns ErrControllerBusy) or
  // closes it (returns close's error, or nothing).
  std::optional<errors::Error> Release(const context::Context& ctx);

  // Sends the message followed by a barrier; throws the switch's first
  // error for the message, a time-out or the connection's error.
  void Transact(const context::Context& ctx, const MessagePtr& message);
  // Sends a multipart request and returns the bodies of every reply part, in
  // order; throws the switch's decoded error (earlier parts are dropped).
  std::vector<MessagePtr> SendMultipartMessage(const context::Context& ctx,
                                               const std::shared_ptr<quarnel::openflow15::MultipartRequest>& request);
  // Runs the bundle: OPEN, the messages, a barrier, COMMIT or DISCARD.
  void BundleTransact(const context::Context& ctx, Bundle& bundle);
  // Opens a bundle with these flags whose members are sent as they are
  // added (bundle.h); `expected`, the number of members when known, sets
  // the steps' time-outs as BundleTransact's count does. Throws the OPEN's
  // error.
  std::unique_ptr<BundleStream> OpenBundle(const context::Context& ctx, uint16_t flags, std::size_t expected = 0);

  MessagePtr Parse(ByteView data) const { return ParseMessage(data); }

  // The logger `ctx` carries, else the disabled one.
  static log::Logger Log(const context::Context& ctx);
  void Seen();

  // ---- used by the stream, the bundle and tests of this package ----
  std::shared_ptr<MessageStream> stream() const;
  std::optional<ofError> extractError(const MessagePtr& message) const;
  std::pair<uint64_t, std::function<void()>> subscribeErrors(errorHandler handler);
  void broadcastError(const std::optional<ofError>& e);
  Duration adaptiveTimeout(const context::Context& ctx, Duration base, int64_t hint) const;
  uint32_t nextBundleID() { return ++bundleID_; }
  // The reply to send (or none) for a message; throws the decoded error of
  // an OpenFlow error message.
  MessagePtr processMessage(const context::Context& ctx, const MessagePtr& message);
  void sendMessage(const context::Context& ctx, Message& message);
  // One request with one reply (no barrier).
  void transact(const context::Context& ctx, Message& message);
  TransactionPtr barrier(const context::Context& ctx);
  void barrierTransact(const context::Context& ctx, Message& message);
  void bundleTransact(const context::Context& ctx, Bundle& bundle);
  void bundleControlTransact(const context::Context& ctx, uint32_t bundle_id, Message& control, uint16_t type);
  void bundleBarrierTransact(const context::Context& ctx);
  void setLastSeenForTest(int64_t unix_nanos) { lastSeen_.store(unix_nanos); }

 private:
  friend class BundleStream;  // its discard outlives the caller's context, as the creator's logger does
  Controller(uint8_t version, std::string socket, Options options);
  void setState(uint32_t value);
  void startDaemon(const context::Context& ctx);
  void newMessageStream(const context::Context& ctx);
  int establishConnection(const context::Context& ctx, int attempts, Duration delay);
  void performHandshake(const context::Context& ctx);
  void heartbeatLoop(const context::Context& ctx);
  void sendHeartbeat(const context::Context& ctx);
  std::optional<errors::Error> close(const context::Context& ctx);
  void noteActivity();

  const uint8_t version_;
  const std::string socket_;
  const Options options_;
  context::Context logctx_;  // the creator's logger, no cancellation

  mutable std::mutex stream_mu_;  // guards stream_
  std::shared_ptr<MessageStream> stream_;
  std::shared_ptr<errgroup::Group> eg_;
  context::CancelFunc release_;
  bool closed_ = false;  // guarded by mu_: close ran and succeeded

  std::atomic<uint32_t> bundleID_{0};
  std::atomic<uint32_t> state_{StateNew};
  std::mutex state_mu_;  // orders state changes with IsReady's waits
  std::condition_variable state_cv_;
  std::atomic<int64_t> lastSeen_{0};

  // Keep-alive: steady-clock time of the last unsolicited message or echo.
  std::mutex hb_mu_;
  std::condition_variable hb_cv_;
  context::Clock::time_point last_activity_;  // guarded by hb_mu_

  queue::WaitQ waitQueue_;
  std::mutex mu_;  // held by Release for the hand-over and the whole close

  std::mutex errorSubsMu_;  // guards errorSubs_; held while handlers run
  std::atomic<uint64_t> nextSubID_{0};
  std::map<uint64_t, errorHandler> errorSubs_;
};

// The operation hint that lengthens every step's time-out of one operation.
context::Context withOperationHint(const context::Context& ctx, int64_t hint);
int64_t operationHint(const context::Context& ctx);

}  // namespace corvane::adapter::ovs::vswitchd::controller
