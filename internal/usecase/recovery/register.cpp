/*
 * Start-up wiring of the recovery use cases: registers "flush" with a switch-backed flush source,
 * creates the gate, keeps it for DefaultGate and passes it to SetRecoveryGate, then registers
 * "recovery-restore" and one journal point per journalled request type.
 */
#include "internal/usecase/recovery/register.h"

#include "internal/usecase/recovery/flush.h"
#include "internal/usecase/recovery/flush_ovsdb.h"
#include "internal/usecase/recovery/gate.h"
#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/recovery/restore.h"

namespace corvane::usecase::recovery {

namespace {
std::shared_ptr<Gate>& Installed() {
  // Holds null until Register runs, so DefaultGate returns null before then.
  static std::shared_ptr<Gate> gate;  // set once at start-up
  return gate;
}
}  // namespace

std::shared_ptr<Gate> DefaultGate() { return Installed(); }

void Register() {
  usecase::Register(types::Flush(), NewFlush);
  SetFlushSource(std::make_shared<SwitchFlushSource>());
  Installed() = std::make_shared<Gate>();
  SetRecoveryGate(Installed());
  usecase::Register(types::RecoveryRestore(), NewRestore);
  RegisterJournalledRequests();
}

}  // namespace corvane::usecase::recovery
