// A virtual machine's NIC: a bridge port backed by a tap (or, on a DPDK
// bridge, a vhost-user socket) and the interface element of its domain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/libvirt/libvirt.h"
#include "internal/objects/interfaces/kinds.h"

namespace corvane::objects::interfaces {

struct LibvirtNic {
  std::optional<uint16_t> mtu;
  std::optional<uint16_t> driverQueues;
  std::optional<adapter::libvirt::Model> model;
  std::optional<std::string> linkState;
};

inline constexpr std::string_view kVhostSocketDir = "/var/run/libvirt/interface";

// Where an attach or a detach acts: the Port row (with or without its
// "domain" key), the domain in libvirt, or (0) both.
using LibvirtInterfaceAttachDetachFlags = unsigned;
inline constexpr LibvirtInterfaceAttachDetachFlags LibvirtAttachDetachPort = 1;
inline constexpr LibvirtInterfaceAttachDetachFlags LibvirtAttachDetachHypervisor = 2;

// What Update changes.
struct LibvirtUpdateOptions {
  bool Port = false;        // the Port row's VLAN and QoS columns
  bool Interface = false;   // the Interface row (with its ingress policing)
  bool MAC = false;         // the data path's MAC (and, with Hypervisor, the element's)
  bool MTU = false;         // with Hypervisor: the element's mtu
  bool Hypervisor = false;  // the domain's interface element
};

class Libvirt : public Entry, public MirrorInterface, public objects::RateLimitObject {
 public:
  Libvirt();
  // Most operations are the tap's: it holds the attributes.
  InterfaceAttrs& Attrs() override { return tap_->Attrs(); }
  std::string GetName() const override { return name_; }
  uuid::UUID ID() const override { return id_; }
  uuid::UUID InterfaceID() const override { return id_; }
  uint16_t MTU() const override { return tap_->MTU(); }
  void ApplyMTU(uint16_t mtu) override { tap_->ApplyMTU(mtu); }
  void SetSwitch(std::shared_ptr<objects::Switch> sw) override { tap_->SetSwitch(std::move(sw)); }
  std::string Type() const override { return "libvirt"; }
  void mayMirror() const override {}
  const objects::Object& RateLimited() const override { return rate_limited_; }

  const std::shared_ptr<Tap>& GetTap() const { return tap_; }
  const std::optional<adapter::libvirt::DomainRef>& Domain() const { return domain_; }
  bool HasDomain() const { return domain_.has_value(); }
  void SetDomain(const adapter::libvirt::DomainRef& d) { domain_ = d; }
  void SetMTU(uint16_t mtu) {
    tap_->ApplyMTU(mtu);
    nic_.mtu = mtu;
  }
  const LibvirtNic& Nic() const { return nic_; }
  bool DPDK() const { return dpdk_; }
  void SetDPDK(bool on) { dpdk_ = on; }
  const std::string& VhostSocket() const { return vhost_socket_; }
  std::string GenVhostSocket() const { return std::string(kVhostSocketDir) + "/" + name_ + ".sock"; }

  void SetModel(adapter::libvirt::Model m) { nic_.model = m; }
  void SetDriverQueues(uint16_t queues) { nic_.driverQueues = queues; }
  void SetLinkState(std::string state) { nic_.linkState = std::move(state); }

  void Create(const Ctx& ctx, bool may_exist) override;
  void Get(const Ctx& ctx) override;
  // The domain side. Neither attach nor detach undoes an earlier step.
  void AttachWithFlags(const Ctx& ctx, LibvirtInterfaceAttachDetachFlags flags);
  void Attach(const Ctx& ctx, bool) override { AttachWithFlags(ctx, 0); }
  void DetachWithFlags(const Ctx& ctx, LibvirtInterfaceAttachDetachFlags flags);
  void Detach(const Ctx& ctx) override { DetachWithFlags(ctx, 0); }
  using Entry::Update;
  void Update(const Ctx& ctx, const LibvirtUpdateOptions& options);
  void Enable(const Ctx& ctx) override;
  void Disable(const Ctx& ctx) override;
  // The networks API message (name, bridge, type); the VM interface
  // service's message, read where needed and never failing; the NIC's
  // message, or none when no NIC setting is held.
  ProtoMessage Proto() const override;
  ProtoMessage ProtoInterface(const Ctx& ctx) const;
  ProtoMessage ProtoNic() const;
  // The domain's interface element, built from the object.
  adapter::libvirt::Element xmlDomainInterface() const;
  void Delete(const Ctx& ctx, bool force) override;
  void Parse(const Ctx& ctx, const IfaceRow& row);
  void Parse(const Ctx& ctx, const PortRow& row);
  uuid::UUID ResolveNetwork(const Ctx& ctx);

  PortRow ovsPort() const;
  IfaceRow ovsInterface() const;
  IfaceRow ovsInterfaceUpdateMTU() const;
  // The Port row's VLAN and QoS columns; the Interface row with its policing.
  PortRow ovsPortUpdate() const;
  IfaceRow ovsInterfaceUpdate() const;

 private:
  friend std::shared_ptr<Libvirt> NewLibvirt(const Ctx&, std::shared_ptr<Tap>, const uuid::UUID&);
  struct Named : objects::Object {
    std::string Type() const override { return "libvirt"; }
  } rate_limited_;
  std::shared_ptr<Tap> tap_;
  uuid::UUID id_;
  std::string name_;
  std::optional<adapter::libvirt::DomainRef> domain_;
  LibvirtNic nic_;
  bool dpdk_ = false;
  std::string vhost_socket_;
};

std::string NewLibvirtName(const uuid::UUID& id);
// The VM interface around `tap`; the tap gains the virtio header flag.
std::shared_ptr<Libvirt> NewLibvirt(const Ctx& ctx, std::shared_ptr<Tap> tap, const uuid::UUID& id);
// Read back by the Port row's identifier, or by the interface's name.
std::shared_ptr<Libvirt> GetLibvirtByID(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<Libvirt> GetLibvirtByName(const Ctx& ctx, const std::string& name);
// Every VM interface, those of one domain, those on a network's bridges;
// an interface whose read fails is left out.
std::vector<std::shared_ptr<Libvirt>> ListLibvirt(const Ctx& ctx);
std::vector<std::shared_ptr<Libvirt>> ListLibvirtByDomain(const Ctx& ctx, const adapter::libvirt::DomainRef& domain);
std::vector<std::shared_ptr<Libvirt>> ListLibvirtByNetworkID(const Ctx& ctx, const uuid::UUID& network);

// Whether a domain in this libvirt state may have its definition changed:
// shut off only. A domain that is shutting down still runs.
bool DomainStateAllowsDefinitionChange(int state);

struct libvirtMTUUpdatePlan {
  std::shared_ptr<Libvirt> iface;
  bool applyHypervisor = false;
};
std::vector<libvirtMTUUpdatePlan> planLibvirtInterfacesMTUUpdate(const Ctx& ctx,
                                                                 const std::vector<std::shared_ptr<Libvirt>>& ifaces);
void ValidateLibvirtInterfacesMTUChange(const Ctx& ctx, const std::vector<std::shared_ptr<Libvirt>>& ifaces);
void UpdateLibvirtInterfacesMTU(const Ctx& ctx, uint16_t mtu, const std::vector<std::shared_ptr<Libvirt>>& ifaces);

}  // namespace corvane::objects::interfaces
