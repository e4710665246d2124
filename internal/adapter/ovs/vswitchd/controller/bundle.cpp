/*
 * Builds OpenFlow bundles and runs them on a controller. A Bundle collects each message inside a
 * BndleAdd wrapper and records its xid; bundleTransact then gives it an id if it has none, opens a
 * BundleStream, sends the wrappers in order and commits. BundleStream subscribes to the
 * controller's error feed when it is built and keeps each error whose payload belongs to its
 * bundle (by bundle id or recorded xid). Callers run open, then sends, then Commit once; Commit
 * sends a barrier, then a commit or a discard, and throws every error joined, while the destructor
 * discards a stream that was opened and never finished.
 */
#include "internal/adapter/ovs/vswitchd/controller/bundle.h"

#include <algorithm>
#include <mutex>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace of = ::corvane::quarnel::openflow15;
using namespace std::chrono_literals;

namespace {

// The header of the kinds whose xid the bundle reads and assigns directly.
quarnel::common::Header* HeaderOf(Message& message) {
  // Only these kinds are read through their Header; any other kind returns null, and the callers
  // fall back to GetMessageXID.
  if (auto* m = dynamic_cast<of::FlowMod*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::GroupMod*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::MeterMod*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::PortMod*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::TableMod*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::PacketOut*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::BundleCtrl*>(&message)) return &m->Header;
  if (auto* m = dynamic_cast<of::BndleAdd*>(&message)) return &m->Header;
  return nullptr;
}

// A zero xid is replaced with a fresh one so that error replies can be matched to this message; a
// null header yields 0, which means "not tracked".
uint32_t ensureHeaderXID(quarnel::common::Header* header) {
  if (header == nullptr) return 0;
  if (header->Xid == 0) header->Xid = NewPackageHeader().Xid;
  return header->Xid;
}

template <typename T>
void Require(const std::shared_ptr<T>& m, const char* what) {
  if (!m) throw errors::Errorf("bundle: no {} message to add", what);
}

}  // namespace

// Empty entries are skipped. With no errors it returns nullopt, with one it returns that error
// unchanged, and with more it builds one error whose message joins theirs with newlines and which
// keeps a clone of each as a cause. For example, {a, nullopt, b} becomes "a\nb" with two causes.
std::optional<errors::Error> JoinErrors(const std::vector<std::optional<errors::Error>>& errs) {
  std::vector<::corvane::errors::ErrorPtr> causes;
  std::optional<errors::Error> only;
  std::string text;
  for (const auto& e : errs) {
    if (!e) continue;
    if (!causes.empty()) text += '\n';
    text += e->Message();
    causes.push_back(e->Clone());
    only = *e;
  }
  if (causes.empty()) return std::nullopt;
  if (causes.size() == 1) return only;
  return errors::Error::Make(std::move(text), std::move(causes), false, 0);
}

// Unlike messageXID, this may assign an xid, so it is used only when a message is added.
uint32_t Bundle::ensureMessageXID(Message& message) {
  if (auto* h = HeaderOf(message)) return ensureHeaderXID(h);
  return GetMessageXID(message);
}

uint32_t Bundle::messageXID(Message& message) {
  if (auto* h = HeaderOf(message)) return h->Xid;
  return GetMessageXID(message);
}

// The wrapper carries the inner message's xid, so an error that names either of them matches
// xids_. An xid of 0 is never recorded. id_ may still be 0 here, because assignID fills it in
// later.
void Bundle::add(const MessagePtr& message) {
  uint32_t xid = ensureMessageXID(*message);
  auto wrapper = of::NewBndleAdd(id_, flags_);
  if (xid != 0) {
    wrapper->Header.Xid = xid;
    xids_.insert(xid);
  }
  wrapper->Message = message;
  messages_.push_back(std::move(wrapper));
}

// Each Add* rejects a null message and returns the bundle so that calls can be chained.
Bundle& Bundle::AddFlow(std::shared_ptr<of::FlowMod> message) {
  Require(message, "flow");
  add(message);
  return *this;
}
Bundle& Bundle::AddGroup(std::shared_ptr<of::GroupMod> message) {
  Require(message, "group");
  add(message);
  return *this;
}
Bundle& Bundle::AddMeter(std::shared_ptr<of::MeterMod> message) {
  Require(message, "meter");
  add(message);
  return *this;
}
Bundle& Bundle::AddPort(std::shared_ptr<of::PortMod> message) {
  Require(message, "port");
  add(message);
  return *this;
}
Bundle& Bundle::AddTable(std::shared_ptr<of::TableMod> message) {
  Require(message, "table");
  add(message);
  return *this;
}
Bundle& Bundle::AddPacketOut(std::shared_ptr<of::PacketOut> message) {
  Require(message, "packet-out");
  add(message);
  return *this;
}

// Control and add messages match on the bundle id; any other message matches only through a
// recorded, nonzero xid.
bool Bundle::ownsMessage(const MessagePtr& message) const {
  if (!message) return false;
  if (auto* c = dynamic_cast<of::BundleCtrl*>(message.get())) return c->BundleId == id_;
  if (auto* a = dynamic_cast<of::BndleAdd*>(message.get())) return a->BundleId == id_;
  uint32_t xid = messageXID(*message);
  return xid != 0 && xids_.count(xid) != 0;
}

std::shared_ptr<of::BundleCtrl> Bundle::newMessage(uint16_t type) const {
  return of::NewBundleCtrl(id_, type, flags_);
}

// Wrappers queued before an id was known are given the id here, so all of them carry the same id
// as the open and commit messages.
void Bundle::assignID(uint32_t id) {
  id_ = id;
  for (auto& m : messages_) m->BundleId = id;
}

// The guard cancels op on return, ending whatever the transaction started under it.
void Controller::BundleTransact(const context::Context& ctx, Bundle& bundle) {
  IsReady(ctx);
  auto [op, cancel] = context::WithCancel(ctx);
  context::CancelGuard guard(cancel);
  bundleTransact(op, bundle);
}

void Controller::bundleTransact(const context::Context& parent, Bundle& bundle) {
  int64_t n = static_cast<int64_t>(bundle.Size());
  // The hint grows with the bundle's size: 5 messages give 7, and an empty bundle gets 3 rather
  // than 2.
  auto ctx = withOperationHint(parent, n >= 1 ? n + 2 : 3);
  if (bundle.ID() == 0) bundle.assignID(nextBundleID());
  BundleStream stream(*this, ctx, bundle.ID(), bundle.Flags());
  stream.open();
  for (const auto& wrapper : bundle.messages()) {
    // Sending stops at the first failure; Commit still runs and discards the bundle or reports the
    // failure, including a failed open.
    if (!stream.send(*wrapper)) break;
  }
  stream.Commit();
}

std::unique_ptr<BundleStream> Controller::OpenBundle(const context::Context& ctx, uint16_t flags,
                                                     std::size_t expected) {
  IsReady(ctx);
  int64_t n = static_cast<int64_t>(expected);
  std::unique_ptr<BundleStream> stream(
      new BundleStream(*this, withOperationHint(ctx, n >= 1 ? n + 2 : 3), nextBundleID(), flags));
  stream->open();
  // If the open failed, opened_ is false, so Commit only rethrows the stored error, and the stream
  // is freed as the exception unwinds.
  if (!stream->opened_) stream->Commit();  // throws why
  return stream;
}

// The error subscription is made before anything is sent, so no error about this bundle is missed.
// The callback reads xids_ and collected_ under mu_ because it runs outside the caller's flow.
BundleStream::BundleStream(Controller& ctrl, const context::Context& ctx, uint32_t id, uint16_t flags)
    : ctrl_(ctrl), ctx_(context::WithCancel(ctx)), id_(id), flags_(flags), hint_(operationHint(ctx)) {
  auto [sub_id, unsubscribe] = ctrl_.subscribeErrors([this](const ofError& e) {
    std::lock_guard lock(mu_);
    if (ownsMessageLocked(e.payload)) collected_.push_back(e.error);
  });
  (void)sub_id;
  unsubscribe_ = std::move(unsubscribe);
}

// Unsubscribing and cancelling the stream's own context happen even when the discard throws.
BundleStream::~BundleStream() {
  try {
    if (opened_ && !finished_) discard();
  } catch (...) {
    // A stream being destroyed has no caller left to tell.
  }
  unsubscribe_();
  ctx_.second();
}

// A failed open is stored in result_ rather than thrown; callers check opened_ or call Commit.
void BundleStream::open() {
  try {
    auto open = of::NewBundleCtrl(id_, of::kBundleOpenRequest, flags_);
    ctrl_.bundleControlTransact(ctx_.first, id_, *open, of::kBundleOpenRequest);
    opened_ = true;
  } catch (const errors::Error& e) {
    result_ = e;
  }
}

bool BundleStream::failed() {
  if (result_) return true;
  std::lock_guard lock(mu_);
  return !collected_.empty();
}

bool BundleStream::ownsMessageLocked(const MessagePtr& message) const {
  if (!message) return false;
  if (auto* c = dynamic_cast<of::BundleCtrl*>(message.get())) return c->BundleId == id_;
  if (auto* a = dynamic_cast<of::BndleAdd*>(message.get())) return a->BundleId == id_;
  uint32_t xid = Bundle::messageXID(*message);
  return xid != 0 && xids_.count(xid) != 0;
}

// The xid is recorded before the send, so an error reply that arrives at once is still counted as
// this bundle's.
bool BundleStream::send(of::BndleAdd& wrapper) {
  if (!opened_ || finished_ || failed()) return false;
  if (wrapper.Header.Xid != 0) {
    std::lock_guard lock(mu_);
    xids_.insert(wrapper.Header.Xid);
  }
  try {
    // A stream may grow past the size it was opened for: the wait for room
    // on the connection grows with what was sent, as a bundle's does with
    // its size.
    auto s = ctrl_.stream();
    if (!s) throw ovs::errors::ErrConnectionToSocketFailed();
    // For example, with hint_ 7 and 10 messages already sent, the send waits with a hint of 13.
    int64_t hint = std::max<int64_t>(hint_, int64_t(sent_) + 3);
    s->Send(ctx_.first, wrapper, ctrl_.adaptiveTimeout(ctx_.first, 1s, hint));
  } catch (const errors::Error& e) {
    result_ = e;
    return false;
  }
  ++sent_;
  return true;
}

bool BundleStream::add(const MessagePtr& message) {
  uint32_t xid = Bundle::ensureMessageXID(*message);
  of::BndleAdd wrapper;
  wrapper.Header = of::NewHeaderOfType(of::kTypeBundleAddMessage);
  wrapper.BundleId = id_;
  wrapper.Flags = flags_;
  if (xid != 0) wrapper.Header.Xid = xid;
  wrapper.Message = message;
  return send(wrapper);
}

bool BundleStream::AddFlow(std::shared_ptr<of::FlowMod> message) {
  Require(message, "flow");
  return add(message);
}
bool BundleStream::AddGroup(std::shared_ptr<of::GroupMod> message) {
  Require(message, "group");
  return add(message);
}
bool BundleStream::AddMeter(std::shared_ptr<of::MeterMod> message) {
  Require(message, "meter");
  return add(message);
}

void BundleStream::Commit() {
  // Only an opened stream refuses a second call; an unopened one rethrows its stored error each
  // time.
  if (finished_ && opened_) throw errors::Errorf("bundle {}: committed or discarded already", id_);
  finished_ = true;
  if (opened_) {
    // The switch's barrier and commit take time with the bundle's size.
    auto ctx = ctx_.first;
    // For example, with hint_ 3 and 4 messages sent, the barrier and commit use a hint of 6.
    if (int64_t(sent_) + 2 > hint_) ctx = withOperationHint(ctx, int64_t(sent_) + 2);
    if (!result_) {
      try {
        ctrl_.bundleBarrierTransact(ctx);
      } catch (const errors::Error& e) {
        result_ = e;
      }
    }
    // An error stored from a send or the barrier, or one collected from the switch, turns the
    // commit into a discard.
    if (!failed()) {
      try {
        auto commit = of::NewBundleCtrl(id_, of::kBundleCommitRequest, flags_);
        ctrl_.bundleControlTransact(ctx, id_, *commit, of::kBundleCommitRequest);
      } catch (const errors::Error& e) {
        result_ = e;
      }
    } else {
      discard();
    }
  }
  // Unsubscribing first freezes collected_. The no-op stands in so that the destructor's second
  // call does nothing.
  unsubscribe_();
  unsubscribe_ = [] {};
  // The stream's own error, if any, comes first, followed by the switch's errors in the order they
  // arrived.
  std::vector<std::optional<errors::Error>> all{result_};
  {
    std::lock_guard lock(mu_);
    if (collected_.empty()) {
      if (result_) throw *result_;
      return;
    }
    all.insert(all.end(), collected_.begin(), collected_.end());
  }
  if (auto err = JoinErrors(all)) throw *err;
}

void BundleStream::discard() {
  finished_ = true;
  // The discard must reach the switch even when the caller's context has
  // ended, or the bundle would stay open there until the connection
  // closes; it gets a bounded context of its own.
  auto [dctx, dcancel] = context::WithTimeout(withOperationHint(ctrl_.logctx_, 3),
                                              ctrl_.adaptiveTimeout(ctrl_.logctx_, 1s, 3));
  context::CancelGuard dguard(dcancel);
  try {
    auto discard = of::NewBundleCtrl(id_, of::kBundleDiscardRequest, flags_);
    ctrl_.bundleControlTransact(dctx, id_, *discard, of::kBundleDiscardRequest);
  } catch (const errors::Error& e) {
    // A failed discard is added to the earlier failure rather than replacing it.
    result_ = JoinErrors({result_, e});
  }
}

void Controller::bundleControlTransact(const context::Context& ctx, uint32_t bundle_id, Message& control,
                                       uint16_t type) {
  auto s = stream();
  if (!s) throw ovs::errors::ErrConnectionToSocketFailed();
  // The transaction is registered before sending, so the reply is routed to reg.tx however fast it
  // comes.
  Registration reg{*s, s->newTransaction(control)};
  s->Send(ctx, control, adaptiveTimeout(ctx, 1s, operationHint(ctx)));
  auto reply = s->Receive(ctx, *reg.tx, adaptiveTimeout(ctx, 1s, operationHint(ctx)));
  if (!reply) throw errors::New("bundle control: nil reply");
  auto* ctrl = dynamic_cast<of::BundleCtrl*>(reply.get());
  if (ctrl == nullptr) {
    // A reply of another kind, such as an error, is handed to processMessage first, which may
    // throw its own error before the generic one below.
    processMessage(ctx, reply);
    throw errors::Errorf("bundle control: unexpected reply message {}", TypeName(reply.get()));
  }
  if (ctrl->BundleId != bundle_id) {
    throw errors::Errorf("bundle control: unexpected bundle id {} (want {})", ctrl->BundleId, bundle_id);
  }
  // The reply's type must be the request's type plus one; an open request of type t expects t+1.
  uint16_t want = static_cast<uint16_t>(type + 1);
  if (ctrl->Type != want) {
    throw errors::Errorf("bundle control: unexpected reply type {} (want {})", ctrl->Type, want);
  }
}

void Controller::bundleBarrierTransact(const context::Context& ctx) {
  auto s = stream();
  if (!s) throw ovs::errors::ErrConnectionToSocketFailed();
  // barrier sends the barrier and returns its transaction; processMessage handles the reply, error
  // or not.
  Registration reg{*s, barrier(ctx)};
  auto reply = s->Receive(ctx, *reg.tx, adaptiveTimeout(ctx, 1s, operationHint(ctx)));
  processMessage(ctx, reply);
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
