/*
 * Keeps a virtual router's static routes as one BIRD static protocol in a file, reads them back
 * from that file, and asks BIRD for the static routes it holds. The in-memory table routes_ is
 * keyed by prefix text. AddRoute, DeleteNetwork and ChangeRoutes edit the table, Render turns it
 * into protocol text, and WriteConfig stages that text in a TreeChange, which Create, Delete and
 * ChangeRoutes commit. The virtual router may be owned or weakly bound. It supplies the VRF index,
 * the datalink directory for the file path, and the subnet that decides between "via" and
 * "recursive". Get rebuilds the table from the file found by ID, and Proto turns BIRD's route
 * reports into API messages.
 */
#include "internal/objects/router/router_entry_static.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/objects/objects.h"
#include "internal/objects/router/router.h"
#include "router/route.pb.h"

namespace corvane::objects::router {

namespace st = adapter::bird::static_;

// The owned router wins over the bound one. A bound router that no longer exists yields null, so
// every caller must handle a null result.
std::shared_ptr<VirtualRouter> Static::GetVirtualRouter() const {
  if (owned_vr_) return owned_vr_;
  return bound_vr_.lock();
}

// Used where the file path needs the router's datalink ID. It throws before anything is staged in
// a change.
std::shared_ptr<VirtualRouter> Static::needRouter() const {
  auto vr = GetVirtualRouter();
  if (!vr) throw errors::New("static routes have no virtual router");
  return vr;
}

// Returns 0 without a router, so Render still produces "Static0" and "vrf0" text instead of
// failing.
uint32_t Static::VrfId() const {
  auto vr = GetVirtualRouter();
  return vr ? vr->VrfId() : 0;
}

bool Static::IsRecursiveRoute(const net::IP& addr) const {
  auto vr = GetVirtualRouter();
  if (!vr || !vr->DatalinkNetwork()) return true;
  auto svi = vr->DatalinkNetwork()->SVI();
  if (!svi) return true;
  auto address = svi->GetAddress();
  return !address || !address->Contains(addr);
}

// Assigning by key replaces any route stored under the same prefix text, so the last call for a
// prefix wins.
void Static::AddRoute(const net::IPNet& prefix, std::vector<net::IP> next_hops) {
  routes_[prefix.String()] = Route{prefix, std::move(next_hops)};
}

// The UUID is ignored, so any caller can remove any prefix. Erasing an absent prefix does nothing.
void Static::DeleteNetwork(const net::IPNet& net, const uuid::UUID&) { routes_.erase(net.String()); }

// Also ignores the UUID and returns every stored prefix, in key order.
std::vector<net::IPNet> Static::GetNetwork(const uuid::UUID&) const {
  std::vector<net::IPNet> out;
  for (const auto& [key, r] : routes_) out.push_back(r.Prefix);
  return out;
}

std::string Static::Render() const {
  const uint32_t n = VrfId();
  std::string out = fmt::format(
      "\n"
      "protocol static Static{0} {{\n"
      "\tvrf \"vrf{0}\";\n"
      "\tipv4 {{\n"
      "\t\ttable Table{0};\n"
      "\t}};\n",
      n);
  // std::map keeps the keys in byte order, the order the file wants.
  for (const auto& [key, r] : routes_) {
    // A route without next hops stays in the table but is not written to the file.
    if (r.NextHop.empty()) continue;
    if (r.NextHop.size() == 1) {
      const auto& h = r.NextHop.front();
      out += fmt::format("\troute {} {} {};\n", key, IsRecursiveRoute(h) ? "recursive" : "via", h.String());
      continue;
    }
    // With several hops, each "via" gets its own line and no recursive check is made. Only the
    // last hop line ends with ";".
    out += fmt::format("\troute {}\n", key);
    for (size_t i = 0; i < r.NextHop.size(); ++i) {
      out += fmt::format("\t\tvia {}{}\n", r.NextHop[i].String(), i + 1 == r.NextHop.size() ? ";" : "");
    }
  }
  out += "}\n";
  return out;
}

// The path is built from the settings, the router's datalink UUID, this entry's ID and the static
// suffix. It throws when there is no router.
std::string Static::file() const {
  return ObjectFile(settings_, needRouter()->DatalinkID(), attrs_.ID, kStaticSuffix);
}

// The text reflects routes_ at the moment this is called.
void Static::WriteConfig(TreeChange& change) const { change.Write(file(), Render()); }

// The recovery flag is ignored; there is no replay check, unlike VirtualRouter::Create.
void Static::Create(const context::Context& ctx, bool) {
  // A refusal puts back the routes of earlier requests, not nothing.
  commitCreate(ctx, [this](TreeChange& change) { WriteConfig(change); });
}

void Static::Delete(const context::Context& ctx, bool force) {
  // The last route gone takes the file with it; otherwise the rest is written.
  commitDelete(
      ctx,
      [this](TreeChange& change) {
        // The check runs inside the commit, so it sees routes_ after any earlier DeleteNetwork
        // calls.
        if (routes_.empty()) {
          change.Remove(file(), false);
        } else {
          WriteConfig(change);
        }
      },
      force);
}

namespace {

// The routes of a static file by prefix text; none when it cannot be read.
std::map<std::string, Route> readRoutes(const std::string& path) {
  // Starts empty, so a missing or unreadable file yields an empty table.
  std::map<std::string, Route> out;
  if (auto config = st::GetStaticRouteConfig(path)) {
    for (const auto& [key, r] : *config) {
      // Only each next hop's address is kept; any other next-hop data in the file is dropped.
      Route route{r->Prefix, {}};
      for (const auto& h : r->NextHop) route.NextHop.push_back(h.Address);
      out[key] = std::move(route);
    }
  }
  return out;
}

}  // namespace

void Static::ChangeRoutes(const context::Context& ctx, const std::vector<Route>& put,
                          const std::vector<net::IPNet>& remove) {
  commitUpdate(ctx, [&](TreeChange& change) {
    const std::string path = file();
    // The table is rebuilt from the file inside the commit, so whatever routes_ held before is
    // discarded.
    std::map<std::string, Route> stored = readRoutes(path);
    // put is applied before remove, so a prefix that appears in both ends up removed.
    for (const auto& r : put) stored[r.Prefix.String()] = r;
    for (const auto& prefix : remove) stored.erase(prefix.String());
    // routes_ is replaced before writing so that WriteConfig renders the merged table.
    routes_ = std::move(stored);
    if (routes_.empty()) {
      change.Remove(path, true);
    } else {
      WriteConfig(change);
    }
  });
}

void Static::Get(const context::Context&) {
  log().Debug("Getting router");
  auto found = FindInTree(settings_.base_directory, kStaticSuffix, attrs_.ID);
  // The next line dereferences found, so failGet must leave the method.
  if (!found) failGet(objects::ErrObjectNotFound());
  const auto& [dir, entry] = *found;
  routes_ = readRoutes(dir.path + "/" + entry.name);
  // Reset to nil first, so a directory without a router file gives nil rather than the ID from an
  // earlier Get.
  virtual_router_id_ = uuid::UUID();
  if (const TreeEntry* vr = dir.Find(kRouterSuffix)) virtual_router_id_ = *vr->id;
}

std::vector<std::shared_ptr<StaticRoute>> Static::GetRoute(const context::Context& ctx,
                                                           const std::optional<net::IPNet>& prefix) const {
  log().Debug("Getting router");
  std::vector<std::shared_ptr<StaticRoute>> routes;
  try {
    // Queries table "Table<N>", where N is VrfId(), narrowed to one prefix when one is given.
    routes = st::ShowRoute(ctx, Bird(), fmt::format("Table{}", VrfId()), prefix);
  } catch (const errors::Error& e) {
    // BIRD's "Network not found" means an empty answer. Any other error goes to failGet.
    if (e.Message() == "Network not found") return {};
    failGet(e);
  }
  std::vector<std::shared_ptr<StaticRoute>> out;
  for (auto& r : routes) {
    // Distances of 499 and above are dropped.
    if (r->Distance < 499) out.push_back(std::move(r));
  }
  return out;
}

std::shared_ptr<google::protobuf::Message> Proto(const StaticRoute& route) {
  auto msg = std::make_shared<::route::RouteStatic>();
  msg->set_distance(route.Distance);
  msg->set_prefix(route.Prefix.String());
  // Converts to whole seconds since the epoch: a Date of 1700000000 s gives 1700000000.
  msg->set_timestamp(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(route.Date.time_since_epoch()).count()));
  msg->set_best(route.Best);
  for (const auto& h : route.NextHop) {
    auto* nh = msg->add_next_hop();
    // An empty address is sent as the text "<nil>" rather than as an empty string.
    nh->set_address(h.Address.empty() ? "<nil>" : h.Address.String());
    nh->set_interface(h.Interface);
  }
  msg->set_recursive(route.Recursive);
  msg->set_host_entry(route.Hostentry.empty() ? "<nil>" : route.Hostentry.String());
  return msg;
}

}  // namespace corvane::objects::router
