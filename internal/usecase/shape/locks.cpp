#include "internal/usecase/shape/locks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>

#include "fmt/format.h"

namespace corvane::usecase::shape {

namespace {

constexpr const char* kHeldValue = "usecase.shape.held-keys";

std::map<std::string, KeyResolver, std::less<>>& Resolvers() {
  static std::map<std::string, KeyResolver, std::less<>> table;  // written at start-up only
  return table;
}

}  // namespace

class KeyTable {
 public:
  static KeyTable& Get() {
    static KeyTable* table = new KeyTable();  // lives to process exit
    return *table;
  }

  void Take(const context::Context& ctx, const std::vector<std::string>& keys, HeldKeys& held) {
    std::unique_lock lock(mu_);
    for (const auto& key : keys) {
      while (taken_.count(key) != 0) {
        ctx.ThrowIfDone();
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
      taken_.insert(key);
      held.keys_.push_back(key);
    }
  }

  void Release(const std::vector<std::string>& keys) {
    {
      std::lock_guard lock(mu_);
      for (const auto& key : keys) taken_.erase(key);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;  // guards taken_
  std::condition_variable cv_;
  std::set<std::string> taken_;
};

HeldKeys::~HeldKeys() {
  if (!keys_.empty()) KeyTable::Get().Release(keys_);
}

void SetKeyResolver(std::string_view name, KeyResolver resolver) {
  Resolvers()[std::string(name)] = std::move(resolver);
}

context::Context MarkRun(const context::Context& ctx) {
  if (Nested(ctx)) return ctx;
  // A mark, not the keys: a context kept alive past the run (by a task it
  // started) must not keep the keys taken.
  return context::WithValue(ctx, kHeldValue, true);
}

bool Nested(const context::Context& ctx) { return ctx.Value(kHeldValue) != nullptr; }

void Take(const context::Context& ctx, std::vector<std::string> keys, HeldKeys& held) {
  // One order for every run: two runs never wait for each other's second key.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  KeyTable::Get().Take(ctx, keys, held);
}

std::string ResolveKey(const context::Context& ctx, std::string_view name, const std::string& subject) {
  if (subject.empty()) return std::string(name);
  auto it = Resolvers().find(name);
  if (it != Resolvers().end() && it->second) return it->second(ctx, subject);
  return fmt::format("{}:{}", name, subject);
}

}  // namespace corvane::usecase::shape
