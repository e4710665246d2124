/*
 * Creates the firewall package marker and its logging type lazily as function statics, and
 * registers both once under call_once.
 */
#include "internal/objects/firewall/firewall.h"

#include <mutex>

namespace corvane::objects::firewall {

const Type& TypeMarker() {
  static Type& t = NewType("");
  return t;
}

const Type& TypeLogging() {
  static Type& t = NewType("logging");
  return t;
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPackage(TypeMarker());
    RegisterType(TypeLogging());
  });
}

}  // namespace corvane::objects::firewall
