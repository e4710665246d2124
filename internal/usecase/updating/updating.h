// The use case "update-engine": lets every entity of the engine's root
// scheduler re-check itself (a SIGHUP reload ends here).
#pragma once

#include <memory>

#include "internal/common/parallel/scheduler.h"
#include "internal/usecase/entry.h"

namespace corvane::usecase::updating {

class Engine : public Entry, public HasSet {
 public:
  std::shared_ptr<Message> Run(const context::Context& ctx) override;
  std::string Type() const override;
  // A Scheduler becomes the one to update; any other value is ignored.
  void Set(std::any value) override;

 private:
  std::shared_ptr<common::parallel::Scheduler> scheduler_;
};

std::shared_ptr<objects::UseCase> NewEngine(const context::Context& ctx, const std::vector<Option>& options);
// Registers "update-engine" (start-up, once).
void Register();

}  // namespace corvane::usecase::updating
