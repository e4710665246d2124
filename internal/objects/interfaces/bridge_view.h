// A bridge of the switch facade seen as a `Switch` with the port operations
// of `OvsBridge`. The interface kinds need no more of a bridge than this;
// the bridge object of the switches package offers the same operations.
#pragma once

#include <map>
#include <memory>

#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface.h"

namespace corvane::objects::interfaces {

// Holds the facade switch by shared pointer and forwards every switch-side call to it. Port
// bookkeeping and the VRF live only in this object, not in the facade.
class FacadeBridge : public objects::Switch, public OvsBridge, public BridgeRow {
 public:
  // `sw_` must not be null: every method dereferences it.
  explicit FacadeBridge(std::shared_ptr<adapter::ovs::Switch> sw) : sw_(std::move(sw)) {}
  adapter::ovs::Switch& Facade() { return *sw_; }
  // The mirrors read this row to write into its mirrors column.
  adapter::ovs::ovsdb::Bridge GetBridge() const override { return sw_->Bridge(); }

  // OvsBridge
  void AddPatch(const Ctx& ctx, AddPortOption opt, PortRow& port, IfaceRow& iface, objects::Switch& peer,
                PortRow& peer_port, IfaceRow& peer_iface) override;
  void AddPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, AddPortOption opt, PortRow& port,
               std::vector<IfaceRow>& ifaces) override;
  void DelPatch(const Ctx& ctx, PortRow& port, objects::Switch& peer, PortRow& peer_port) override;
  void DelPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, PortRow& port,
               std::vector<IfaceRow>& ifaces) override;
  void ModPortForward(const Ctx& ctx, IfaceRow& iface) override { sw_->ModPortForward(ctx, iface); }
  void ModPortNoForward(const Ctx& ctx, IfaceRow& iface) override { sw_->ModPortNoForward(ctx, iface); }

  // Switch
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  // Attaching does nothing here. Ports reach the switch only through `AddPort` and `AddPatch`.
  void Attach(const Ctx&, std::shared_ptr<objects::Interface>, bool) override {}
  void Create(const Ctx& ctx, bool may_exist) override { sw_->Create(ctx, may_exist); }
  void DelInterface(std::shared_ptr<objects::Interface> iface) override;
  // The force flag is ignored, since the facade's `Delete` takes only the context.
  void Delete(const Ctx& ctx, bool) override { sw_->Delete(ctx); }
  void Detach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface) override;
  // Returns a copy of the map, so callers cannot change the bridge's bookkeeping through it.
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override { return ifaces_; }
  std::string GetName() const override { return sw_->Name(); }
  // Fixed answers: never DPDK, never an overlay network.
  bool IsDPDK() const override { return false; }
  std::shared_ptr<objects::Network> OverlayNetwork() const override { return nullptr; }
  ProtoMessage Proto() const override;
  void SetVrf(std::shared_ptr<objects::Vrf> vrf) override { vrf_ = std::move(vrf); }
  uuid::UUID SwitchID() const override { return sw_->ID(); }
  std::string Type() const override { return "ovs"; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return vrf_; }

 private:
  std::shared_ptr<adapter::ovs::Switch> sw_;
  // Interfaces other than the SVI, keyed by `InterfaceID`.
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> ifaces_;
  // The interface whose name equals the bridge's; it is kept apart from `ifaces_`.
  std::shared_ptr<objects::Interface> own_;
  // Set only through `SetVrf`. It stays null until then.
  std::shared_ptr<objects::Vrf> vrf_;
};

}  // namespace corvane::objects::interfaces
