// The frame's record: inherited behaviour, fail operations, logger and
// options.
#include <fmt/format.h>

#include "internal/common/utils/string.h"
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

// A single shared instance lets errors::Is recognise it, and failGet turns it into
// ErrObjectNotFound.
const errors::Error& ErrLinkNotFound() {
  static const errors::Error e = errors::New("link not found");
  return e;
}

errors::Error ErrKindNotBuilt(std::string_view kind) {
  return errors::Error(fmt::format("network objects of kind {} are not built", kind));
}

// "ovs-" plus the first six characters of the ID. Blackhole::Get finds its bridge by this name.
std::string BridgeName(const uuid::UUID& id) { return common::utils::NameByTemplate("ovs-%.6s", id.String()); }

// ---- Entry ----

std::string Entry::Type() const { return TypeMarker().GetName(); }
// Type and UnderlayType both return the type marker's name.
std::string Entry::UnderlayType() const { return TypeMarker().GetName(); }

// Null is ignored. A second interface with the same InterfaceID replaces the first.
void Entry::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (iface) Attrs().Interfaces[iface->InterfaceID()] = std::move(iface);
}

// Create, then attach, then enable. An exception from any step propagates and skips the later
// ones.
void Entry::CreateInterface(const Ctx& ctx, objects::Interface& iface, bool recovery) {
  iface.Create(ctx, recovery);
  iface.Attach(ctx, recovery);
  iface.Enable(ctx);
}

// Reverse of CreateInterface. A detach failure is swallowed only under force; Disable and Delete
// errors still propagate.
void Entry::DeleteInterface(const Ctx& ctx, objects::Interface& iface, bool force) {
  iface.Disable(ctx);
  try {
    iface.Detach(ctx);
  } catch (const errors::Error&) {
    if (!force) throw;
  }
  iface.Delete(ctx, force);
}

// A nil ID leaves the name unchanged. Otherwise the name is "vnet-" plus the first four characters
// of the ID.
void Entry::GenName() {
  auto& a = Attrs();
  if (a.ID.IsNil()) return;
  a.Name = "vnet-" + a.ID.String().substr(0, 4);
}

void Entry::AddVMInterface(const std::vector<std::shared_ptr<VMInterface>>& ifaces) {
  auto& a = Attrs();
  // The map is created even for an empty list, so an empty list differs from never having read
  // any.
  if (!a.vmInterfaces) a.vmInterfaces.emplace();
  for (const auto& i : ifaces) {
    if (i) (*a.vmInterfaces)[i->ID()] = i;
  }
}

// Every log line is tagged with the network's type and ID.
log::Logger Entry::logger() const {
  return log::Default().With({{"network_type", Type()}, {"network_id", NetworkID().String()}});
}

// ---- fail operations ----

void failCreate(const errors::Error& err) { throw CreateError(err); }
void failUpdate(const errors::Error& err) { throw UpdateError(err); }
void failDelete(const errors::Error& err) { throw DeleteError(err); }
void failGet(const errors::Error& err) {
  // Link-not-found becomes the generic object-not-found, so callers can test for one error.
  if (errors::Is(err, ErrLinkNotFound())) throw GetError(objects::ErrObjectNotFound());
  throw GetError(err);
}
// The pointer overloads do nothing on null, so an optional error result can be passed straight
// through.
void failCreate(const errors::Error* err) {
  if (err) failCreate(*err);
}
void failGet(const errors::Error* err) {
  if (err) failGet(*err);
}
void failUpdate(const errors::Error* err) {
  if (err) failUpdate(*err);
}
void failDelete(const errors::Error* err) {
  if (err) failDelete(*err);
}

// ---- virtual machine interfaces ----

namespace {
// Empty until SetVMInterfaceLister installs one.
VMInterfaceLister& lister() {
  static VMInterfaceLister l;
  return l;
}
}  // namespace

void SetVMInterfaceLister(VMInterfaceLister l) { lister() = std::move(l); }

// Returns nullopt when no lister is set and also when it throws, so a failed listing looks like no
// listing and callers add nothing.
std::optional<std::vector<std::shared_ptr<VMInterface>>> ListVMInterfaces(const Ctx& ctx, const uuid::UUID& id) {
  if (!lister()) return std::nullopt;
  try {
    return lister()(ctx, id);
  } catch (const errors::Error&) {
    return std::nullopt;
  }
}

// ---- options ----

Option WithID(const uuid::UUID& id) {
  return [id](Network& n) { n.Attrs().ID = id; };
}

Option WithMTU(uint16_t mtu) {
  // Goes through ApplyMTU rather than writing the field directly.
  return [mtu](Network& n) { n.ApplyMTU(mtu); };
}

Option WithQoSEgress(std::shared_ptr<objects::QoS> qos) {
  return [qos = std::move(qos)](Network& n) {
    // A null QoS leaves any earlier value in place.
    if (qos) n.Attrs().QoSEgress = qos;
  };
}

Option WithQoSIngress(std::shared_ptr<objects::QoS> qos) {
  return [qos = std::move(qos)](Network& n) {
    if (qos) n.Attrs().QoSIngress = qos;
  };
}

// A kind is told by its exact record: an L3 is not taken for its L2C part.
namespace {
template <typename T>
T* exactly(Network& n) {
  // Matches the exact dynamic type only, so a subclass of T gets nullptr.
  return typeid(n) == typeid(T) ? static_cast<T*>(&n) : nullptr;
}
L2C* overlayPart(Network& n) {
  if (auto* c = exactly<L2C>(n)) return c;
  // An L3 keeps its overlay settings in its L2C base.
  if (auto* l3 = exactly<L3>(n)) return l3->Base().get();
  return nullptr;
}
}  // namespace

Option WithMinMTU(uint16_t mtu) {
  return [mtu](Network& n) {
    // On any other kind the option is silently ignored, like the Mgmt-only options below.
    if (auto* e = exactly<External>(n)) e->SetMinMTU(mtu);
  };
}

Option WithVni(Uint24 vni) {
  return [vni](Network& n) {
    if (auto* c = overlayPart(n)) c->SetVni(vni);
  };
}

Option WithDatalink(std::shared_ptr<objects::Network> d) {
  return [d = std::move(d)](Network& n) {
    if (auto* c = overlayPart(n)) c->SetDatalink(d);
  };
}

Option WithVirtualization(bool on) {
  return [on](Network& n) {
    if (auto* m = exactly<Mgmt>(n)) m->SetVirtualization(on);
  };
}

Option WithGateway(net::IP gateway) {
  return [gateway = std::move(gateway)](Network& n) {
    if (auto* m = exactly<Mgmt>(n)) m->SetGateway(gateway);
  };
}

Option WithDhcp(bool on) {
  return [on](Network& n) {
    if (auto* m = exactly<Mgmt>(n)) m->SetDHCP(on);
  };
}

}  // namespace corvane::objects::networks
