// The generic factories of the VRRP kinds (Entry, Datalink) and the
// package's registration.
//
//   auto v = vrrp::New<vrrp::Datalink>(ctx, {vrrp::WithInstanceName("vrrp1001"), ...});
//   v->Create(ctx, /*replace=*/true);
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "internal/objects/type.h"
#include "internal/objects/vrrp/vrrp_entry_datalink.h"
#include "internal/objects/vrrp/vrrp_options.h"

namespace corvane::objects::vrrp {

// A fresh object with the defaults, the options applied in order; its
// rollback hook does nothing.
template <typename T>
std::shared_ptr<T> New(const context::Context&, const std::vector<Option>& options) {
  static_assert(std::is_base_of_v<Entry, T>);
  auto obj = std::make_shared<T>();
  for (const auto& opt : options) opt(*obj);
  return obj;
}

// A Datalink read back by its instance name, or nothing. Its failures later
// roll back (a failed create or delete deletes the instance once).
template <typename T>
std::shared_ptr<T> Get(const context::Context& ctx, const std::vector<Option>& options) {
  if constexpr (!std::is_same_v<T, Datalink>) {
    return nullptr;
  } else {
    auto obj = std::make_shared<Datalink>();
    std::weak_ptr<Datalink> weak = obj;
    obj->SetRollbackHook([weak](const context::Context& c, const errors::Error& e) {
      if (auto self = weak.lock()) self->rollback(c, e);
    });
    for (const auto& opt : options) opt(*obj);
    try {
      obj->Get(ctx);
    } catch (const errors::Error&) {
      return nullptr;
    }
    return obj;
  }
}

const objects::Type& TypeMarker();    // ""
const objects::Type& TypeDatalink();  // "datalink"
// The package "vrrp", then "datalink" with New<Datalink> as its factory.
void Register();

}  // namespace corvane::objects::vrrp
