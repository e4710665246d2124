#include "pkg/quillon/internal/bridge/bridge.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace corvane::quillon::internal::bridge {
namespace {

std::shared_mutex mu;  // guards table
std::unordered_map<uuid::UUID, std::vector<uuid::UUID>>& Table() {
  static auto* t = new std::unordered_map<uuid::UUID, std::vector<uuid::UUID>>();
  return *t;
}

// Raised (under mu) by every change of the table.
std::atomic<uint64_t> version{0};

}  // namespace

void Update(const std::vector<uuid::UUID>& collectors, const uuid::UUID& bridge) {
  std::unique_lock lock(mu);
  Table()[bridge] = collectors;
  version.fetch_add(1, std::memory_order_release);
}

void Delete(const uuid::UUID& bridge) {
  std::unique_lock lock(mu);
  Table().erase(bridge);
  version.fetch_add(1, std::memory_order_release);
}

const std::vector<uuid::UUID>& Get(const uuid::UUID& bridge) {
  // The router asks for every record: each task keeps the lists it read
  // until the table changes.
  thread_local uint64_t seen = ~uint64_t{0};
  thread_local std::unordered_map<uuid::UUID, std::vector<uuid::UUID>> cache;
  uint64_t now = version.load(std::memory_order_acquire);
  if (now != seen) {
    cache.clear();
    seen = now;
  }
  if (auto it = cache.find(bridge); it != cache.end()) return it->second;
  std::vector<uuid::UUID> list;
  {
    std::shared_lock lock(mu);
    if (auto it = Table().find(bridge); it != Table().end()) list = it->second;
  }
  return cache.emplace(bridge, std::move(list)).first->second;
}

}  // namespace corvane::quillon::internal::bridge
