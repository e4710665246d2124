// A test-only hook: a callback the shapes run just before a named stage of
// a use case ("validate", "resolve", "setup", "run", "save",
// "prepare-response", "remove"), so that rollback tests fail a run with a
// real fault (a stopped daemon, a full file system, a cancelled client)
// at a chosen point. A callback that throws fails the stage with its error.
//
// Nothing in the engine sets a hook; without one a stage costs one atomic
// load.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/objects/type.h"
#include "pkg/context/context.h"

namespace corvane::usecase::shape {

using StageHook = std::function<void(const context::Context& ctx)>;

// Sets the hook of (type, stage); a null hook removes it.
void SetStageHook(const objects::Type& type, std::string_view stage, StageHook hook);
// Removes every hook.
void ClearStageHooks();

// Runs the hook of (type, stage), if any. The shapes call it.
void RunStageHook(const context::Context& ctx, const objects::Type& type, std::string_view stage);

// Sets a hook for the scope of one test.
class ScopedStageHook {
 public:
  ScopedStageHook(const objects::Type& type, std::string_view stage, StageHook hook)
      : type_(type), stage_(stage) {
    SetStageHook(type_, stage_, std::move(hook));
  }
  ~ScopedStageHook() { SetStageHook(type_, stage_, nullptr); }
  ScopedStageHook(const ScopedStageHook&) = delete;
  ScopedStageHook& operator=(const ScopedStageHook&) = delete;

 private:
  const objects::Type& type_;
  std::string stage_;
};

}  // namespace corvane::usecase::shape
