// The process-wide switch client: options, initialisation, publication and
// the read hold of the facade frame.
#include "internal/adapter/ovs/client.h"

#include <cstdio>
#include <cstdlib>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs {

namespace {

// The published client. Read by every facade operation, replaced by
// New/Del/SetClient, each as one atomic step.
std::atomic<std::shared_ptr<Client>>& Published() {
  // A function-local static is built on first use and starts empty, which GetClient reports as
  // ErrClientNotInitialized.
  static std::atomic<std::shared_ptr<Client>> published;
  return published;
}

// How many read holds this thread has (at most one, by the frame rule).
thread_local int tls_holds = 0;

// Adds group "application" and type=ovs to whatever logger it gets; both withLogger and Log go
// through it, so the context's logger and the client's own logger are marked alike.
log::Logger Narrow(const log::Logger& logger) { return logger.WithGroup("application").With({{"type", "ovs"}}); }

}  // namespace

// A null endpoint leaves the field empty, and newOptions then fills in kDefaultDatabaseEndpoint.
Option WithDatabaseEndpoint(std::shared_ptr<const std::string> endpoint) {
  return [endpoint = std::move(endpoint)](Options& o) { o.dbEndpoint = endpoint; };
}
Option WithRunningDirectory(std::shared_ptr<const std::string> dir) {
  return [dir = std::move(dir)](Options& o) { o.runDirectory = dir; };
}
// Unlike the endpoint and run directory, newOptions fills in no default here: a null PID reference
// stays null.
Option WithApplicationPID(application::PIDRef pid) {
  return [pid = std::move(pid)](Options& o) { o.appPID = pid; };
}
Option WithLogger(log::Logger logger) {
  return [logger = std::move(logger)](Options& o) {
    // newOptions sets client before it runs any option, so this throws only when the option is
    // applied to an Options record that belongs to no client.
    if (o.client == nullptr) throw errors::New("options are not assigned to the client");
    // The logger goes onto the client itself, not into Options, and have_logger_ then stops
    // newOptions from installing the default.
    o.client->withLogger(logger);
  };
}
Option WithSnapshotDirectory(std::string dir) {
  return [dir = std::move(dir)](Options& o) { o.snapshotDirectory = dir; };
}
Option WithNetdevDatapathForTests(bool on) {
  return [on](Options& o) { o.netdevDatapathForTests = on; };
}

Client::~Client() = default;

void Client::withLogger(const log::Logger& logger) {
  log_ = Narrow(logger);
  have_logger_ = true;
}

// Options run in list order, so for the same field the last one wins, and defaults touch only what
// they left empty. An option that throws escapes before init, so New publishes nothing.
void Client::newOptions(std::vector<Option> options) {
  options_ = Options{};
  options_.client = this;
  for (auto& option : options) option(options_);
  // Without WithLogger the client logs through log::Default(), narrowed the same way.
  if (!have_logger_) withLogger(log::Default());
  if (!options_.dbEndpoint) options_.dbEndpoint = std::make_shared<const std::string>(kDefaultDatabaseEndpoint);
  if (!options_.runDirectory) options_.runDirectory = std::make_shared<const std::string>(kDefaultRunDirectory);
}

void Client::init(const context::Context& ctx) {
  // The write side keeps any frame from reading db_, vswitchd_ or application_ while they are
  // being set.
  std::unique_lock lock(mu_);
  Log(ctx).Info("Initializing OVS client");
  // A throw from connecting or monitoring leaves the client unpublished, because New calls
  // SetClient only after init returns.
  db_ = ovsdb::Client::NewClient(ctx, *options_.dbEndpoint);
  db_->Monitor(ctx);
  // The OpenFlow side keeps its own copy of the run directory: it is fixed
  // before the first bridge is reached.
  vswitchd_ = std::make_unique<vswitchd::Client>(*options_.runDirectory);
  // The control-socket client gets the shared references themselves, so a PID stored after New
  // changes the socket it uses, as the PID test shows.
  application_ = application::Client::NewClient(options_.runDirectory, options_.appPID);
}

log::Logger Client::Log(const context::Context& ctx) const {
  // A logger carried by the context wins and is narrowed here; otherwise the client's own logger
  // is used, already narrowed in withLogger.
  if (auto logger = log::FromContext(ctx)) return Narrow(*logger);
  return log_;
}

// Frame hands this context to each operation, so code below it finds the narrowed logger with
// log::FromContext.
context::Context Client::NewContext(const context::Context& ctx) const { return log::NewContext(ctx, Log(ctx)); }

void Client::Lock() { mu_.lock_shared(); }
void Client::Unlock() { mu_.unlock_shared(); }

void Client::Close() {
  // Blocks until every ReadHold on this client is released. The client stays published; Del
  // withdraws it after this returns.
  std::unique_lock lock(mu_);
  if (db_) db_->Close();
}

void New(const context::Context& ctx, std::vector<Option> options) {
  // This check only spares a connection when a client is already there. Two concurrent New calls
  // can both pass it; the compare-exchange in SetClient then lets one publish and throws
  // ErrClientAlreadyExists for the other.
  if (Published().load()) throw ovs::errors::ErrClientAlreadyExists();
  // Built with new because the constructor is private and New is a friend; std::make_shared could
  // not reach it.
  std::shared_ptr<Client> client(new Client());
  client->newOptions(std::move(options));
  client->init(ctx);
  SetClient(std::move(client));
}

void Del(const context::Context& ctx) {
  // The local shared_ptr keeps the client alive through Close even if another thread withdraws it
  // meanwhile.
  std::shared_ptr<Client> client = GetClient(ctx);
  client->Close();
  // Between Close and this store, frames can still take the closed client and fail with its
  // connection's error. After the store they get ErrClientNotInitialized.
  SetClient(nullptr);
}

void SetClient(std::shared_ptr<Client> client) {
  if (!client) {
    Published().store(nullptr);
    return;
  }
  std::shared_ptr<Client> none;
  // Compare-exchange from empty: publishing never replaces a client, so a second one needs
  // SetClient(nullptr) or Del first.
  if (!Published().compare_exchange_strong(none, std::move(client))) throw ovs::errors::ErrClientAlreadyExists();
}

bool NetdevDatapathForTests() {
  // No read hold is taken; with nothing published the result is false.
  std::shared_ptr<Client> client = Published().load();
  return client && client->options().netdevDatapathForTests;
}

std::shared_ptr<Client> GetClient(const context::Context&) {
  std::shared_ptr<Client> client = Published().load();
  if (!client) throw ovs::errors::ErrClientNotInitialized();
  return client;
}

// Counts holds taken through ReadHold on this thread, whatever client they are on.
bool InFrame() { return tls_holds > 0; }

ReadHold::ReadHold(Client& client) : client_(client) {
#ifndef NDEBUG
  // Checked before Lock, so the re-entry is reported instead of blocking; release builds skip the
  // check and only count.
  if (tls_holds > 0) {
    std::fputs("corvane: a facade operation was called inside another one's frame; "
               "a second read hold deadlocks behind a waiting Close\n",
               stderr);
    std::abort();
  }
#endif
  client_.Lock();
  ++tls_holds;
}

ReadHold::~ReadHold() {
  --tls_holds;
  client_.Unlock();
}

// ---- control socket ----

std::vector<application::Mac> Client::LookupFDB(const context::Context& ctx, const application::Mac* filter) {
  // These Client methods hand over with no lock of their own, for use inside a frame; the
  // package-level versions below supply the frame.
  return application_->LookupFDB(ctx, filter);
}
void Client::FlushFDB(const context::Context& ctx, const std::string& bridge) { application_->FlushFDB(ctx, bridge); }
void Client::CreateFDBEntry(const context::Context& ctx, const application::FDBEntry* entry) {
  application_->CreateFDBEntry(ctx, entry);
}
void Client::DeleteFDBEntry(const context::Context& ctx, const application::FDBEntryKey* key) {
  application_->DeleteFDBEntry(ctx, key);
}
void Client::AddRoute(const context::Context& ctx, const application::Route* route) {
  application_->AddRoute(ctx, route);
}
void Client::DelRoute(const context::Context& ctx, const application::Route* route) {
  application_->DelRoute(ctx, route);
}
application::Route& Client::LookupRoute(const context::Context& ctx, application::Route* route) {
  return application_->LookupRoute(ctx, route);
}
std::pair<std::vector<application::Route>, std::optional<errors::Error>> Client::ShowRoutes(
    const context::Context& ctx, uint32_t mark) {
  return application_->ShowRoutes(ctx, mark);
}
std::string Client::DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone) {
  return application_->DumpConntrack(ctx, verbose, zone);
}
std::string Client::TraceOpenFlow(const context::Context& ctx, const std::string& bridge, const std::string& flow,
                                  bool generate) {
  return application_->TraceOpenFlow(ctx, bridge, flow, generate);
}

std::vector<application::Mac> LookupFDB(const context::Context& ctx, const application::Mac* filter) {
  return Frame(ctx, [&](Client& c, const context::Context& x) { return c.LookupFDB(x, filter); });
}
void FlushFDB(const context::Context& ctx, const std::string& bridge) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.FlushFDB(x, bridge); });
}
void CreateFDBEntry(const context::Context& ctx, const application::FDBEntry* entry) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.CreateFDBEntry(x, entry); });
}
void DeleteFDBEntry(const context::Context& ctx, const application::FDBEntryKey* key) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.DeleteFDBEntry(x, key); });
}
void AddRoute(const context::Context& ctx, const application::Route* route) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.AddRoute(x, route); });
}
void DelRoute(const context::Context& ctx, const application::Route* route) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.DelRoute(x, route); });
}
application::Route& LookupRoute(const context::Context& ctx, application::Route* route) {
  // The explicit reference return type stops the lambda from returning a copy; Frame's
  // decltype(auto) then passes that reference through to the caller.
  return Frame(ctx, [&](Client& c, const context::Context& x) -> application::Route& { return c.LookupRoute(x, route); });
}
std::pair<std::vector<application::Route>, std::optional<errors::Error>> ShowRoutes(const context::Context& ctx,
                                                                                    uint32_t mark) {
  return Frame(ctx, [&](Client& c, const context::Context& x) { return c.ShowRoutes(x, mark); });
}
// These two pass the caller's context as it is: their replies go to the
// operator unchanged and they log nothing of their own.
std::string DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone) {
  return Frame(ctx, [&](Client& c, const context::Context&) { return c.DumpConntrack(ctx, verbose, zone); });
}
std::string TraceOpenFlow(const context::Context& ctx, const std::string& bridge, const std::string& flow,
                          bool generate) {
  return Frame(ctx, [&](Client& c, const context::Context&) { return c.TraceOpenFlow(ctx, bridge, flow, generate); });
}

}  // namespace corvane::adapter::ovs
