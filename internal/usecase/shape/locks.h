// The keys that serialise use cases touching one thing.
//
// A description row names its keys: host-wide ones taken as they are ("vrf",
// "vni" for the allocations) and keyed ones (such as "network") that the
// use case gives a subject to (LockSubject of its hooks), which the key's
// resolver maps to the final key. The networks area maps a network to the
// external network it hangs off, so everything on one uplink's trunk
// serialises. Another area registers its own keyed names (an interface id).
//
// A run takes its keys in sorted order after Validate and before Resolve
// and holds them until it has ended, its rollbacks included. A run nested
// in one that holds keys (its context says so) takes none: its caller's
// keys already cover it, and taking them again would wait for itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"

namespace corvane::usecase::shape {

// Maps a keyed name's subject to the key taken; may read the system.
using KeyResolver = std::function<std::string(const context::Context& ctx, const std::string& subject)>;
// Start-up only. Without a resolver a keyed name's key is "<name>:<subject>".
void SetKeyResolver(std::string_view name, KeyResolver resolver);

// The keys one run holds, released when it is dropped.
class HeldKeys {
 public:
  HeldKeys() = default;
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  const std::vector<std::string>& Keys() const { return keys_; }

 private:
  friend class KeyTable;
  std::vector<std::string> keys_;
};

// The context of a run that takes keys (or whose keys are its caller's):
// runs nested in it see the mark and take none. `ctx` itself when already
// marked.
context::Context MarkRun(const context::Context& ctx);
// Whether `ctx` is a nested run's (its caller holds the keys).
bool Nested(const context::Context& ctx);

// Takes `keys` (sorted, duplicates once) into `held`; waits while another
// run holds one of them, until `ctx` ends (its error is thrown).
void Take(const context::Context& ctx, std::vector<std::string> keys, HeldKeys& held);

// The final key of a row's key name and a subject ("" for host-wide names).
std::string ResolveKey(const context::Context& ctx, std::string_view name, const std::string& subject);

}  // namespace corvane::usecase::shape
