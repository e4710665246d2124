// The static routes of a virtual router: one BIRD static protocol in the
// "-static.conf" file of the datalink network's directory, read back from
// that file, and BIRD's own view of them (GetRoute).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/bird/static/static.h"
#include "internal/objects/router/router_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::router {

class VirtualRouter;

struct Route {
  net::IPNet Prefix;
  std::vector<net::IP> NextHop;
};

using StaticRoute = adapter::bird::static_::StaticRoute;

class Static : public Entry {
 public:
  std::string Type() const override { return "static"; }
  void Create(const context::Context& ctx, bool recovery) override;
  void Delete(const context::Context& ctx, bool force) override;
  void DeleteNetwork(const net::IPNet& net, const uuid::UUID& id) override;
  std::vector<net::IPNet> GetNetwork(const uuid::UUID& id) const override;
  void Get(const context::Context& ctx);
  // BIRD's static routes of the router's table (of one prefix when given),
  // those of preference below 499: the BGP announcements' blackholes
  // (preference 500) are not the user's routes.
  std::vector<std::shared_ptr<StaticRoute>> GetRoute(const context::Context& ctx,
                                                     const std::optional<net::IPNet>& prefix) const;

  uint32_t VrfId() const;
  // A next hop outside the datalink network's subnet (or any, when its
  // routed interface has no address).
  bool IsRecursiveRoute(const net::IP& addr) const;
  std::string Render() const;
  void WriteConfig(TreeChange& change) const;
  uuid::UUID VirtualRouterID() const { return virtual_router_id_; }

  // The route table, keyed by the prefix's text.
  std::map<std::string, Route>& Routes() { return routes_; }
  const std::map<std::string, Route>& Routes() const { return routes_; }
  void AddRoute(const net::IPNet& prefix, std::vector<net::IP> next_hops);
  // One change of a few routes: under the configuration lock the file is
  // read again, `put` adds or replaces its routes and `remove` drops its
  // prefixes, the file is written (removed when no route is left) and BIRD
  // reloads; a refusal puts the file back. Routes that other requests wrote
  // since this object was read stay, and the object ends up holding what
  // the file holds.
  void ChangeRoutes(const context::Context& ctx, const std::vector<Route>& put, const std::vector<net::IPNet>& remove);

  std::shared_ptr<VirtualRouter> GetVirtualRouter() const;
  // Owned: the caller's binding (WithVirtualRouter). The router's own
  // read-back binds without owning, since the router holds this instance.
  void SetVirtualRouter(std::shared_ptr<VirtualRouter> vr) { owned_vr_ = std::move(vr); }
  void BindVirtualRouter(std::weak_ptr<VirtualRouter> vr) { bound_vr_ = std::move(vr); }

 private:
  std::string file() const;
  std::shared_ptr<VirtualRouter> needRouter() const;

  std::shared_ptr<VirtualRouter> owned_vr_;
  std::weak_ptr<VirtualRouter> bound_vr_;
  std::map<std::string, Route> routes_;
  uuid::UUID virtual_router_id_;
};

// router.RouteStatic of one route BIRD reports.
std::shared_ptr<google::protobuf::Message> Proto(const StaticRoute& route);

}  // namespace corvane::objects::router
