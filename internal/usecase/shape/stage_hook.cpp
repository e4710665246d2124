/*
 * Keeps a process-wide table of test callbacks keyed by (Type address, stage name), behind a
 * mutex. Set and Clear edit it and keep the any flag in step, so RunStageHook skips the lock while
 * the table is empty.
 */
#include "internal/usecase/shape/stage_hook.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace corvane::usecase::shape {

namespace {

struct Hooks {
  std::mutex mu;  // guards table
  std::map<std::pair<const objects::Type*, std::string>, StageHook, std::less<>> table;
  std::atomic<bool> any{false};
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks();  // lives to process exit
  return *hooks;
}

}  // namespace

void SetStageHook(const objects::Type& type, std::string_view stage, StageHook hook) {
  auto& h = TheHooks();
  std::lock_guard lock(h.mu);
  auto key = std::make_pair(&type, std::string(stage));
  if (hook) {
    h.table[key] = std::move(hook);
  } else {
    h.table.erase(key);
  }
  h.any = !h.table.empty();
}

void ClearStageHooks() {
  auto& h = TheHooks();
  std::lock_guard lock(h.mu);
  h.table.clear();
  h.any = false;
}

void RunStageHook(const context::Context& ctx, const objects::Type& type, std::string_view stage) {
  auto& h = TheHooks();
  // Fast path: with no hooks set, a stage returns here without taking the mutex.
  if (!h.any) return;
  StageHook hook;
  {
    std::lock_guard lock(h.mu);
    auto it = h.table.find(std::make_pair(&type, std::string(stage)));
    if (it == h.table.end()) return;
    // A copy is taken so the call outlives a concurrent removal of this hook.
    hook = it->second;
  }
  hook(ctx);  // outside the lock: a hook may block or set other hooks
}

}  // namespace corvane::usecase::shape
