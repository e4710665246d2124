// The kinds' type records and their registration: the package, then six
// kinds in a fixed order; datalink and blackhole stay unregistered (type
// id 0, not found by name).
#include <mutex>

#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

// Each generated accessor makes its record with NewType on the first call and keeps it in a
// function-local static reference, so every later call returns that same record.
#define CORVANE_NETWORK_TYPE(Fn, name)                 \
  const objects::Type& Fn() {                          \
    static objects::Type& t = objects::NewType(name); \
    return t;                                          \
  }
// The record with the empty name is the one Register hands to RegisterPackage rather than to
// registerKind.
CORVANE_NETWORK_TYPE(TypeMarker, "")
CORVANE_NETWORK_TYPE(TypeExternal, "external")
CORVANE_NETWORK_TYPE(TypeMgmt, "mgmt")
CORVANE_NETWORK_TYPE(TypeStorage, "storage")
CORVANE_NETWORK_TYPE(TypeDatalink, "datalink")
CORVANE_NETWORK_TYPE(TypeL2, "l2")
CORVANE_NETWORK_TYPE(TypeL2C, "l2c")
CORVANE_NETWORK_TYPE(TypeL3, "l3")
CORVANE_NETWORK_TYPE(TypeBlackhole, "blackhole")
#undef CORVANE_NETWORK_TYPE

std::string Blackhole::Type() const { return TypeBlackhole().GetName(); }
// Blackhole, External, L2 and L2C give their own kind as both Type and UnderlayType.
std::string Blackhole::UnderlayType() const { return TypeBlackhole().GetName(); }
std::string External::Type() const { return TypeExternal().GetName(); }
std::string External::UnderlayType() const { return TypeExternal().GetName(); }
std::string L2::Type() const { return TypeL2().GetName(); }
std::string L2::UnderlayType() const { return TypeL2().GetName(); }
std::string L2C::Type() const { return TypeL2C().GetName(); }
std::string L2C::UnderlayType() const { return TypeL2C().GetName(); }
std::string Mgmt::Type() const { return TypeMgmt().GetName(); }
// Mgmt, Storage and Datalink give their own kind as Type but l2 as UnderlayType.
std::string Mgmt::UnderlayType() const { return TypeL2().GetName(); }
std::string Storage::Type() const { return TypeStorage().GetName(); }
std::string Storage::UnderlayType() const { return TypeL2().GetName(); }
std::string Datalink::Type() const { return TypeDatalink().GetName(); }
std::string Datalink::UnderlayType() const { return TypeL2().GetName(); }
// The markers report the kind they belong to and have no UnderlayType here.
std::string L2C::Marker::Type() const { return TypeL2C().GetName(); }
std::string External::Marker::Type() const { return TypeExternal().GetName(); }
std::string L3::Type() const { return TypeL3().GetName(); }
// L3 is the one kind whose underlay is l2c.
std::string L3::UnderlayType() const { return TypeL2C().GetName(); }

namespace {
template <NetworkKind T>
void registerKind(const objects::Type& t) {
  // Compilation stops for any kind whose traits do not set kRegistered.
  static_assert(KindTraits<T>::kRegistered);
  objects::RegisterType(t);
  // The factory wraps New<T>, building the concrete T from options written for Network.
  objects::RegisterFactory<T, Network>(t, objects::Factory<T, Network>(&New<T>));
}
}  // namespace

void Register() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls do the work only once; if the lambda throws, the
  // flag stays unset and a later call runs it again.
  std::call_once(once, [] {
    // The nine records are made in this order, registered or not.
    for (const auto& make : {TypeMarker, TypeExternal, TypeMgmt, TypeStorage, TypeDatalink, TypeL2, TypeL2C, TypeL3,
                             TypeBlackhole}) {
      (void)make();
    }
    // The package record goes in before any kind.
    objects::RegisterPackage(TypeMarker());
    registerKind<External>(TypeExternal());
    registerKind<Mgmt>(TypeMgmt());
    registerKind<Storage>(TypeStorage());
    registerKind<L2>(TypeL2());
    registerKind<L2C>(TypeL2C());
    // Datalink and Blackhole records were made by the loop above but are passed to no register
    // call.
    registerKind<L3>(TypeL3());
  });
}

}  // namespace corvane::objects::networks
