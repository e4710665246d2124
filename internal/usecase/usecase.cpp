/*
 * Holds the process-wide use-case registry and runs use cases from it. Register fills a table of
 * constructors, keyed by Type address, at start-up. Run looks the type up, passes the recovery
 * gate, derives a per-run logger and context, then builds the use case with the caller's options
 * and returns its Run result. The gate and the parent logger are process-wide slots that every Run
 * reads: the gate through an atomic shared_ptr, the logger under a mutex.
 */
#include "internal/usecase/usecase.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "internal/usecase/entry.h"
#include "pkg/uuid/uuid.h"

namespace corvane::usecase {

// Each sentinel is a function-local static, so every call returns the same Error object, built
// once on first use.
#define CORVANE_SENTINEL(fn, text)                    \
  const errors::Error& fn() {                         \
    static const errors::Error e = errors::New(text); \
    return e;                                         \
  }
CORVANE_SENTINEL(ErrRequestNotProvided, "request not provided")
CORVANE_SENTINEL(ErrRequestNotValidated, "request has not been validated")
CORVANE_SENTINEL(ErrRequestNotResolved, "request has not been resolved")
CORVANE_SENTINEL(ErrDuplicate, "already exists")
CORVANE_SENTINEL(ErrRecoveryInProgress, "recovery in progress")
CORVANE_SENTINEL(ErrRecoveryBlocked, "recovery is blocked")
CORVANE_SENTINEL(ErrValidationFailed, "request has not pass validation")
CORVANE_SENTINEL(ErrCreateFloating, "failed to create floating address")
CORVANE_SENTINEL(ErrDeleteFloating, "failed to delete floating address")
CORVANE_SENTINEL(ErrCreateMasquerade, "failed to create masquerade")
CORVANE_SENTINEL(ErrDeleteMasquerade, "failed to delete masquerade")
CORVANE_SENTINEL(ErrCreateLoadBalance, "failed to create load balance")
CORVANE_SENTINEL(ErrDeleteLoadBalance, "failed to delete load balance")
CORVANE_SENTINEL(ErrUpdateLoadBalance, "failed to update load balance")
CORVANE_SENTINEL(ErrCreateDumper, "failed to create dumper")
CORVANE_SENTINEL(ErrDeleteDumper, "failed to delete dumper")
CORVANE_SENTINEL(ErrGetDumper, "failed to get dumper")
CORVANE_SENTINEL(ErrMergeDumper, "failed to merge dumper")
CORVANE_SENTINEL(ErrGetMerge, "failed to get merge")
#undef CORVANE_SENTINEL

Option WithValue(std::any value) {
  return [value = std::move(value)](UseCase& uc) {
    // The dynamic_cast turns the option into a no-op on use cases without the hook, so one option
    // list can be given to any use case.
    if (auto* h = dynamic_cast<HasSet*>(&uc)) h->Set(value);
  };
}

Option WithPayload(std::vector<uint8_t> payload) {
  return [payload = std::move(payload)](UseCase& uc) {
    if (auto* h = dynamic_cast<HasLoad*>(&uc)) h->Load(payload);
  };
}

Option WithoutSave() {
  return [](UseCase& uc) {
    if (auto* h = dynamic_cast<HasSkipSave*>(&uc)) h->SkipSave();
  };
}

Option WithRecoverable() {
  return [](UseCase& uc) {
    if (auto* h = dynamic_cast<HasEnableRecovery*>(&uc)) h->EnableRecovery();
  };
}

namespace {

// Written only during start-up (Register), read without a lock afterwards.
std::unordered_map<const objects::Type*, Constructor>& Constructors() {
  // Keyed by the Type's address, not its name, so lookups depend on there being exactly one Type
  // object per name.
  static std::unordered_map<const objects::Type*, Constructor> table;
  return table;
}

std::atomic<std::shared_ptr<Gate>>& GateSlot() {
  static std::atomic<std::shared_ptr<Gate>> gate;
  return gate;
}

// Guards the parent logger, and each derivation from it.
std::mutex& LoggerMutex() {
  static std::mutex mu;
  return mu;
}
std::optional<log::Logger>& ParentLogger() {
  static std::optional<log::Logger> parent;
  return parent;
}

// Calls the gate's leave function however the run ends.
class LeaveGuard {
 public:
  explicit LeaveGuard(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~LeaveGuard() {
    if (fn_) fn_();
  }
  LeaveGuard(const LeaveGuard&) = delete;
  LeaveGuard& operator=(const LeaveGuard&) = delete;

 private:
  std::function<void()> fn_;
};

}  // namespace

void SetRecoveryGate(std::shared_ptr<Gate> gate) { GateSlot().store(std::move(gate)); }
std::shared_ptr<Gate> RecoveryGate() { return GateSlot().load(); }

void Init() {
  objects::RegisterPackage(types::Marker());
  Register(types::Invalid(), NewInvalid);
}

void Register(const objects::Type& type, Constructor ctor) {
  auto& table = Constructors();
  // Checked before emplace, because emplace alone would silently keep the first constructor.
  if (table.count(&type) > 0) {
    objects::Fatal(errors::Errorf("usecase: Register called twice for use-case {:?}", type.GetName()));
  }
  table.emplace(&type, ctor);
  objects::RegisterType(type);
  try {
    // The probe is built with no options only to reach the recovery hook, and it is discarded
    // afterwards; any exception from the constructor or the hook stops the process.
    std::shared_ptr<UseCase> probe = ctor(context::Context::Background(), {});
    if (auto* r = dynamic_cast<HasRegisterRecovery*>(probe.get())) r->RegisterRecovery();
  } catch (...) {
    objects::Fatal(errors::FromException(std::current_exception()));
  }
}

bool IsRegistered(const objects::Type& type) { return Constructors().count(&type) > 0; }

void SetLogger(log::Logger logger) {
  std::lock_guard lock(LoggerMutex());
  ParentLogger() = std::move(logger);
}

log::Logger NewLogger(const context::Context& ctx, const objects::Type& type) {
  std::lock_guard lock(LoggerMutex());
  std::optional<log::Logger> start = log::FromContext(ctx);
  // The context's logger wins and the parent is only the fallback; a parent set to log::Disabled
  // is still engaged, so the run still derives a grouped logger from it.
  if (!start) start = ParentLogger();
  if (!start) return log::Disabled();
  return start->WithGroup("use-case").With({{"id", uuid::UUID::New().String()}, {"type", type.GetName()}});
}

std::shared_ptr<Message> Run(const context::Context& ctx, const objects::Type& type, std::vector<Option> options) {
  const auto& table = Constructors();
  auto it = table.find(&type);
  // The look-up comes before the gate, so an unknown type never enters the gate and no logger is
  // derived for it.
  if (it == table.end()) {
    // Plain: the caller learns which name it asked for, nothing more.
    throw errors::Error(fmt::format("usecase: unknown use-case `{}`", type.GetName()));
  }
  std::function<void()> leave;
  // If Enter throws, no guard exists yet, so there is nothing to leave and no use case is built;
  // an empty leave function makes the guard do nothing.
  if (auto gate = RecoveryGate()) leave = gate->Enter(ctx, type);
  // Declared before uc, the guard is destroyed after it, so leave runs once the use case has
  // returned or thrown and been released.
  LeaveGuard guard(std::move(leave));

  log::Logger logger = NewLogger(ctx, type);
  context::Context run_ctx = log::NewContext(ctx, logger);
  // Options are applied inside the constructor, so they see run_ctx, but the logger is set only
  // after all of them have run.
  std::shared_ptr<UseCase> uc = it->second(run_ctx, options);
  uc->SetLogger(logger);
  return uc->Run(run_ctx);
}

}  // namespace corvane::usecase
