// The use-case registry and runner.
//
// Every operation runs as a use case built for one request: Run finds the
// constructor registered under the use case's Type, asks the recovery gate,
// gives the new use case its own logger, applies the options and returns
// what the use case's Run returns (its failure is thrown, unchanged).
//
// Start-up wiring: Init() registers the package and "invalid"; then each
// area calls Register for its own names (explicit calls, made before the
// engine starts); a second registration of a type stops the process.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/objects/objects.h"
#include "internal/objects/type.h"
#include "internal/usecase/types.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"

namespace corvane::usecase {

using objects::UseCase;
using Message = google::protobuf::Message;
using Option = objects::Option<UseCase>;
using Constructor = objects::Product<UseCase>;

// ---- error values shared by the use cases of every area ----
const errors::Error& ErrRequestNotProvided();   // "request not provided" (invalid argument)
const errors::Error& ErrRequestNotValidated();  // "request has not been validated" (invalid argument)
const errors::Error& ErrRequestNotResolved();   // "request has not been resolved" (internal)
const errors::Error& ErrDuplicate();            // "already exists" (already exists)
inline const errors::Error& ErrUseCaseAlreadyExists() { return ErrDuplicate(); }
const errors::Error& ErrRecoveryInProgress();   // "recovery in progress" (unavailable)
const errors::Error& ErrRecoveryBlocked();      // "recovery is blocked" (unavailable)
const errors::Error& ErrValidationFailed();     // "request has not pass validation" (invalid argument)
const errors::Error& ErrCreateFloating();       // "failed to create floating address"
const errors::Error& ErrDeleteFloating();       // "failed to delete floating address"
const errors::Error& ErrCreateMasquerade();     // "failed to create masquerade"
const errors::Error& ErrDeleteMasquerade();     // "failed to delete masquerade"
const errors::Error& ErrCreateLoadBalance();    // "failed to create load balance"
const errors::Error& ErrDeleteLoadBalance();    // "failed to delete load balance"
const errors::Error& ErrUpdateLoadBalance();    // "failed to update load balance"
const errors::Error& ErrCreateDumper();         // "failed to create dumper"
const errors::Error& ErrDeleteDumper();         // "failed to delete dumper"
const errors::Error& ErrGetDumper();            // "failed to get dumper"
const errors::Error& ErrMergeDumper();          // "failed to merge dumper"
const errors::Error& ErrGetMerge();             // "failed to get merge"

// ---- optional hooks; an option calls its hook only on use cases that have it ----
class HasSet {  // takes the request value (WithValue)
 public:
  virtual ~HasSet() = default;
  virtual void Set(std::any value) = 0;
};
class HasLoad {  // takes a raw request payload (WithPayload)
 public:
  virtual ~HasLoad() = default;
  virtual void Load(std::vector<uint8_t> payload) = 0;
};
class HasSkipSave {  // stores no recovery point for this run (WithoutSave)
 public:
  virtual ~HasSkipSave() = default;
  virtual void SkipSave() = 0;
};
class HasEnableRecovery {  // the run replays the journal (WithRecoverable)
 public:
  virtual ~HasEnableRecovery() = default;
  virtual void EnableRecovery() = 0;
};
class HasRegisterRecovery {  // called once at registration; throwing stops start-up
 public:
  virtual ~HasRegisterRecovery() = default;
  virtual void RegisterRecovery() = 0;
};

Option WithValue(std::any value);
Option WithPayload(std::vector<uint8_t> payload);
Option WithoutSave();
Option WithRecoverable();

// ---- the recovery gate ----
class Gate {
 public:
  virtual ~Gate() = default;
  // Admits the run (returning a leave function to call once it has ended,
  // or an empty one) or throws the refusal.
  virtual std::function<void()> Enter(const context::Context& ctx, const objects::Type& type) = 0;
  // A context whose runs the gate admits without counting them.
  virtual context::Context NewContext(const context::Context& ctx) = 0;
};
// Installs the gate (the recovery package does, at start-up); null removes it.
void SetRecoveryGate(std::shared_ptr<Gate> gate);
std::shared_ptr<Gate> RecoveryGate();

// ---- registry and runner ----

// Registers the package marker and "invalid". Called once at start-up,
// before any area registers its use cases.
void Init();

// Enters `ctor` under `type`, registers the type (giving it its ID), then
// builds one use case with a background context and calls RegisterRecovery
// when it has the hook. A second registration of the type, or a failing
// RegisterRecovery, stops the process.
void Register(const objects::Type& type, Constructor ctor);
// Whether a constructor is registered under the type.
bool IsRegistered(const objects::Type& type);

// Runs the use case registered under `type`. Throws the unknown-use-case
// error ("usecase: unknown use-case `<name>`", no frames) for a type without
// a constructor, the gate's refusal, or the use case's own failure.
std::shared_ptr<Message> Run(const context::Context& ctx, const objects::Type& type,
                             std::vector<Option> options = {});

// The parent of use-case loggers when the run's context carries none.
void SetLogger(log::Logger logger);
// The logger for one run: the context's logger (else the parent) with the
// group "use-case" holding "id" (a new UUID) and "type"; the disabled logger
// when there is neither.
log::Logger NewLogger(const context::Context& ctx, const objects::Type& type);

// A constructor that makes a T and applies the options in order.
template <typename T>
Constructor Make() {
  return [](const context::Context&, const std::vector<Option>& options) -> std::shared_ptr<UseCase> {
    auto uc = std::make_shared<T>();
    for (const auto& opt : options) {
      if (opt) opt(*uc);
    }
    return uc;
  };
}

}  // namespace corvane::usecase
