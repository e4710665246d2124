/*
 * Defines the NAT package's four type markers and registers them. Each marker is made once, on
 * first call, through a function-local static. Register records the unnamed marker as the package
 * and the three kinds as types, each with a factory from the generic New.
 */
#include "internal/objects/nat/nat.h"

namespace corvane::objects::nat {

const objects::Type& TypeMarker() {
  static const objects::Type& t = objects::NewType("");
  return t;
}
const objects::Type& TypeMasquerade() {
  static const objects::Type& t = objects::NewType("masquerade");
  return t;
}
const objects::Type& TypeFloating() {
  static const objects::Type& t = objects::NewType("floating");
  return t;
}
const objects::Type& TypeLoadBalance() {
  static const objects::Type& t = objects::NewType("load-balance");
  return t;
}

// The first four calls make sure every static exists before any registration happens.
void Register() {
  (void)TypeMarker();
  (void)TypeMasquerade();
  (void)TypeFloating();
  (void)TypeLoadBalance();
  objects::RegisterPackage(TypeMarker());
  objects::RegisterType(TypeMasquerade());
  objects::RegisterType(TypeFloating());
  objects::RegisterType(TypeLoadBalance());
  using Ctor = std::function<std::shared_ptr<Entry>(const context::Context&, const std::vector<Option>&)>;
  objects::RegisterFactory<Masquerade, Entry>(TypeMasquerade(), Ctor(&New<Masquerade>));
  objects::RegisterFactory<Floating, Entry>(TypeFloating(), Ctor(&New<Floating>));
  objects::RegisterFactory<LoadBalance, Entry>(TypeLoadBalance(), Ctor(&New<LoadBalance>));
}

}  // namespace corvane::objects::nat
