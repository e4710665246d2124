/*
 * Defines the package's object types, its error values, the registry of built applications and the
 * installed seams. Each type function makes its type on its first call and keeps it in a
 * function-local static. RegisterTypes calls all sixteen in a fixed order before registering the
 * package marker and eleven of the types. The registry and the seams are globals, each behind its
 * own mutex. CurrentSeams returns a copy, so callers can run the seam functions without holding
 * the lock.
 */
#include "internal/engine/application/application.h"

namespace corvane::engine::application {

namespace {
constexpr const char* kPackage = "application";

// Each call creates a new type in the package, so callers keep the result in a static to make it
// only once.
const objects::Type& Make(const char* name) { return objects::NewTypeInPackage(name, kPackage); }

std::mutex g_seams_mu;  // guards g_seams
Seams g_seams;
}  // namespace

// Made in the order the package has always made them; the IDs come from
// the registration order in RegisterTypes.
const objects::Type& TypeMarker() {
  // The marker has an empty name and is the type passed to RegisterPackage.
  static const objects::Type& t = Make("");
  return t;
}
// Expands to a function built like TypeMarker: one static per type, made on first use.
#define CORVANE_APP_TYPE(Fn, name)          \
  const objects::Type& Fn() {               \
    static const objects::Type& t = Make(name); \
    return t;                               \
  }
CORVANE_APP_TYPE(TypeAgent, "agent")
CORVANE_APP_TYPE(TypeAmqp, "amqp")
CORVANE_APP_TYPE(TypeGrpc, "grpc")
CORVANE_APP_TYPE(TypeDhcp, "dhcp")
CORVANE_APP_TYPE(TypeOvs, "ovs")
CORVANE_APP_TYPE(TypeKeepalived, "keepalived")
CORVANE_APP_TYPE(TypeController, "controller")
CORVANE_APP_TYPE(TypeLibvirt, "libvirt")
CORVANE_APP_TYPE(TypeBird, "bird")
CORVANE_APP_TYPE(TypeRecovery, "recovery")
CORVANE_APP_TYPE(TypeDhcpClient, "dhcp-client")
CORVANE_APP_TYPE(TypeDhcpServer, "dhcp-server")
CORVANE_APP_TYPE(TypeBrantle, "brantle")
CORVANE_APP_TYPE(TypeDumper, "dumper")
CORVANE_APP_TYPE(TypeQuillon, "quillon")
#undef CORVANE_APP_TYPE

void RegisterTypes() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls register only once.
  std::call_once(once, [] {
    // Creation order first, as the package makes them.
    for (auto* fn : {&TypeMarker, &TypeAgent, &TypeAmqp, &TypeGrpc, &TypeDhcp, &TypeOvs, &TypeKeepalived,
                     &TypeController, &TypeLibvirt, &TypeBird, &TypeRecovery, &TypeDhcpClient, &TypeDhcpServer,
                     &TypeBrantle, &TypeDumper, &TypeQuillon}) {
      (void)fn();
    }
    objects::RegisterPackage(TypeMarker());
    // Amqp, Keepalived, Libvirt and Recovery are made above but not registered here, and this
    // order differs from the creation order.
    for (auto* fn : {&TypeAgent, &TypeGrpc, &TypeDhcp, &TypeOvs, &TypeBird, &TypeDhcpClient, &TypeBrantle,
                     &TypeDhcpServer, &TypeDumper, &TypeQuillon, &TypeController}) {
      objects::RegisterType(fn());
    }
  });
}

// Each error is built once on first call, so every caller gets the same object.
const errors::Error& ErrServiceUnhealthy() {
  static const errors::Error e = errors::New("service unhealthy");
  return e;
}
const errors::Error& ErrHealthCheckTimeout() {
  static const errors::Error e = errors::New("health check timeout");
  return e;
}
const errors::Error& ErrInvalidHealthCheckRequest() {
  static const errors::Error e = errors::New("invalid health check request");
  return e;
}
const errors::Error& ErrNotFound() {
  static const errors::Error e = errors::New("not found");
  return e;
}

Option WithConfig(std::shared_ptr<objects::Config> config) {
  return [config](Application& app) {
    // An application that is not a ConfigHolder is left untouched by this option.
    if (auto* holder = dynamic_cast<ConfigHolder*>(&app)) holder->setConfig(config);
  };
}

namespace detail {
// Built on first use, so the New and Get templates in the header can reach the registry from any
// translation unit.
std::mutex& RegistryMutex() {
  static std::mutex mu;  // guards Registry()
  return mu;
}
std::unordered_map<std::type_index, std::shared_ptr<Application>>& Registry() {
  static std::unordered_map<std::type_index, std::shared_ptr<Application>> registry;
  return registry;
}
}  // namespace detail

// Only drops the registry's references; applications still held elsewhere stay alive.
void ResetRegistry() {
  std::lock_guard lock(detail::RegistryMutex());
  detail::Registry().clear();
}

void InstallSeams(Seams seams) {
  std::lock_guard lock(g_seams_mu);
  g_seams = std::move(seams);
}

Seams CurrentSeams() {
  std::lock_guard lock(g_seams_mu);
  // A copy, so a later InstallSeams does not change the functions a caller already holds.
  return g_seams;
}

}  // namespace corvane::engine::application
