// The bridge object: one Open vSwitch bridge of a network for the length of
// one request. The network use cases build it with `New` and create it; the
// network objects and other use cases read it back with `Get`; the interface
// objects attach their ports to it. It caches nothing between requests:
// what it knows comes from its options or is read back through the switch
// facade (internal/adapter/ovs).
//
// `Entry` is the kind-neutral base with do-nothing defaults; `OvS` (kind
// "ovs") is the one bridge kind: its Bridge row model, its facade switch,
// and what hangs off the bridge (pipeline, QoS, overlay network, VRF, SVI,
// slow-path meter).
//
// What the bridge needs of interface objects beyond objects::Interface is
// the two small interfaces of seams.h; the interface kinds implement them.
// The bridge offers the interface kinds their port operations
// (interfaces::OvsBridge) and the mirrors its row (interfaces::BridgeRow).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/interfaces/bridge_ops.h"
#include "internal/objects/op_error.h"
#include "internal/objects/switches/seams.h"
#include "internal/objects/type.h"
#include "pkg/net/ip.h"

namespace corvane::objects::switches {

using Ctx = context::Context;
using BridgeRow = adapter::ovs::ovsdb::models::Bridge;
using PortRow = adapter::ovs::ovsdb::models::Port;
using InterfaceRow = adapter::ovs::ovsdb::models::Interface;
using MeterPtr = adapter::ovs::vswitchd::MeterPtr;

struct CreateTag {
  static constexpr std::string_view kPrefix = "create switch";
};
struct GetTag {
  static constexpr std::string_view kPrefix = "get switch";
};
struct DeleteTag {
  static constexpr std::string_view kPrefix = "delete switch";
};
using CreateSwitchError = OpError<CreateTag>;
using GetSwitchError = OpError<GetTag>;
using DeleteSwitchError = OpError<DeleteTag>;

// The interface kinds the bridge tells apart (their registered names).
inline constexpr std::string_view kKindInternal = "internal";
inline constexpr std::string_view kKindVeth = "veth";
inline constexpr std::string_view kKindDevice = "device";
inline constexpr std::string_view kKindBond = "bond";
inline constexpr std::string_view kKindLibvirt = "libvirt";

inline constexpr std::string_view kDefaultFirewallDirectory = "/etc/corvane/firewall";

struct SwitchAttrs {
  uuid::UUID ID;
  std::string Description;
  std::string Name;
  // Interface objects by their Interface row identifier. Owned: while the
  // bridge is a network's, each port that names it sees it weakly.
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> Interfaces;
  // Held weakly: the network owns its bridge, so a strong reference here
  // would keep both alive after the request.
  std::weak_ptr<objects::Network> Network;
  // The bridge runs on the user-space ("netdev") datapath.
  bool dpdk = false;
};

// The package's bridge: the system-wide one plus its attributes.
class Switch : public objects::Switch {
 public:
  virtual SwitchAttrs& Attrs() = 0;
  virtual void EnableDPDK() = 0;
};
using Option = objects::Option<Switch>;

// The kind-neutral base: attributes and do-nothing defaults.
class Entry : public Switch, public std::enable_shared_from_this<Entry> {
 public:
  Entry();
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  void Attach(const Ctx&, std::shared_ptr<objects::Interface>, bool) override {}
  SwitchAttrs& Attrs() override { return attrs_; }
  void Create(const Ctx&, bool) override {}
  void DelInterface(std::shared_ptr<objects::Interface> iface) override;
  void Delete(const Ctx&, bool) override {}
  void Detach(const Ctx&, std::shared_ptr<objects::Interface>) override {}
  void EnableDPDK() override { attrs_.dpdk = true; }
  // The ports of the tables: those the bridge owns and those it only sees.
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override;
  std::string GetName() const override { return attrs_.Name; }
  bool IsDPDK() const override { return attrs_.dpdk; }
  std::shared_ptr<objects::Network> OverlayNetwork() const override { return nullptr; }
  ProtoMessage Proto() const override;
  void SetVrf(std::shared_ptr<objects::Vrf>) override {}
  uuid::UUID SwitchID() const override { return attrs_.ID; }
  std::string Type() const override { return "Switch"; }
  virtual void Update(const Ctx&) {}
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }
  // Puts `iface` into this bridge's tables under `id`. A network's bridge
  // owns it and tells it so (the port then sees the bridge weakly); a
  // bridge of no network is owned by the ports that name it, so it only
  // sees them. Either way no bridge and port own each other. A port it
  // replaces is told it is no longer held.
  void hold(const uuid::UUID& id, std::shared_ptr<objects::Interface> iface);
  // The bridge became a network's: the ports it only saw become its own.
  virtual void adoptPorts();

  // Run when Create, Delete, Get or GetSlowPathMeter fails, with the
  // failure; nothing here sets it.
  std::function<void(const Ctx&, const errors::Error&)> rollback;

 protected:
  SwitchAttrs attrs_;
  // Ports that a bridge of no network sees without owning (see hold).
  std::map<uuid::UUID, std::weak_ptr<objects::Interface>> seen_;
};

// The Open vSwitch bridge.
class OvS final : public Entry, public interfaces::OvsBridge, public interfaces::BridgeRow {
 public:
  // The row model (the base interfaces::BridgeRow would hide it here).
  using BridgeRow = switches::BridgeRow;

  std::string Type() const override;
  ProtoMessage Proto() const override;
  std::shared_ptr<objects::Network> OverlayNetwork() const override { return overlay_.lock(); }
  std::shared_ptr<objects::Vrf> Vrf() const override { return vrf_; }
  std::shared_ptr<objects::Interface> SVI() const { return svi_ ? svi_ : svi_seen_.lock(); }
  void SetVrf(std::shared_ptr<objects::Vrf> vrf) override { vrf_ = std::move(vrf); }
  std::shared_ptr<objects::QoS> QoSEgress() const { return qos_egress_; }
  std::shared_ptr<objects::QoS> QoSIngress() const { return qos_ingress_; }
  void SetQoSEgress(std::shared_ptr<objects::QoS> q) { qos_egress_ = std::move(q); }
  void SetQoSIngress(std::shared_ptr<objects::QoS> q) { qos_ingress_ = std::move(q); }
  void SetOverlayNetwork(std::shared_ptr<objects::Network> n) { overlay_ = std::move(n); }
  void SetFailMode(std::optional<std::string> mode) { fail_mode_ = std::move(mode); }
  void SetPipeline(adapter::ovs::PipelinePtr p) { pipeline_ = std::move(p); }
  const adapter::ovs::PipelinePtr& Pipeline() const { return pipeline_; }
  void SetSlowPathMeter(MeterPtr m) { meter_slow_path_ = std::move(m); }
  const MeterPtr& SlowPathMeter() const { return meter_slow_path_; }
  void SetFirewallDirectory(std::string dir) { firewall_dir_ = std::move(dir); }

  // ---- rows (nothing is written) ----
  // A Bridge row model of the object; each call draws a new "hwaddr".
  BridgeRow NewBridge() const;
  // The row as read back, else a fresh NewBridge that is not kept.
  BridgeRow GetBridge() const override;
  // external_ids of the row read back (empty before a read-back).
  std::map<std::string, std::string> GetExternalIDs() const;
  // "<firewall directory>/<network id>.rules" of the bridge's network (or,
  // for a bridge read back without one, the network its row names).
  std::string FirewallStorage() const;
  // An interface named like the bridge becomes its SVI; any other goes
  // into Interfaces.
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  // The Port and Interface rows of an interface's port, or of the SVI when
  // `iface` is null (none without an SVI).
  std::optional<std::pair<PortRow, InterfaceRow>> Port(const std::shared_ptr<objects::Interface>& iface,
                                                       const BridgeRow& bridge);

  // ---- ports ----
  // Fills the QoS columns and ingress policing of a port's rows.
  void ApplyQoS(const Ctx& ctx, const std::shared_ptr<objects::Interface>& iface, PortRow& port,
                std::vector<InterfaceRow>& interfaces);
  void AddPort(const Ctx& ctx, const std::shared_ptr<objects::Interface>& iface, bool may_exist, PortRow& port,
               std::vector<InterfaceRow>& interfaces);
  void DelPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, PortRow& port,
               std::vector<InterfaceRow>& interfaces) override;
  void AddPatch(const Ctx& ctx, bool may_exist, PortRow& port, InterfaceRow& iface, objects::Switch& peer,
                PortRow& peer_port, InterfaceRow& peer_iface);
  void DelPatch(const Ctx& ctx, PortRow& port, objects::Switch& peer, PortRow& peer_port) override;
  void ModPortForward(const Ctx& ctx, InterfaceRow& iface) override;
  void ModPortNoForward(const Ctx& ctx, InterfaceRow& iface) override;
  // The same with the interface kinds' may-exist option.
  void AddPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, interfaces::AddPortOption opt,
               PortRow& port, std::vector<InterfaceRow>& interfaces) override {
    AddPort(ctx, iface, opt.MayExist, port, interfaces);
  }
  void AddPatch(const Ctx& ctx, interfaces::AddPortOption opt, PortRow& port, InterfaceRow& iface,
                objects::Switch& peer, PortRow& peer_port, InterfaceRow& peer_iface) override {
    AddPatch(ctx, opt.MayExist, port, iface, peer, peer_port, peer_iface);
  }
  void Attach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, bool may_exist) override;
  void Detach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface) override;

  // ---- the switch ----
  // The facade switch of the bridge, read back on first use and kept.
  adapter::ovs::Switch& OpenvSwitch(const Ctx& ctx);
  void Create(const Ctx& ctx, bool may_exist) override;
  // Removes the bridge, its snapshot and its firewall rule file, and leaves
  // its VRF. With force every step is tried and nothing is reported.
  void Delete(const Ctx& ctx, bool force) override;
  // Reads the bridge back with its VRF and QoS policies.
  void Get(const Ctx& ctx);
  // Reads the bridge's meter 0xfffffffd (none when it has none).
  void GetSlowPathMeter(const Ctx& ctx);
  // Takes a Bridge row as read: id, name, the VRF and QoS policies it
  // names (each read back; a reference that is not a UUID or a row that
  // cannot be read fails with GetSwitchError), the datapath.
  void applyModel(const Ctx& ctx, const BridgeRow& row);

 private:
  log::Logger logger() const;
  template <typename Fn>
  void handled(const Ctx& ctx, Fn&& fn);
  void checkName(const Ctx& ctx) const;

  std::optional<BridgeRow> bridge_;
  std::optional<std::string> fail_mode_;
  std::unique_ptr<adapter::ovs::Switch> ovs_switch_;
  adapter::ovs::PipelinePtr pipeline_;
  std::shared_ptr<objects::QoS> qos_egress_;
  std::shared_ptr<objects::QoS> qos_ingress_;
  std::weak_ptr<objects::Network> overlay_;  // the overlay network owns the bridge too
  std::shared_ptr<objects::Vrf> vrf_;
  // The SVI, owned like any port (see hold): by a network's bridge, only
  // seen by one of no network.
  std::shared_ptr<objects::Interface> svi_;
  std::weak_ptr<objects::Interface> svi_seen_;
  void holdSvi(std::shared_ptr<objects::Interface> iface);
  void adoptPorts() override;
  MeterPtr meter_slow_path_;
  std::string firewall_dir_{kDefaultFirewallDirectory};
};

// ---- factories ----
// A new bridge: random ID, name "ovs-" and the first six characters of the
// ID (of the network's ID when a network is given), options in order.
template <typename T>
std::shared_ptr<T> New(const Ctx& ctx, const std::vector<Option>& options = {});
template <>
std::shared_ptr<Entry> New<Entry>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<OvS> New<OvS>(const Ctx& ctx, const std::vector<Option>& options);
// A bridge read back (random ID, no default name, the options, then Get);
// none when that fails (the cause logged at debug level).
template <typename T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options = {});
template <>
std::shared_ptr<OvS> Get<OvS>(const Ctx& ctx, const std::vector<Option>& options);
// Get with WithID; "sw not found" when it gives none.
std::shared_ptr<OvS> GetByID(const Ctx& ctx, const uuid::UUID& id);
// The text parsed as a UUID (its parse error unchanged), then GetByID.
std::shared_ptr<OvS> GetByIDString(const Ctx& ctx, const std::string& id);

// ---- options ----
Option WithID(const uuid::UUID& id);
Option WithName(const std::string& name);
Option WithInterface(std::shared_ptr<objects::Interface> iface);
Option WithNetwork(std::shared_ptr<objects::Network> network);
Option WithVrf(std::shared_ptr<objects::Vrf> vrf);
Option WithOverlayNetwork(std::shared_ptr<objects::Network> network);  // OvS only
Option WithFailMode(std::optional<std::string> mode);                 // OvS only
Option WithPipeline(adapter::ovs::PipelinePtr pipeline);              // OvS only
// OvS only, and only the slow-path meter (0xfffffffd); others are ignored.
Option WithMeter(MeterPtr meter);
Option WithDPDK();
// OvS only: where the firewall rule files live (tests).
Option WithFirewallDirectory(std::string dir);

// A firewall rule index: the OpenFlow priority (low 16 bits) and the table
// offset (bits 16 to 18); bits 19 to 31 are ignored.
std::pair<uint16_t, uint8_t> GetOpenflowPriorityWithOffset(uint32_t index);

// ---- registration ----
const objects::Type& TypeMarker();
const objects::Type& TypeOvS();
// Registers the package "switches", "ovs" and its factory, once.
void Register();

}  // namespace corvane::objects::switches
