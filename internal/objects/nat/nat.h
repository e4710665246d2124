// The generic factories of the NAT kinds (Floating, LoadBalance,
// Masquerade; New also makes the bare Entry) and the package's
// registration.
//
//   auto f = nat::New<nat::Floating>(ctx, {nat::WithBvi(bvi), nat::WithOfSwitch(sw), nat::WithMapping(pairs)});
//   f->Create(ctx, false);
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "internal/objects/nat/nat_entry_floating.h"
#include "internal/objects/nat/nat_entry_load_balance.h"
#include "internal/objects/nat/nat_entry_masquerade.h"
#include "internal/objects/nat/nat_options.h"
#include "internal/objects/type.h"

namespace corvane::objects::nat {

// A fresh object (random UUID; a masquerade with an empty pair) with the
// options applied in order; touches nothing on the switch.
template <typename T>
std::shared_ptr<T> New(const context::Context&, const std::vector<Option>& options) {
  static_assert(std::is_base_of_v<Entry, T>);
  auto obj = std::make_shared<T>();
  for (const auto& opt : options) opt(*obj);
  return obj;
}

// As New, then the kind's read-back from the switch; nothing when it fails.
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

const objects::Type& TypeMarker();       // ""
const objects::Type& TypeMasquerade();   // "masquerade"
const objects::Type& TypeFloating();     // "floating"
const objects::Type& TypeLoadBalance();  // "load-balance"
// The package "nat", then masquerade, floating and load-balance.
void Register();

}  // namespace corvane::objects::nat
