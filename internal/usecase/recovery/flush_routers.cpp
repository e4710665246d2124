/*
 * Lists the virtual routers from their configuration and turns each one into a FlushRouter holding
 * its id, its BGP object's id, and its static-route object's id with every route prefix. A router
 * without BGP or static routes keeps those fields empty.
 */
#include "internal/usecase/recovery/flush_routers.h"

#include "internal/objects/router/router.h"
#include "internal/objects/router/router_entry_bgp.h"
#include "internal/objects/router/router_entry_static.h"
#include "internal/objects/router/router_entry_virtual_router.h"

namespace corvane::usecase::recovery {

std::vector<FlushRouter> ResolveRouters(const context::Context& ctx, const objects::router::Settings& settings) {
  namespace router = objects::router;
  std::vector<FlushRouter> out;
  for (const auto& vr : router::List<router::VirtualRouter>(ctx, settings)) {
    FlushRouter r;
    r.id = vr->RouterID().String();
    if (auto bgp = vr->GetBgp()) r.bgpID = bgp->RouterID().String();
    if (auto routes = vr->GetStatic()) {
      r.staticID = routes->RouterID().String();
      // Prefixes follow the iteration order of Routes(); the map key is not used.
      for (const auto& [text, route] : routes->Routes()) r.staticPrefixes.push_back(route.Prefix.String());
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvane::usecase::recovery
