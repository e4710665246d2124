/*
 * Gives the three error kinds that VRRP failures are wrapped in, each a function-local static
 * built once on first use, and Entry's shared failure path, which wraps the cause, runs any
 * rollback hook and throws.
 */
#include "internal/objects/vrrp/vrrp_types.h"

namespace corvane::objects::vrrp {

const errors::Error& ErrCreateVrrp() {
  static const errors::Error e("create vrrp");
  return e;
}
const errors::Error& ErrDeleteVrrp() {
  static const errors::Error e("delete vrrp");
  return e;
}
const errors::Error& ErrGetVrrp() {
  static const errors::Error e("get vrrp");
  return e;
}

void Entry::fail(const context::Context& ctx, const errors::Error& kind, const errors::Error& cause) {
  errors::Error err = errors::Wrap(kind, cause);
  // The hook gets the wrapped error, so an undo step sees the same text the caller will get.
  if (rollback_hook_) rollback_hook_(ctx, err);
  throw err;
}

}  // namespace corvane::objects::vrrp
