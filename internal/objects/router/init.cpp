/*
 * Creates the four type handles of the router package, each once on its first call, and registers
 * them. The empty-named marker is registered as the package, then virtual-router, bgp and static
 * as types, each with a factory made from its kind's New.
 */
#include "internal/objects/router/init.h"

#include "internal/objects/router/router.h"

namespace corvane::objects::router {

const objects::Type& TypeMarker() {
  // A function-local static, so the type is made on the first call only and later calls return the
  // same reference.
  static const objects::Type& t = objects::NewType("");
  return t;
}
const objects::Type& TypeVirtualRouter() {
  static const objects::Type& t = objects::NewType("virtual-router");
  return t;
}
const objects::Type& TypeBGP() {
  static const objects::Type& t = objects::NewType("bgp");
  return t;
}
const objects::Type& TypeStatic() {
  static const objects::Type& t = objects::NewType("static");
  return t;
}

void Register() {
  (void)TypeMarker();
  (void)TypeVirtualRouter();
  (void)TypeBGP();
  (void)TypeStatic();
  objects::RegisterPackage(TypeMarker());
  objects::RegisterType(TypeVirtualRouter());
  objects::RegisterType(TypeBGP());
  objects::RegisterType(TypeStatic());
  using Ctor = std::function<std::shared_ptr<Entry>(const context::Context&, const std::vector<Option>&)>;
  // The std::function cast gives each New instantiation the factory signature that the registry
  // takes.
  objects::RegisterFactory<VirtualRouter, Entry>(TypeVirtualRouter(), Ctor(&New<VirtualRouter>));
  objects::RegisterFactory<BGP, Entry>(TypeBGP(), Ctor(&New<BGP>));
  objects::RegisterFactory<Static, Entry>(TypeStatic(), Ctor(&New<Static>));
}

}  // namespace corvane::objects::router
