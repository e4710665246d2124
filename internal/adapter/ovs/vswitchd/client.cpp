#include "internal/adapter/ovs/vswitchd/client.h"

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"

namespace corvane::adapter::ovs::vswitchd {

namespace ovserr = ovs::errors;

Client::Client(std::shared_ptr<const std::string> run_directory) : runningDirectory_(std::move(run_directory)) {}

Client::Client(std::optional<std::string> run_directory)
    : runningDirectory_(run_directory ? std::make_shared<const std::string>(std::move(*run_directory)) : nullptr) {}

log::Logger Client::Log(const context::Context& ctx) const {
  auto logger = log::FromContext(ctx);
  if (!logger) return log::Default();
  return logger->WithGroup("module").With({{"type", "vswitchd"}});
}

std::pair<context::Context, log::Logger> Client::WithLogger(const context::Context& ctx, const Switch& sw) const {
  auto logger = Log(ctx).WithGroup("switch").With({{"name", sw.Name()}});
  return {log::NewContext(ctx, logger), logger};
}

std::string Client::socketPath(const std::string& bridge) const {
  return fmt::format("{}/{}.mgmt", runningDirectory_ ? *runningDirectory_ : std::string(kDefaultRunDirectory), bridge);
}

std::shared_ptr<controller::Controller> Client::newController(const context::Context& ctx,
                                                              const ovsdb::models::Bridge& bridge) {
  // OpenFlow 1.5 whatever the bridge row lists; dialling and the handshake
  // run in the controller's own tasks.
  return controller::Controller::NewController(ctx, 6, socketPath(bridge.GetName()));
}

namespace {

// A context with the logger of ctx that is never cancelled: a hand-over or
// close must finish even for a caller that gave up.
context::Context uncancelled(const context::Context& ctx) {
  auto logger = log::FromContext(ctx);
  auto bg = context::Context::Background();
  return logger ? log::NewContext(bg, *logger) : bg;
}

[[noreturn]] void throwJoined(const errors::Error& ctx_err, const std::optional<errors::Error>& release_err) {
  if (!release_err) ctx_err.Raise();
  throw *controller::JoinErrors({ctx_err, release_err});
}

}  // namespace

std::shared_ptr<controller::Controller> Client::getController(const context::Context& ctx,
                                                              const ovsdb::models::Bridge& bridge) {
  std::unique_lock lock(mu_);
  auto it = controllers_.find(bridge.GetName());
  if (it == controllers_.end()) {
    auto ctrl = newController(ctx, bridge);
    controllers_[bridge.GetName()] = ctrl;
    return ctrl;
  }
  auto ctrl = it->second;
  // Queued under mu_, so no release can come between the lookup and the
  // queueing.
  auto waiter = ctrl->EnqueueWaiter();
  lock.unlock();
  if (waiter.Done().Wait(ctx)) {
    if (auto err = ctx.Err()) {
      // Handed the connection as the caller gave up: pass it on.
      throwJoined(*err, releaseController(uncancelled(ctx), bridge));
    }
    return ctrl;
  }
  auto err = ctx.Err().value_or(context::Canceled());
  if (ctrl->RemoveWaiter(waiter)) err.Raise();
  // A hand-over reached us while we gave up: pass it on.
  throwJoined(err, releaseController(uncancelled(ctx), bridge));
}

std::optional<errors::Error> Client::releaseController(const context::Context& ctx,
                                                       const ovsdb::models::Bridge& bridge) {
  std::shared_ptr<controller::Controller> ctrl;
  {
    std::lock_guard lock(mu_);
    auto it = controllers_.find(bridge.GetName());
    if (it == controllers_.end()) return ovserr::ErrControllerNotFound();
    if (it->second->HandOver()) return std::nullopt;  // the woken session holds it now
    ctrl = it->second;
    controllers_.erase(it);
  }
  // Out of the table nobody can queue on it any more, so Release closes it;
  // a slow close no longer holds up the sessions of other bridges.
  auto err = ctrl->Release(ctx);
  if (err && errors::Is(*err, ovserr::ErrControllerBusy())) return std::nullopt;
  return err;
}

size_t Client::connections() const {
  std::lock_guard lock(mu_);
  return controllers_.size();
}

std::unique_ptr<Session> Client::NewSession(const context::Context& ctx, Switch& sw) {
  auto [sctx, logger] = WithLogger(ctx, sw);
  auto ctrl = getController(sctx, sw.Bridge());
  return std::make_unique<Session>(sw, std::move(ctrl), std::move(logger), std::move(sctx), *this);
}

template <typename F>
auto Client::withSession(const context::Context& ctx, Switch& sw, F&& f) {
  auto session = NewSession(ctx, sw);
  struct Closer {
    Session& s;
    ~Closer() {
      try {
        s.Close();
      } catch (const errors::Error&) {
        // the release has logged it; the operation's own result counts
      }
    }
  } closer{*session};
  return f(*session);
}

FlowList Client::DumpFlows(const context::Context& ctx, Switch& sw, const FlowList* templates) {
  return withSession(ctx, sw, [&](Session& s) { return s.DumpFlows(ctx, templates); });
}
std::vector<GroupPtr> Client::DumpGroups(const context::Context& ctx, Switch& sw, uint32_t group_id) {
  return withSession(ctx, sw, [&](Session& s) { return s.DumpGroups(ctx, group_id); });
}
std::vector<quarnel::openflow15::Port> Client::DumpPortsDesc(const context::Context& ctx, Switch& sw) {
  return withSession(ctx, sw, [&](Session& s) { return s.DumpPortsDesc(ctx); });
}
void Client::DumpTables(const context::Context& ctx, Switch& sw) {
  withSession(ctx, sw, [&](Session& s) { s.DumpTables(ctx); });
}
void Client::DumpTableFeatures(const context::Context& ctx, Switch& sw) {
  withSession(ctx, sw, [&](Session& s) { s.DumpTableFeatures(ctx); });
}
void Client::ModTables(const context::Context& ctx, Switch& sw, const std::vector<std::shared_ptr<Table>>& tables) {
  withSession(ctx, sw, [&](Session& s) { s.ModTables(ctx, tables); });
}
void Client::SaveFlows(const context::Context& ctx, Switch& sw, const std::string& path) {
  withSession(ctx, sw, [&](Session& s) { s.SaveFlows(ctx, path); });
}
void Client::SaveFlowsScoped(const context::Context& ctx, Switch& sw, const std::string& path,
                             const FlowPredicate* predicate) {
  withSession(ctx, sw, [&](Session& s) { s.SaveFlowsScoped(ctx, path, predicate); });
}

// ---- session ----

Session::Session(Switch& sw, std::shared_ptr<controller::Controller> ctrl, log::Logger logger,
                 context::Context ctx, Client& client)
    : sw_(&sw), ctrl_(std::move(ctrl)), log_(std::move(logger)), ctx_(std::move(ctx)), client_(&client) {}

Session::~Session() {
  try {
    Close();
  } catch (const errors::Error&) {
    // logged by Close
  }
}

void Session::Close() {
  if (closed_) return;  // the connection was given up once already
  closed_ = true;
  auto err = client_->releaseController(ctx_, sw_->Bridge());
  if (err) {
    log_.Error("failed to release controller", {log::Err(*err)});
    err->Raise();
  }
}

std::shared_ptr<Table> Session::tableFor(uint8_t number, const std::string& name) {
  try {
    return sw_->GetTable(number);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ovserr::ErrTableNotFound())) throw;
  }
  return sw_->NewTable(number, name);
}

}  // namespace corvane::adapter::ovs::vswitchd
