// "recovery-restore": reloads the journal and replays every stored request
// in dependency order, then re-applies the committed firewall rule sets.
#pragma once

#include "internal/adapter/recovery/graph.h"
#include "internal/usecase/entry.h"

namespace corvane::usecase::recovery {

class Restore : public Entry, public HasRegisterRecovery {
 public:
  std::shared_ptr<Message> Run(const context::Context& ctx) override;
  std::string Type() const override { return "recovery-restore"; }
  // Fills the replay order rules.
  void RegisterRecovery() override;

 private:
  void replay(const context::Context& ctx);
};
std::shared_ptr<UseCase> NewRestore(const context::Context& ctx, const std::vector<Option>& options);

// The replay order rules, added to `graph` (start-up).
void AddReplayRules(adapter::recovery::Graph& graph);

}  // namespace corvane::usecase::recovery
