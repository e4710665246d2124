/*
 * Connects to the switch over a Unix socket, runs the HELLO exchange and then serves the
 * connection until it ends. NewController starts the daemon task in an error group. The daemon
 * dials through newMessageStream, which adds the writer and reader tasks, performs the handshake,
 * starts the keep-alive task and then loops over unsolicited inbound messages, answering echo
 * requests. State changes go through setState, which wakes IsReady. Release either hands the
 * controller to a waiter or cancels the group, waits for every task and closes the stream.
 */
#include "internal/adapter/ovs/vswitchd/controller/controller.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace ovserr = ::corvane::adapter::ovs::errors;
namespace of = ::corvane::quarnel::openflow15;
using context::Clock;

// logctx_ starts as the background context; NewController replaces it when the caller's context
// carries a logger.
Controller::Controller(uint8_t version, std::string socket, Options options)
    : version_(version), socket_(std::move(socket)), options_(options), logctx_(context::Context::Background()) {}

std::shared_ptr<Controller> Controller::NewController(const context::Context& ctx, uint8_t version,
                                                      std::string socket) {
  // Default Options: 30 s heartbeat interval and hello time-out, 3 dial attempts 1 s apart.
  return NewController(ctx, version, std::move(socket), Options{});
}

std::shared_ptr<Controller> Controller::NewController(const context::Context& ctx, uint8_t version,
                                                      std::string socket, Options options) {
  std::shared_ptr<Controller> c(new Controller(version, std::move(socket), options));
  // The connection outlives the request that made it: keep the caller's
  // logger, not its cancellation or deadline.
  if (auto logger = log::FromContext(ctx)) c->logctx_ = log::NewContext(context::Context::Background(), *logger);
  // The tasks' context descends from logctx_, not from `ctx`, so only release_ (called by close
  // and the destructor) cancels them.
  auto [own, cancel] = context::WithCancel(c->logctx_);
  c->release_ = cancel;
  auto [group, gctx] = errgroup::Group::WithContext(own);
  c->eg_ = group;
  {
    std::lock_guard lock(c->hb_mu_);
    // Starts the clock the keep-alive measures from; startDaemon resets it again once the
    // handshake is done.
    c->last_activity_ = Clock::now();
  }
  // The task holds a raw pointer; the destructor waits on the group before the object goes, and
  // this relies on that.
  Controller* self = c.get();
  group->Go([self, gctx = gctx] { self->startDaemon(gctx); });
  return c;
}

// The stream is checked under its lock. Tasks are cancelled and awaited before close runs, so none
// is still using the stream when it is closed.
Controller::~Controller() {
  bool open;
  {
    std::lock_guard lock(stream_mu_);
    open = stream_ != nullptr;
  }
  // The tasks use this object: they must have ended before it goes.
  if (open || eg_) {
    if (release_) release_();
    if (eg_) eg_->Wait();
    if (open) close(logctx_);
  }
}

log::Logger Controller::Log(const context::Context& ctx) {
  if (auto logger = log::FromContext(ctx)) return *logger;
  return log::Disabled();
}

void Controller::Seen() {
  lastSeen_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

std::shared_ptr<MessageStream> Controller::stream() const {
  std::lock_guard lock(stream_mu_);
  return stream_;
}

// Storing under state_mu_ means a waiter that has checked the predicate but not yet slept cannot
// miss this notify.
void Controller::setState(uint32_t value) {
  {
    std::lock_guard lock(state_mu_);
    state_.store(value);
  }
  // Every waiting IsReady looks again, not just one.
  state_cv_.notify_all();
}

void Controller::IsReady(const context::Context& ctx) {
  auto [limited, cancel] = context::WithTimeout(ctx, std::chrono::seconds(30));
  context::CancelGuard guard(cancel);
  // The condition variable does not watch the context. This callback wakes the wait when the 30 s
  // limit or the caller's cancellation ends `limited`, and the empty lock orders it with a waiter
  // about to sleep.
  auto reg = limited.OnDone([this] {
    { std::lock_guard lock(state_mu_); }
    state_cv_.notify_all();
  });
  std::unique_lock lock(state_mu_);
  state_cv_.wait(lock, [&] {
    uint32_t s = state_.load();
    return s == StateReady || s == StateClosed || limited.Done();
  });
  // Ready wins over Closed, and Closed wins over a finished context, even when both hold at the
  // last check.
  uint32_t s = state_.load();
  if (s == StateReady) return;
  if (s == StateClosed) throw ovserr::ErrConnectionToSocketFailed();
  // The caller's own cancellation or deadline is thrown as is. Otherwise only the 30 s limit can
  // have ended the wait.
  if (auto err = ctx.Err()) throw *err;
  throw errors::Wrap(ovserr::ErrConnectionToSocketFailed(), context::DeadlineExceeded());
}

void Controller::startDaemon(const context::Context& ctx) {
  // Runs on every exit from the daemon, whether the handshake failed, the inbound queue closed or
  // the context ended. Waiters see Closed and pending requests get the context's error or
  // "connection ended".
  struct Closer {
    Controller* c;
    const context::Context& ctx;
    ~Closer() {
      c->setState(StateClosed);
      if (auto s = c->stream()) {
        auto err = ctx.Err();
        s->Shutdown(err ? *err : errors::New("connection ended"));
      }
    }
  } closer{this, ctx};
  auto logger = Log(ctx);
  logger.Debug("Establish connection");
  try {
    newMessageStream(ctx);
    stream()->logger().Debug("Connection established");
    performHandshake(ctx);
  } catch (const errors::Error& e) {
    // The stream is shut down with the handshake's own cause before the rethrow takes it to the
    // group.
    if (auto s = stream()) s->Shutdown(e);
    throw;
  }
  {
    std::lock_guard lock(hb_mu_);
    // Restarts the keep-alive clock so the first echo comes a whole interval after the handshake.
    last_activity_ = Clock::now();
  }
  eg_->Go([this, ctx] { heartbeatLoop(ctx); });
  auto s = stream();
  while (true) {
    MessagePtr message;
    // No deadline here: only a closed queue or an ended context stops the loop.
    auto st = s->inbound().Pop(ctx, std::nullopt, message);
    if (st != QueueStatus::kOk) return;
    noteActivity();
    MessagePtr reply;
    try {
      reply = processMessage(ctx, message);
    } catch (const errors::Error& e) {
      // A switch error that no request waits for (a bundle member's, or one
      // that arrived late) was logged and, when it carries the request,
      // handed to the error subscribers; the connection stays usable.
      continue;
    }
    if (reply) {
      try {
        sendMessage(ctx, *reply);
      } catch (const errors::Error& e) {
        logger.Warn("Failed to send reply", {log::Err(e)});
      }
    }
  }
}

void Controller::noteActivity() {
  {
    std::lock_guard lock(hb_mu_);
    last_activity_ = Clock::now();
  }
  hb_cv_.notify_all();
}

// Sends an echo only after a whole interval with no activity. Example with a 30 s interval:
// activity at t=0 gives due=30. A message at t=10 moves the sum to 40, so the wait returns true
// and the loop recomputes due=40.
void Controller::heartbeatLoop(const context::Context& ctx) {
  // The keep-alive runs on its own task, so that waiting for an echo reply
  // never holds up the unsolicited messages or anyone's replies.
  auto reg = ctx.OnDone([this] {
    { std::lock_guard lock(hb_mu_); }
    hb_cv_.notify_all();
  });
  while (!ctx.Done()) {
    {
      std::unique_lock lock(hb_mu_);
      auto due = last_activity_ + options_.heartbeat_interval;
      if (!hb_cv_.wait_until(lock, due, [&] { return ctx.Done() || last_activity_ + options_.heartbeat_interval != due; })) {
        // Timed out: nothing arrived for a whole interval.
      } else {
        continue;
      }
    }
    if (ctx.Done()) return;
    // sendHeartbeat swallows its errors, so a missed echo reply does not end the loop.
    sendHeartbeat(ctx);
    std::lock_guard lock(hb_mu_);
    last_activity_ = Clock::now();
  }
}

void Controller::newMessageStream(const context::Context& ctx) {
  int fd;
  try {
    fd = establishConnection(ctx, options_.dial_attempts, options_.dial_delay);
  } catch (const errors::Error& e) {
    throw errors::Wrap(ovserr::ErrConnectionToSocketFailed(), e);
  }
  // nextBundleID pre-increments, so bundle IDs restart at 1 on each new connection.
  bundleID_.store(0);
  auto s = std::make_shared<MessageStream>(this, fd, Log(ctx));
  {
    std::lock_guard lock(stream_mu_);
    stream_ = s;
  }
  // A failing reader or writer ends the connection: the state says so
  // before the waiting requests are answered with the cause.
  eg_->Go([this, s, ctx] {
    try {
      s->handleOutbound(ctx);
    } catch (const errors::Error& e) {
      setState(StateClosed);
      s->Shutdown(e);
      throw;
    }
    s->Shutdown(errors::New("connection closed"));
  });
  eg_->Go([this, s, ctx] {
    try {
      s->handleInbound(ctx);
    } catch (const errors::Error& e) {
      s->logger().Debug("Reader ended", {log::Err(e)});
      setState(StateClosed);
      s->Shutdown(e);
      throw;
    }
    s->Shutdown(errors::New("connection closed"));
  });
}

// Each attempt uses a fresh socket. With zero attempts the final error is thrown at once.
int Controller::establishConnection(const context::Context& ctx, int attempts, Duration delay) {
  std::string last_error;
  for (int i = 0; i < attempts; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw errors::Errorf("socket: {}", std::strerror(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy below includes the terminating NUL, so the path must be strictly shorter than
    // sun_path.
    if (socket_.size() >= sizeof(addr.sun_path)) {
      ::close(fd);
      throw errors::Errorf("socket path too long: {}", socket_);
    }
    std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      return fd;
    }
    last_error = fmt::format("dial unix {}: connect: {}", socket_, std::strerror(errno));
    ::close(fd);
    // The delay also follows the last failed attempt. A true return means the context ended during
    // the wait.
    if (ctx.WaitFor(delay)) throw errors::Errorf("context canceled, failed to connect: {}", last_error);
  }
  throw errors::Errorf("failed to connect after {} attempts", attempts);
}

// Moves the state through Hello, HelloSent and then Ready. The first inbound message must be a
// HELLO of exactly version_; no lower version is accepted.
void Controller::performHandshake(const context::Context& ctx) {
  setState(StateHello);
  auto hello = quarnel::common::NewHello(version_);
  sendMessage(ctx, *hello);
  setState(StateHelloSent);
  MessagePtr message;
  auto st = stream()->inbound().Pop(ctx, Clock::now() + options_.hello_timeout, message);
  if (st != QueueStatus::kOk) {
    if (auto err = ctx.Err()) throw *err;
    throw errors::Wrap(ovserr::ErrConnectionToSocketFailed(), ovserr::ErrReceiveMessageTimeout());
  }
  auto* peer = dynamic_cast<quarnel::common::Hello*>(message.get());
  if (peer == nullptr) {
    throw errors::Errorf("{}: expected {}, got {}", ovserr::ErrUnexpectedType(), "Hello", TypeName(message.get()));
  }
  if (peer->Header.Version != version_) {
    throw errors::Errorf("{}: expected 0x{:x}, got 0x{:x}", ovserr::ErrVersionNegotiationFailed(), version_,
                         peer->Header.Version);
  }
  setState(StateReady);
}

void Controller::sendMessage(const context::Context& ctx, Message& message) {
  auto s = stream();
  if (!s) throw ovserr::ErrConnectionToSocketFailed();
  // The 1 s base is stretched by adaptiveTimeout according to the operation hint the context
  // carries.
  s->Send(ctx, message, adaptiveTimeout(ctx, std::chrono::seconds(1), operationHint(ctx)));
}

void Controller::sendHeartbeat(const context::Context& ctx) {
  auto request = of::NewEchoRequest();
  auto logger = Log(ctx).WithGroup("heartbeat").With({{"xid", request->Xid}});
  logger.Debug("Sending heartbeat");
  try {
    // transact waits for the echo reply. A failure is only logged, because a broken connection is
    // reported by the reader or the writer.
    transact(ctx, *request);
  } catch (const errors::Error& e) {
    logger.Debug("Failed to send heartbeat", {log::Err(e)});
    return;
  }
  logger.Debug("Heartbeat sent");
}

MessagePtr Controller::processMessage(const context::Context& ctx, const MessagePtr& message) {
  if (!message) return nullptr;
  if (auto* verr = dynamic_cast<of::VendorError*>(message.get())) {
    auto err = ParseOpenFlowVendorError(verr->Error->Type, verr->Error->Code, verr->ExperimenterID);
    Log(ctx).Debug("Received OpenFlow1.5 vendor error message", {log::Err(err)});
    throw err;
  }
  if (auto* emsg = dynamic_cast<of::ErrorMsg*>(message.get())) {
    // Type 0xffff is OpenFlow's experimenter error type, decoded as a vendor error with
    // experimenter ID 0.
    auto err = emsg->Type == 0xffff ? ParseOpenFlowVendorError(emsg->Type, emsg->Code, 0)
                                    : ParseOpenFlowError(emsg->Type, emsg->Code);
    Log(ctx).Debug("Received OpenFlow1.5 error message", {log::Err(err)});
    throw err;
  }
  if (auto* hello = dynamic_cast<quarnel::common::Hello*>(message.get())) {
    if (hello->Header.Version != version_) {
      throw errors::Errorf("{}: expected 0x{:x}, got 0x{:x}", ovserr::ErrVersionNegotiationFailed(), version_,
                           hello->Header.Version);
    }
    // A HELLO after the handshake only re-checks the version and marks the connection ready.
    setState(StateReady);
    return nullptr;
  }
  if (auto* header = dynamic_cast<quarnel::common::Header*>(message.get())) {
    // Echo requests of another version, and every other message type, get no reply.
    if (header->Type == of::kTypeEchoRequest && header->Version == of::kVersion) {
      // The reply gives the request's data back, as the standard asks.
      auto reply = std::make_shared<of::Echo>();
      reply->Version = of::kVersion;
      reply->Type = of::kTypeEchoReply;
      reply->Length = 8;
      // The reply keeps the request's xid so the switch can match it.
      reply->Xid = header->Xid;
      if (auto* echo = dynamic_cast<of::Echo*>(header)) reply->Data = echo->Data;
      return reply;
    }
  }
  return nullptr;
}

bool Controller::HandOver() {
  // Holding mu_ keeps a hand-over from interleaving with Release.
  std::lock_guard lock(mu_);
  return waitQueue_.WakeOne();
}

std::optional<errors::Error> Controller::Release(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  // ErrControllerBusy here signals a hand-over, not a failure: the connection stays open for the
  // woken waiter.
  if (waitQueue_.WakeOne()) return ovserr::ErrControllerBusy();
  return close(ctx);
}

// Logged writes its line on every return path, the early ones included. Tasks are cancelled and
// awaited before the stream closes. If Close fails, its error is returned and stream_ stays set.
std::optional<errors::Error> Controller::close(const context::Context& ctx) {
  struct Logged {
    const context::Context& ctx;
    ~Logged() { Log(ctx).Debug("Connection closed"); }
  } logged{ctx};
  if (release_) release_();
  if (eg_) eg_->Wait();
  auto s = stream();
  if (!s) return std::nullopt;
  try {
    s->Close();
  } catch (const errors::Error& e) {
    return e;
  }
  std::lock_guard lock(stream_mu_);
  stream_.reset();
  return std::nullopt;
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
