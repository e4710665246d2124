/*
 * Builds the adapter's error values as function-local statics, each created once on first call and
 * returned by reference. The prefixed ones wrap a base error so that errors::Is matches both; for
 * example, ErrDomainNotFound reads "domain not found" over ErrNotFound.
 */
#include "internal/adapter/libvirt/errors/errors.h"

namespace corvane::adapter::libvirt::errors {

namespace {
using corvane::errors::Error;
// "<prefix> <base>", wrapping the base, without frames.
Error Over(const char* prefix, const Error& base) {
  // The clone of the base is the only wrapped error, which is what lets errors::Is find the base.
  return Error::Make(std::string(prefix) + " " + base.Message(), {base.Clone()}, false, 0);
}
}  // namespace

const Error& ErrNotFound() {
  static const Error e("not found");
  return e;
}
const Error& ErrAlreadyExists() {
  static const Error e("already exists");
  return e;
}
const Error& ErrNotInitialized() {
  static const Error e("not initialized");
  return e;
}
const Error& ErrClientAlreadyExists() {
  static const Error e = Over("client", ErrAlreadyExists());
  return e;
}
const Error& ErrClientNotInitialized() {
  static const Error e = Over("client", ErrNotInitialized());
  return e;
}
const Error& ErrDomainNotFound() {
  static const Error e = Over("domain", ErrNotFound());
  return e;
}
const Error& ErrInterfaceNotFound() {
  static const Error e = Over("interface", ErrNotFound());
  return e;
}
const Error& ErrVCPUNotFound() {
  static const Error e = Over("VCPU", ErrNotFound());
  return e;
}

}  // namespace corvane::adapter::libvirt::errors
