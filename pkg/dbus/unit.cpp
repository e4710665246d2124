/*
 * Runs systemd unit jobs and reads unit properties through a ConnectionPooler. Each call takes a
 * connection, and a Returner gives it back when its scope ends, also on throw. An action picks the
 * connector method by ActionType, sends the job with mode "replace" and waits on a ResultChannel
 * for the result word, which must be "done". The public functions use the pool from
 * ConnectionPool(), and the WithPool forms take one as an argument. ServiceManager wraps these for
 * one unit behind a mutex.
 */
#include "pkg/dbus/unit.h"

namespace corvane::dbus {

namespace {
using namespace std::chrono_literals;
constexpr auto kActionTimeout = 60s;

// Returns the connection to the pooler on destruction, also during unwinding; skips when conn is
// null.
struct Returner {
  std::shared_ptr<ConnectionPooler> pooler;
  std::shared_ptr<SystemdConnector> conn;
  ~Returner() {
    if (conn) pooler->ReturnConnection(conn);
  }
};
}  // namespace

std::string String(ActionType a) {
  switch (a) {
    case ActionType::kStart: return "start";
    case ActionType::kStop: return "stop";
    case ActionType::kReload: return "reload";
    case ActionType::kRestart: return "restart";
  }
  // Reached for values outside the four enumerators, e.g. static_cast<ActionType>(4) gives
  // "unknown".
  return "unknown";
}

const errors::Error& ErrPoolNotInitialized() {
  static const errors::Error e = errors::New("connection pool is not initialized");
  return e;
}
const errors::Error& ErrEmptyMainPID() {
  static const errors::Error e = errors::New("empty MainPID");
  return e;
}
const errors::Error& ErrInvalidMainPIDType() {
  static const errors::Error e = errors::New("invalid MainPID type");
  return e;
}

// Example: Names holding ["a.service", "b.service"] yields "a.service b.service"; a missing key or
// any other variant type yields "".
std::string getProperty(const Properties& props, const std::string& name) {
  auto it = props.find(name);
  if (it == props.end()) return "";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (const auto* l = std::get_if<std::vector<std::string>>(&it->second)) {
    std::string out;
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out += ' ';
      out += (*l)[i];
    }
    return out;
  }
  return "";
}

using ActionFunc = uint32_t (SystemdConnector::*)(const context::Context&, const std::string&, const std::string&,
                                                  std::shared_ptr<ResultChannel>);

static ActionFunc selectActionFunc(ActionType a) {
  switch (a) {
    case ActionType::kStart: return &SystemdConnector::StartUnitContext;
    case ActionType::kStop: return &SystemdConnector::StopUnitContext;
    case ActionType::kReload: return &SystemdConnector::ReloadUnitContext;
    case ActionType::kRestart: return &SystemdConnector::RestartUnitContext;
  }
  return nullptr;
}

void serviceActionWithPool(const context::Context& ctx, const Service& unit, ActionType action,
                           const std::shared_ptr<ConnectionPooler>& pooler) {
  if (!pooler) throw ErrPoolNotInitialized();
  // limited ends at the earlier of the caller's deadline and 60 s; the guard cancels it on every
  // exit path.
  auto [limited, cancel] = context::WithTimeout(ctx, kActionTimeout);
  context::CancelGuard guard(cancel);
  // Checked before selectActionFunc, so its nullptr return is never called through.
  if (static_cast<uint8_t>(action) > 3) throw errors::Errorf("invalid action type: {}", String(action));
  ActionFunc fn = selectActionFunc(action);
  auto result = std::make_shared<ResultChannel>(1);
  const std::string what = String(action);
  try {
    // The Returner lives only inside this try, so the connection goes back once the request is
    // sent, before the wait for the result.
    Returner r{pooler, pooler->GetConnection(limited)};
    ((*r.conn).*fn)(limited, unit.String(), "replace", result);
  } catch (const errors::Error& e) {
    // Both catches keep the cause, e.g. a closed pool gives "sleeper.service stop failed: pool is
    // closed"; other std exceptions are wrapped by their what() text.
    throw errors::Errorf("{} {} failed: {}", unit.String(), what, e);
  } catch (const std::exception& e) {
    throw errors::Errorf("{} {} failed: {}", unit.String(), what, errors::Error(e.what()));
  }
  std::string word;
  // Any outcome other than a value means limited ended; the cause is its error, or Canceled if
  // none is set, e.g. "sleeper.service stop cancelled: context deadline exceeded".
  if (result->Recv(limited, word) != channel::RecvStatus::kValue) {
    errors::Error cause = limited.Err() ? *limited.Err() : context::Canceled();
    throw errors::Errorf("{} {} cancelled: {}", unit.String(), what, cause);
  }
  // This message omits the unit name, e.g. "reload failed with status: failed".
  if (word != "done") throw errors::Errorf("{} failed with status: {}", what, word);
}

void ServiceAction(const context::Context& ctx, const Service& unit, ActionType action) {
  serviceActionWithPool(ctx, unit, action, ConnectionPool());
}

std::shared_ptr<UnitStatus> serviceStatusWithPool(const context::Context& ctx, const Service& unit,
                                                  const std::shared_ptr<ConnectionPooler>& pooler) {
  if (!pooler) throw ErrPoolNotInitialized();
  auto [limited, cancel] = context::WithTimeout(ctx, kActionTimeout);
  context::CancelGuard guard(cancel);
  Returner r{pooler, pooler->GetConnection(limited)};
  Properties props = r.conn->GetUnitPropertiesContext(limited, unit.String());
  // An unknown unit throws the manager's LoadError text as it is, with no unit or action prefix.
  if (getProperty(props, "LoadState") == "not-found") throw errors::New(getProperty(props, "LoadError"));
  // Only these four fields are filled; SubState and the rest stay empty.
  auto st = std::make_shared<unitStatus>();
  st->Name = getProperty(props, "Names");
  st->Description = getProperty(props, "Description");
  st->ActiveState = getProperty(props, "ActiveState");
  st->LoadState = getProperty(props, "LoadState");
  return st;
}

std::shared_ptr<UnitStatus> ServiceStatus(const context::Context& ctx, const Service& unit) {
  return serviceStatusWithPool(ctx, unit, ConnectionPool());
}

bool ServiceActive(const context::Context& ctx, const Service& unit) {
  return ServiceStatus(ctx, unit)->GetActiveState() == "active";
}

// Uses the caller's ctx as given, without the 60 s limit. A MainPID of 0, as for a stopped unit,
// throws ErrEmptyMainPID, and a value that is not a uint32_t throws ErrInvalidMainPIDType.
uint32_t ServiceMainPID(const context::Context& ctx, const Service& unit) {
  auto pooler = ConnectionPool();
  if (!pooler) throw ErrPoolNotInitialized();
  Returner r{pooler, pooler->GetConnection(ctx)};
  Property p = r.conn->GetUnitTypePropertyContext(ctx, unit.String(), "Service", "MainPID");
  if (const auto* v = std::get_if<uint32_t>(&p.value)) {
    if (*v == 0) throw ErrEmptyMainPID();
    return *v;
  }
  throw ErrInvalidMainPIDType();
}

Properties ServiceProperties(const context::Context& ctx, const Service& unit) {
  auto pooler = ConnectionPool();
  if (!pooler) throw ErrPoolNotInitialized();
  auto [limited, cancel] = context::WithTimeout(ctx, kActionTimeout);
  context::CancelGuard guard(cancel);
  Returner r{pooler, pooler->GetConnection(limited)};
  return r.conn->GetUnitPropertiesContext(limited, unit.String());
}

Service ServiceManager::GetService() {
  std::lock_guard lock(mu_);
  return unit_;
}
// The lock is held through the whole action, including the wait for the job result of up to 60 s.
void ServiceManager::Start(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  ServiceAction(ctx, unit_, ActionType::kStart);
}
void ServiceManager::Stop(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  ServiceAction(ctx, unit_, ActionType::kStop);
}
void ServiceManager::Reload(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  ServiceAction(ctx, unit_, ActionType::kReload);
}
void ServiceManager::Restart(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  ServiceAction(ctx, unit_, ActionType::kRestart);
}
// Takes no lock itself: Active and then Reload or Start each lock mu_ on their own, since
// std::mutex is not recursive; another call may run between the two.
void ServiceManager::StartOrReload(const context::Context& ctx) {
  if (Active(ctx)) Reload(ctx);
  else Start(ctx);
}
std::shared_ptr<UnitStatus> ServiceManager::Status(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  return ServiceStatus(ctx, unit_);
}
bool ServiceManager::Active(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  return ServiceActive(ctx, unit_);
}
uint32_t ServiceManager::MainPID(const context::Context& ctx) {
  std::lock_guard lock(mu_);
  return ServiceMainPID(ctx, unit_);
}

std::shared_ptr<ServiceManager> NewServiceManager(Service unit) {
  return std::make_shared<ServiceManager>(std::move(unit));
}

}  // namespace corvane::dbus
