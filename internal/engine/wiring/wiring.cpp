/*
 * Registers the engine's domain in one fixed sequence. It starts with the use-case framework and
 * each object kind. Next it installs the cross-kind getters through which interfaces find QoS
 * objects by id and mirrors find their switch. It finishes with the network kinds, then the
 * updating, recovery and network use cases, and last the pipelines.
 */
#include "internal/engine/wiring/wiring.h"

#include "internal/objects/firewall/firewall.h"
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/mirror/mirror.h"
#include "internal/objects/nat/nat.h"
#include "internal/objects/networks/interface_seams.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/init.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "internal/usecase/networks/register.h"
#include "internal/usecase/recovery/register.h"
#include "internal/usecase/updating/updating.h"
#include "internal/usecase/usecase.h"

namespace corvane::engine::wiring {

void RegisterDomain() {
  usecase::Init();
  objects::switches::Register();
  objects::vrf::Register();
  objects::qos::Register();
  objects::firewall::Register();
  objects::router::Register();
  objects::vrrp::Register();
  objects::nat::Register();
  objects::interfaces::Register();
  objects::mirror::Register();
  // The first getter looks up egress QoS objects by id and the second looks up ingress ones.
  objects::interfaces::SetQoSGetters(
      [](const context::Context& ctx, const uuid::UUID& id) -> std::shared_ptr<objects::QoS> {
        return objects::qos::Get<objects::qos::Egress>(ctx, {objects::qos::WithID(id)});
      },
      [](const context::Context& ctx, const uuid::UUID& id) -> std::shared_ptr<objects::QoS> {
        return objects::qos::Get<objects::qos::Ingress>(ctx, {objects::qos::WithID(id)});
      });
  // Mirrors resolve their bridge from an id string through the switches lookup.
  objects::mirror::SetBridgeGetter(
      [](const context::Context& ctx, const std::string& id) -> std::shared_ptr<objects::Switch> {
        return objects::switches::GetByIDString(ctx, id);
      });
  objects::networks::Register();
  // Runs after the network kinds are registered and after the interface getters above are set.
  objects::networks::UseInterfaceObjects();
  usecase::updating::Register();
  usecase::recovery::Register();
  usecase::networks::Register();
  usecase::networks::pipelines::RegisterPipelines();
}

}  // namespace corvane::engine::wiring
