/*
 * Sends OpenFlow requests over the controller's message stream and waits for their replies, sizing
 * each wait with adaptiveTimeout. adaptiveTimeout combines a per-context operation hint, the age
 * of lastSeen_ and the context's deadline. Transact sends the message and then a barrier, and
 * waits only for the barrier's reply. It then drains the replies queued for the message, joining
 * the first processing error with any receive error. SendMultipartMessage gathers bodies across
 * replies until one clears the "more" flag. Error subscribers are added and removed under
 * errorSubsMu_, and broadcastError calls them under that same lock.
 */
#include <algorithm>
#include <limits>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace ovserr = ::corvane::adapter::ovs::errors;
namespace of = ::corvane::quarnel::openflow15;
using context::Clock;
using namespace std::chrono_literals;

namespace {

// Private to this package: nothing else can set or read the hint.
const std::string& operationHintKey() {
  // A function-local static, so the key is built once and every caller gets the same string; the
  // hint is stored under it as an int64_t.
  static const std::string key = "corvane/vswitchd/controller.operationHint";
  return key;
}

// One second, the base that every call in this file passes to adaptiveTimeout.
constexpr auto kBase = std::chrono::nanoseconds(1s);

// Throws a connection error when there is no stream, so every caller below can use the returned
// pointer without checking it.
std::shared_ptr<MessageStream> ReadyStream(const Controller& c) {
  auto s = c.stream();
  if (!s) throw ovserr::ErrConnectionToSocketFailed();
  return s;
}

}  // namespace

// A hint of 0 or less leaves the context unchanged, and operationHint then reads it as 1.
context::Context withOperationHint(const context::Context& ctx, int64_t hint) {
  if (hint <= 0) return ctx;
  return context::WithValue(ctx, operationHintKey(), hint);
}

// A missing or non-positive hint reads as 1, which adds nothing in adaptiveTimeout.
int64_t operationHint(const context::Context& ctx) {
  auto v = ctx.ValueAs<int64_t>(operationHintKey());
  if (!v || *v <= 0) return 1;
  return *v;
}

// The timeout is base plus (hint - 1) x 100 ms, doubled while lastSeen_ is under 60 s old, and cut
// back to the plain base when it is older. The result is capped at 30 s, then shortened to the
// context's remaining time. Example: base 1 s and hint 6 give 1.5 s; seen 10 s ago, that becomes 3
// s; with a deadline 2 s away, 2 s is returned.
Controller::Duration Controller::adaptiveTimeout(const context::Context& ctx, Duration base, int64_t hint) const {
  if (hint <= 0) hint = 1;
  Duration extra{0};
  // (hint - 1) x 100 ms, and no extra at all when that overflows.
  constexpr int64_t kStep = std::chrono::nanoseconds(100ms).count();
  // Dividing the maximum by the step, instead of multiplying first, keeps a huge hint from
  // overflowing; such a hint simply gets no extra time.
  if (hint - 1 <= std::numeric_limits<int64_t>::max() / kStep) extra = Duration((hint - 1) * kStep);
  Duration t = base + extra;
  int64_t last = lastSeen_.load();
  if (last != 0) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // now is taken in nanoseconds since the system clock's epoch, so lastSeen_ is compared on that
    // same scale; a lastSeen_ of 0 means never seen and skips this branch.
    if (Duration(now - last) < 60s) {
      t = 2 * t;
    } else {
      // Older than 60 s: the hint's extra time is dropped too, not just the doubling.
      t = base;
    }
  }
  if (t > 30s) t = 30s;
  if (auto deadline = ctx.Deadline()) {
    auto remaining = std::chrono::duration_cast<Duration>(*deadline - Clock::now());
    // A deadline already past leaves remaining at 0 or below and is ignored here; the send or
    // receive then sees the context's own error.
    if (remaining > Duration(0) && remaining < t) t = remaining;
  }
  // Last fallback, so a non-positive result is never returned in place of base.
  if (t <= Duration(0)) t = base;
  return t;
}

// The transaction is registered before sending so its reply has a place to land. If the send
// throws, the registration is removed and the error rethrown. On success, the caller takes over
// the returned transaction.
TransactionPtr Controller::barrier(const context::Context& ctx) {
  auto s = ReadyStream(*this);
  auto request = of::NewBarrierRequest();
  auto tx = s->newTransaction(*request);
  try {
    s->Send(ctx, *request, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
  } catch (...) {
    s->removeTransaction(tx->xid);
    throw;
  }
  return tx;
}

void Controller::Transact(const context::Context& ctx, const MessagePtr& message) {
  if (!message) throw errors::New("transact: no message");
  IsReady(ctx);
  // The child context is cancelled by the guard when Transact returns or throws, so nothing
  // started under it outlives the call.
  auto [op, cancel] = context::WithCancel(ctx);
  context::CancelGuard guard(cancel);
  barrierTransact(op, *message);
}

void Controller::barrierTransact(const context::Context& ctx, Message& message) {
  auto s = ReadyStream(*this);
  // Registration holds the message's transaction for this scope, and it is created before the send
  // so that early replies are routed to it.
  Registration msg{*s, s->newTransaction(message)};
  s->Send(ctx, message, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
  // The barrier goes out after the message, so its reply marks the point by which every reply to
  // the message has arrived.
  Registration bar{*s, barrier(ctx)};

  auto t = adaptiveTimeout(ctx, kBase, operationHint(ctx));
  std::optional<errors::Error> first;
  // The switch answers in order and the reader routes in order, so every
  // reply to the message is queued before the barrier's reply arrives.
  auto examine = [&] {
    MessagePtr reply;
    // Drains without blocking; only the first processing error is kept, and later ones are
    // dropped.
    while (msg.tx->inbound.TryPop(reply)) {
      try {
        processMessage(ctx, reply);
      } catch (const errors::Error& e) {
        if (!first) first = e;
      }
    }
  };
  std::optional<errors::Error> ended;
  try {
    // A receive failure is stored instead of thrown, so that replies already queued for the
    // message are still processed.
    s->Receive(ctx, *bar.tx, t);
  } catch (const errors::Error& e) {
    ended = e;
  }
  examine();
  if (!ended) {
    if (first) throw *first;
    return;
  }
  // When the context itself ended, its error replaces the receive error.
  if (auto err = ctx.Err()) ended = *err;
  // Both failures are reported together, joined with ";".
  if (first) throw ::corvane::errors::Join({*first, *ended}, ";");
  throw *ended;
}

void Controller::transact(const context::Context& ctx, Message& message) {
  auto s = ReadyStream(*this);
  Registration reg{*s, s->newTransaction(message)};
  s->Send(ctx, message, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
  // Waits for exactly one reply and gives it a fresh timeout.
  auto reply = s->Receive(ctx, *reg.tx, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
  processMessage(ctx, reply);
}

std::vector<MessagePtr> Controller::SendMultipartMessage(const context::Context& ctx,
                                                         const std::shared_ptr<of::MultipartRequest>& request) {
  if (!request) throw errors::New("multipart: no request");
  IsReady(ctx);
  auto s = ReadyStream(*this);
  Registration reg{*s, s->newTransaction(*request)};
  s->Send(ctx, *request, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
  std::vector<MessagePtr> bodies;
  while (true) {
    // Each reply gets its own timeout, so a long multipart answer is not limited by one total
    // wait.
    auto reply = s->Receive(ctx, *reg.tx, adaptiveTimeout(ctx, kBase, operationHint(ctx)));
    // An error reply ends the exchange as a thrown, decoded error; any bodies gathered so far are
    // discarded.
    if (auto* verr = dynamic_cast<of::VendorError*>(reply.get())) {
      throw ParseOpenFlowVendorError(verr->Error->Type, verr->Error->Code, verr->ExperimenterID);
    }
    if (auto* emsg = dynamic_cast<of::ErrorMsg*>(reply.get())) throw ParseOpenFlowError(emsg->Type, emsg->Code);
    auto* part = dynamic_cast<of::MultipartReply*>(reply.get());
    if (part == nullptr) {
      throw errors::Errorf("received MultipartReply with {}: {}", ovserr::ErrUnexpectedType(), TypeName(reply.get()));
    }
    for (auto& body : part->Body) bodies.push_back(std::move(body));
    // Bodies accumulate across replies; the loop ends at the first reply without kMultipartMore.
    if ((part->Flags & of::kMultipartMore) == 0) return bodies;
  }
}

// Returns nothing for a null message, a non-error message, or an error with no data. Otherwise it
// pairs the decoded error with Parse of the data's unread bytes.
std::optional<ofError> Controller::extractError(const MessagePtr& message) const {
  if (!message) return std::nullopt;
  std::optional<errors::Error> decoded;
  const quarnel::util::Buffer* data = nullptr;
  if (auto* verr = dynamic_cast<of::VendorError*>(message.get())) {
    if (!verr->Error || verr->Error->Data.Size() == 0) return std::nullopt;
    data = &verr->Error->Data;
    decoded = ParseOpenFlowVendorError(verr->Error->Type, verr->Error->Code, verr->ExperimenterID);
  } else if (auto* emsg = dynamic_cast<of::ErrorMsg*>(message.get())) {
    if (emsg->Data.Size() == 0) return std::nullopt;
    data = &emsg->Data;
    decoded = ParseOpenFlowError(emsg->Type, emsg->Code);
  } else {
    return std::nullopt;
  }
  auto payload = Parse(data->Unread());
  return ofError{*decoded, payload};
}

std::pair<uint64_t, std::function<void()>> Controller::subscribeErrors(errorHandler handler) {
  // A null handler gets id 0 and an unsubscribe that does nothing.
  if (!handler) return {0, [] {}};
  // Ids start at 1 and only increase, so a removed id is never reused.
  uint64_t id = ++nextSubID_;
  {
    std::lock_guard lock(errorSubsMu_);
    errorSubs_[id] = std::move(handler);
  }
  // The returned function erases the handler under the same lock; it captures this, so it must not
  // be called after the controller is gone.
  return {id, [this, id] {
            std::lock_guard lock(errorSubsMu_);
            errorSubs_.erase(id);
          }};
}

void Controller::broadcastError(const std::optional<ofError>& e) {
  if (!e) return;
  // Handlers run one by one with errorSubsMu_ held, so the set of subscribers cannot change during
  // a broadcast.
  std::lock_guard lock(errorSubsMu_);
  for (auto& [id, handler] : errorSubs_) {
    if (handler) handler(*e);
  }
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
