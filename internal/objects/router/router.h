// The generic factories and finders of the router kinds (VirtualRouter, BGP,
// Static; New also makes the bare Entry). Nothing is cached: Get, List and
// the finders scan the configuration tree each time.
//
//   auto vr = router::New<router::VirtualRouter>(ctx, {router::WithDatalinkNetwork(net)});
//   vr->Create(ctx, false);
//   auto found = router::GetByDatalinkID<router::VirtualRouter>(ctx, net->NetworkID());
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "internal/objects/objects.h"
#include "internal/objects/router/router_entry_bgp.h"
#include "internal/objects/router/router_entry_static.h"
#include "internal/objects/router/router_entry_virtual_router.h"
#include "internal/objects/router/router_options.h"
#include "internal/objects/router/router_types.h"

namespace corvane::objects::router {

// A fresh object (random UUID, empty tables) with the options applied in
// order; reads no file.
template <typename T>
std::shared_ptr<T> New(const context::Context&, const std::vector<Option>& options) {
  auto obj = std::make_shared<T>();
  for (const auto& opt : options) opt(*obj);
  return obj;
}

// As New, then the kind's read-back; nothing when that fails.
template <typename T>
std::shared_ptr<T> Get(const context::Context& ctx, const std::vector<Option>& options) {
  if constexpr (std::is_same_v<T, Entry>) {
    return nullptr;
  } else {
    auto obj = New<T>(ctx, options);
    try {
      obj->Get(ctx);
    } catch (const errors::Error&) {
      return nullptr;
    }
    return obj;
  }
}

// On a replay: whether the object of kind T with `entry`'s ID already stands
// in the tree. Unlike Get, only "not found" means absent; any other failure
// of the read-back is thrown.
template <typename T>
bool FoundOnReplay(const context::Context& ctx, const T& entry) {
  auto found = New<T>(ctx, {WithSettings(entry.GetSettings()), WithID(entry.RouterID())});
  try {
    found->Get(ctx);
    return true;
  } catch (const errors::Error& e) {
    if (!errors::Is(e, objects::ErrObjectNotFound())) throw;
  }
  return false;
}

std::vector<std::shared_ptr<VirtualRouter>> listVirtualRouter(const context::Context& ctx, const Settings& settings);

// Every virtual router (or BGP instance) of the tree; empty for the others.
template <typename T>
std::vector<std::shared_ptr<T>> List(const context::Context& ctx, const Settings& settings = {}) {
  if constexpr (std::is_same_v<T, VirtualRouter>) {
    return listVirtualRouter(ctx, settings);
  } else if constexpr (std::is_same_v<T, BGP>) {
    return listBGP(ctx, settings);
  } else {
    return {};
  }
}

// Get by ID, or the error "router not found" (matching ErrObjectNotFound).
[[noreturn]] void throwRouterNotFound();
template <typename T>
std::shared_ptr<T> GetByID(const context::Context& ctx, const uuid::UUID& id, const Settings& settings = {}) {
  auto obj = Get<T>(ctx, {WithSettings(settings), WithID(id)});
  if (!obj) throwRouterNotFound();
  return obj;
}

// The ID of the router file in the datalink network's directory.
std::optional<uuid::UUID> routerOfDatalink(const Settings& settings, const uuid::UUID& datalink);

// The object of kind T that the router file of the datalink network's
// directory names, or nothing.
template <typename T>
std::shared_ptr<T> GetByDatalinkID(const context::Context& ctx, const uuid::UUID& datalink,
                                   const Settings& settings = {}) {
  auto id = routerOfDatalink(settings, datalink);
  if (!id) return nullptr;
  return Get<T>(ctx, {WithSettings(settings), WithID(*id)});
}

}  // namespace corvane::objects::router
