/*
 * Makes the VRRP package's two type markers once each and registers them, with New<Datalink>
 * building the "datalink" kind as an Entry.
 */
#include "internal/objects/vrrp/vrrp.h"

namespace corvane::objects::vrrp {

const objects::Type& TypeMarker() {
  // NewType runs only on the first call; every later call returns the same reference.
  static const objects::Type& t = objects::NewType("");
  return t;
}
const objects::Type& TypeDatalink() {
  static const objects::Type& t = objects::NewType("datalink");
  return t;
}

void Register() {
  (void)TypeMarker();
  (void)TypeDatalink();
  objects::RegisterPackage(TypeMarker());
  objects::RegisterType(TypeDatalink());
  using Ctor = std::function<std::shared_ptr<Entry>(const context::Context&, const std::vector<Option>&)>;
  objects::RegisterFactory<Datalink, Entry>(TypeDatalink(), Ctor(&New<Datalink>));
}

}  // namespace corvane::objects::vrrp
