// The package's kinds in the type registry, in their fixed order.
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/bond.h"

namespace corvane::objects::interfaces {

namespace {
const objects::Type& Make(const char* name) { return NewTypeInPackage(name, "interfaces"); }
}  // namespace

// clang-format off
const objects::Type& PackageType() { static const auto& t = Make(""); return t; }
const objects::Type& DeviceType() { static const auto& t = Make("device"); return t; }
const objects::Type& BondType() { static const auto& t = Make("bond"); return t; }
const objects::Type& VethType() { static const auto& t = Make("veth"); return t; }
const objects::Type& InternalType() { static const auto& t = Make("internal"); return t; }
const objects::Type& VxlanType() { static const auto& t = Make("vxlan"); return t; }
const objects::Type& TapType() { static const auto& t = Make("tap"); return t; }
const objects::Type& LibvirtType() { static const auto& t = Make("libvirt"); return t; }
const objects::Type& PatchType() { static const auto& t = Make("patch"); return t; }
const objects::Type& ErspanType() { static const auto& t = Make("erspan"); return t; }
// clang-format on

namespace {

using F = objects::Factory<Interface, Interface>;

template <typename T>
F FactoryOf() {
  return [](const Ctx& ctx, const std::vector<Option>& options) -> std::shared_ptr<Interface> {
    return New<T>(ctx, options);
  };
}

void initPackage() { RegisterPackage(PackageType()); }

void initTypes() {
  for (const auto* t : {&DeviceType(), &BondType(), &VethType(), &InternalType(), &VxlanType(), &TapType(),
                        &LibvirtType(), &PatchType(), &ErspanType()}) {
    RegisterType(*t);
  }
}

// The kinds not built yet get the plain entry's constructor: it builds an
// object that reads and writes nothing.
void initFactories() {
  RegisterFactory<Interface, Interface>(DeviceType(), FactoryOf<Device>());
  RegisterFactory<Interface, Interface>(BondType(), FactoryOf<Bond>());
  RegisterFactory<Interface, Interface>(VethType(), FactoryOf<Veth>());
  RegisterFactory<Interface, Interface>(InternalType(), FactoryOf<Internal>());
  RegisterFactory<Interface, Interface>(VxlanType(), FactoryOf<VxLAN>());
  // A tap is built by its own constructors: New gives none for it.
  RegisterFactory<Interface, Interface>(TapType(), F([](const Ctx&, const std::vector<Option>&) {
                                          return std::shared_ptr<Interface>();
                                        }));
  RegisterFactory<Interface, Interface>(PatchType(), FactoryOf<Patch>());
  RegisterFactory<Interface, Interface>(ErspanType(), FactoryOf<Erspan>());
}

}  // namespace

void Register() {
  initPackage();
  initTypes();
  initFactories();
}

}  // namespace corvane::objects::interfaces
