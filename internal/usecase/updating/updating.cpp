/*
 * Implements the "update-engine" use case. Run asks the scheduler given through Set to update,
 * usually passed as WithValue in NewEngine's options. It throws all of the returned errors as one
 * error joined by "; ", and it never returns a message.
 */
#include "internal/usecase/updating/updating.h"

#include <mutex>

namespace corvane::usecase::updating {

std::shared_ptr<Message> Engine::Run(const context::Context& ctx) {
  // Without a scheduler there is nothing to update.
  if (!scheduler_) return nullptr;
  auto errs = scheduler_->Update(ctx);
  if (!errs.empty()) throw errors::Join(errs, "; ");
  return nullptr;
}

std::string Engine::Type() const { return types::UpdateEngine().GetName(); }

void Engine::Set(std::any value) {
  if (auto* s = std::any_cast<std::shared_ptr<common::parallel::Scheduler>>(&value)) scheduler_ = *s;
}

std::shared_ptr<objects::UseCase> NewEngine(const context::Context&, const std::vector<Option>& options) {
  auto uc = std::make_shared<Engine>();
  for (const auto& opt : options) {
    if (opt) opt(*uc);
  }
  return uc;
}

void Register() {
  static std::once_flag once;
  // call_once makes repeated Register calls harmless, since a second usecase::Register of the same
  // type stops the process.
  std::call_once(once, [] { usecase::Register(types::UpdateEngine(), NewEngine); });
}

}  // namespace corvane::usecase::updating
