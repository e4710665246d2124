/*
 * Fills the network package's seams with the interface package's own operations. The VM lister
 * wraps each libvirt interface in a LibvirtVM adapter. The two MTU setters turn their arguments
 * back into the concrete libvirt or internal objects and pass each list on in one call.
 */
#include "internal/objects/networks/interface_seams.h"

#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/vm.h"

namespace corvane::objects::networks {

namespace itf = interfaces;

namespace {

class LibvirtVM final : public VMInterface {
 public:
  explicit LibvirtVM(std::shared_ptr<itf::Libvirt> vm) : vm_(std::move(vm)) {}
  uuid::UUID ID() const override { return vm_->ID(); }
  ProtoMessage ProtoInterface(const Ctx& ctx) const override { return vm_->ProtoInterface(ctx); }
  // Lets the MTU setter get back the libvirt object this wrapper holds.
  const std::shared_ptr<itf::Libvirt>& Object() const { return vm_; }

 private:
  std::shared_ptr<itf::Libvirt> vm_;
};

}  // namespace

std::shared_ptr<VMInterface> AsVMInterface(std::shared_ptr<itf::Libvirt> vm) {
  return std::make_shared<LibvirtVM>(std::move(vm));
}

void UseInterfaceObjects() {
  SetVMInterfaceLister([](const Ctx& ctx, const uuid::UUID& network) {
    std::vector<std::shared_ptr<VMInterface>> out;
    for (auto& vm : itf::ListLibvirtByNetworkID(ctx, network)) out.push_back(AsVMInterface(std::move(vm)));
    return out;
  });
  SetVMInterfacesMTUSetter([](const Ctx& ctx, const std::vector<std::shared_ptr<VMInterface>>& vms, uint16_t mtu) {
    std::vector<std::shared_ptr<itf::Libvirt>> objects;
    for (const auto& vm : vms) {
      // Only wrappers made here can be turned back. Any other VMInterface, or a null one (shown
      // with an empty id), fails the whole call before any MTU is changed.
      auto* own = dynamic_cast<const LibvirtVM*>(vm.get());
      if (!own) throw errors::Errorf("VM interface {} is not a libvirt interface", vm ? vm->ID().String() : "");
      objects.push_back(own->Object());
    }
    itf::UpdateLibvirtInterfacesMTU(ctx, mtu, objects);
  });
  SetInternalInterfacesMTUSetter(
      [](const Ctx& ctx, const std::vector<std::shared_ptr<objects::Interface>>& ports, uint16_t mtu) {
        std::vector<std::shared_ptr<itf::Internal>> internal;
        for (const auto& port : ports) {
          // A null port or a port of another kind fails the call before any MTU is set.
          auto p = std::dynamic_pointer_cast<itf::Internal>(port);
          if (!p) throw errors::Errorf("storage port {} is not an internal port", port ? port->GetName() : "");
          internal.push_back(std::move(p));
        }
        itf::UpdateInternalInterfacesMTU(ctx, mtu, internal);
      });
}

}  // namespace corvane::objects::networks
