/*
 * Implements the tree-scanning helpers behind router.h's List, GetByID and GetByDatalinkID: the
 * not-found error, the list of virtual routers found through their router files, and the lookup of
 * a datalink network's router ID.
 */
#include "internal/objects/router/router.h"

#include "internal/objects/objects.h"

namespace corvane::objects::router {

// Wraps ErrObjectNotFound, so errors::Is still matches the thrown error.
void throwRouterNotFound() { throw errors::Errorf("router {}", objects::ErrObjectNotFound()); }

std::vector<std::shared_ptr<VirtualRouter>> listVirtualRouter(const context::Context& ctx, const Settings& settings) {
  std::vector<std::shared_ptr<VirtualRouter>> out;
  for (const auto& dir : ScanTree(settings.base_directory)) {
    for (const auto& e : dir.entries) {
      // Only entries that have an ID and whose name ends in kRouterSuffix count. Each match is
      // read back, and one that fails to read is left out of the list.
      if (!e.id || e.name.size() < std::string_view(kRouterSuffix).size() ||
          !e.name.ends_with(kRouterSuffix)) {
        continue;
      }
      // The read-back scans the tree again for its ID.
      if (auto vr = Get<VirtualRouter>(ctx, {WithSettings(settings), WithID(*e.id)})) out.push_back(std::move(vr));
    }
  }
  return out;
}

std::optional<uuid::UUID> routerOfDatalink(const Settings& settings, const uuid::UUID& datalink) {
  for (const auto& dir : ScanTree(settings.base_directory)) {
    // The first directory of the datalink decides: if it holds no router file, the result is
    // nothing and later directories are not looked at.
    if (dir.datalink != datalink) continue;
    if (const TreeEntry* e = dir.Find(kRouterSuffix)) return e->id;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::objects::router
