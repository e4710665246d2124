#include "pkg/quillon/internal/bridge/bridge.h"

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

}  // namespace

void Update(const std::vector<uuid::UUID>& collectors, const uuid::UUID& bridge) {
  std::unique_lock lock(mu);
  Table()[bridge] = collectors;
}

void Delete(const uuid::UUID& bridge) {
  std::unique_lock lock(mu);
  Table().erase(bridge);
}

std::vector<uuid::UUID> Get(const uuid::UUID& bridge) {
  std::shared_lock lock(mu);
  auto it = Table().find(bridge);
  if (it == Table().end()) return {};
  return it->second;
}

}  // namespace corvane::quillon::internal::bridge
