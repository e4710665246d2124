// The default kind: the OpenFlow program of the bridges of L2, L2 overlay
// and L3 networks. Its 59 tables, their system flows, the builders of the
// port-, patch- and VNI-dependent flows, and its settings with their
// other_config text forms (default_settings.cpp).
//
// A record lives for one request: made by NewDefault (or restored from its
// row by restorePipeline), given its settings, applied once to a switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "internal/common/utils/integer.h"
#include "internal/usecase/networks/pipelines/frame.h"
#include "pkg/net/ip.h"

namespace corvane::usecase::networks::pipelines::defaults {

using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;
// newSystemFlow (added to the table) or newDetachedSystemFlow (free-standing).
using FlowMaker = std::function<FlowPtr(vswitchd::Table*, const vswitchd::FlowMatch*)>;
using OtherConfig = std::map<std::string, std::string>;
using DomainPorts = std::set<uint32_t>;

// Rule index <-> (priority, offset); the offset of a flow is its table
// number modulo 10.
std::pair<uint16_t, uint8_t> getOpenflowPriorityWithOffset(uint32_t rule_index);
uint32_t getRuleIndexByOpenflowPriorityAndOffset(uint16_t priority, uint8_t offset);
uint32_t CountRuleIndex(const vswitchd::FlowTableEntry& flow);
// The table's name without a trailing "(digits)"; empty without a table.
std::string tableBaseName(const vswitchd::Table* table);
std::string TableNameOf(const vswitchd::FlowTableEntry* flow);
uint32_t DomainIngressPort(const vswitchd::FlowTableEntry& flow);
uint32_t DomainEgressPort(const vswitchd::FlowTableEntry& flow);

class Pipeline : public Frame,
                 public adapter::ovs::Pipeline,
                 public adapter::ovs::HookOnPortCreate,
                 public adapter::ovs::HookOnPatchCreate,
                 public adapter::ovs::HookOnPortDelete,
                 public CustomerFlows {
 public:
  using Option = std::function<void(Pipeline&)>;

  static constexpr std::string_view kType = "default";
  static constexpr int64_t kVersion = 1;

  void SetID(const uuid::UUID& id) { id_ = id; }
  uuid::UUID ID() const override { return id_; }
  std::string Type() const override { return std::string(kType); }
  int64_t Version() const override { return kVersion; }
  adapter::ovs::ovsdb::models::Pipeline Model() const override;

  // Declares the tables and their system flows, then binds them to the
  // switch. Sends nothing. Throws "already exists" when applied twice.
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override;

  // Settings.
  void SetGateway(const net::HardwareAddr& address) { gateway_hardware_addr_ = address; }
  void SetCtMark(uint32_t mark) { ct_mark_ = mark; }
  void SetCtZone(uint16_t zone) { ct_zone_ = zone; }
  // Above 65535 s becomes 0 (no idle expiry); truncated to whole seconds.
  void SetLearningAgingTime(std::chrono::nanoseconds d);
  void SetVNI(common::utils::Uint24 vni) { vni_ = vni; }
  common::utils::Uint24 VNI() const { return vni_; }
  // Changes the VNI of a pipeline bound to a running bridge: exchanges the
  // VNI flows (the tunnel learning flow of table 30 included) in one bundle,
  // then stores the new VNI in the bridge's pipeline row. Throws "pipeline
  // is not applied to switch" before Apply; a failed bundle leaves the VNI
  // as it was, and a failed row write exchanges the flows back.
  void UpdateVNI(const context::Context& ctx, common::utils::Uint24 vni);
  const std::optional<net::HardwareAddr>& Gateway() const { return gateway_hardware_addr_; }
  uint32_t CtMark() const { return ct_mark_; }
  uint16_t CtZone() const { return ct_zone_; }
  std::chrono::nanoseconds LearningAgingTime() const { return learning_aging_time_; }

  bool IsSystemFlow(const vswitchd::FlowTableEntry& flow) const { return isSystemCookie(flow.Cookie()); }

  // Table accessors; nullptr before Apply.
  vswitchd::Table* TableIngressGlobal() const { return Get(0); }
  vswitchd::Table* TableIngressArp() const { return Get(5); }
  vswitchd::Table* TableIngressVlanProcessing() const { return Get(10); }
  vswitchd::Table* TableIngressQosProcessing() const { return Get(20); }
  vswitchd::Table* TableIngressProcessing() const { return Get(30); }
  vswitchd::Table* TableDomainQoSProcessingIngress() const { return Get(40); }
  vswitchd::Table* TableDomainQoSProcessingEgress() const { return Get(47); }
  vswitchd::Table* TableNetworkQosProcessingIngress() const { return Get(50); }
  vswitchd::Table* TableNetworkQosProcessingEgress() const { return Get(57); }
  vswitchd::Table* TableEgressProcessing() const override { return Get(60); }
  vswitchd::Table* TableDomainConnectionTrackingIngress() const { return Get(70); }
  vswitchd::Table* TableDomainConnectionTrackingEgress() const { return Get(78); }
  vswitchd::Table* TableDomainAccessIngress() const { return Get(80); }
  vswitchd::Table* TableDomainAccessEgress() const { return Get(88); }
  vswitchd::Table* TableNetworkConnectionTrackingIngress() const { return Get(90); }
  vswitchd::Table* TableNetworkConnectionTrackingEgress() const { return Get(98); }
  vswitchd::Table* TableNetworkAccessIngress() const { return Get(100); }
  vswitchd::Table* TableNetworkAccessEgress() const { return Get(107); }
  vswitchd::Table* TableForwarding() const { return Get(243); }
  vswitchd::Table* TableEgressGlobal() const override { return Get(253); }

  // Port and patch flows (added to their tables).
  FlowPtr newVlanProcessingFlow(uint32_t port, uint16_t vlan);
  FlowPtr newForwardingFlow(uint16_t priority, uint16_t vlan, const net::HardwareAddr& address, uint32_t port);
  // The untagging flow of an access port (table 253): its frames lose the
  // pipeline's tag before normal forwarding, which takes them in by the
  // port's own VLAN.
  FlowPtr newAccessUntagFlow(uint32_t port, uint16_t vlan);
  // VNI-dependent flows; empty without a gateway address or with VNI 0.
  std::vector<FlowPtr> newIngressArpVNISystemFlows(const FlowMaker& make, uint32_t vni);
  std::vector<FlowPtr> newEgressGlobalVNISystemFlows(const FlowMaker& make, uint32_t vni);
  std::vector<FlowPtr> newVNISystemFlows(const FlowMaker& make, uint32_t vni);
  // The priority-5 learning flow of table 30 for traffic of the VNI's
  // tunnel; none for VNI 0.
  std::vector<FlowPtr> newTunnelLearningFlow(const FlowMaker& make, uint32_t vni);

  // Port and patch hooks (default_hooks.cpp): keep the flows that depend on
  // a bridge's ports in step with its ports, through the facade's session.
  void OnPortCreate(const context::Context& ctx, vswitchd::Session& session,
                    const adapter::ovs::ovsdb::models::Port& port,
                    const std::vector<adapter::ovs::ovsdb::models::Interface>& interfaces) override;
  void OnPatchCreate(const context::Context& ctx, vswitchd::Session& session,
                     const adapter::ovs::ovsdb::models::Port& port,
                     const adapter::ovs::ovsdb::models::Interface& iface,
                     const adapter::ovs::ovsdb::models::Port& peer_port,
                     const adapter::ovs::ovsdb::models::Interface& peer_iface) override {
    OnPatchCreate(ctx, session, port, &iface, peer_port, &peer_iface);
  }
  void OnPatchCreate(const context::Context& ctx, vswitchd::Session& session,
                     const adapter::ovs::ovsdb::models::Port& port,
                     const adapter::ovs::ovsdb::models::Interface* interface,
                     const adapter::ovs::ovsdb::models::Port& peer_port,
                     const adapter::ovs::ovsdb::models::Interface* peer_interface);
  void OnPatchDelete(const context::Context&, vswitchd::Session&, const adapter::ovs::ovsdb::models::Port&,
                     const adapter::ovs::ovsdb::models::Interface*, const adapter::ovs::ovsdb::models::Port&,
                     const adapter::ovs::ovsdb::models::Interface*) {}
  void OnPortDelete(const context::Context& ctx, vswitchd::Session& session,
                    const adapter::ovs::ovsdb::models::Port& port,
                    const std::vector<adapter::ovs::ovsdb::models::Interface>& interfaces) override;
  // Whether a port deletion removes this flow of the bridge.
  bool isDeletedPortFlow(const vswitchd::FlowTableEntry& flow, const DomainPorts& ports,
                         const std::set<std::string>& addresses) const;

  // Customer flows (firewall rules of networks and virtual machines); see
  // default_customer.cpp. A rule index holds the priority in bits 0-15 and
  // the table's offset from its chain's base in bits 16-18.
  vswitchd::Table* NetworkFlowTable(uint32_t rule_index, bool ct, bool qos) const;
  vswitchd::Table* DomainFlowTable(uint32_t rule_index, bool ct, bool qos) const;
  FlowPtr NewNetworkFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match);
  FlowPtr NewDomainIngressFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match,
                               uint32_t port);
  FlowPtr NewDomainEgressFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match,
                              uint32_t port);
  bool IsCustomerFlow(const vswitchd::FlowTableEntry* flow) const override;
  uint32_t CountRuleIndex(const vswitchd::FlowTableEntry* flow) const override {
    return flow ? defaults::CountRuleIndex(*flow) : 0;
  }
  std::string TableNameOf(const vswitchd::FlowTableEntry* flow) const override { return defaults::TableNameOf(flow); }
  bool IsNetworkFlow(const vswitchd::FlowTableEntry* flow) const;
  bool IsDomainFlow(const vswitchd::FlowTableEntry* flow, const DomainPorts* ports) const;
  // The predicate of a rule set's scope: the domain flows of the ports, or
  // the network flows when there are none.
  std::function<bool(const vswitchd::FlowTableEntry*)> ScopeCustomerFlow(const DomainPorts* ports) const;
  std::vector<FlowPtr>& MaskSystemFlows(std::vector<FlowPtr>& flows) const;
  std::vector<FlowPtr>& SelectDomainFlows(std::vector<FlowPtr>& flows, const DomainPorts* ports) const;

  // The settings as other_config, and back. applyOtherConfig throws the
  // first malformed value's error; keys read before it keep their values.
  OtherConfig otherConfig() const;
  void applyOtherConfig(const OtherConfig* config);
  void applyModel(const adapter::ovs::ovsdb::models::Pipeline& row);

  void define();

 private:
  friend Pipeline New(const std::vector<Pipeline::Option>& options);

  vswitchd::Table* Get(uint8_t n) const { return Table(n).get(); }
  void defineChain(uint8_t first, std::string_view name, uint8_t count);
  void zoneLoad(vswitchd::FlowTableEntry& flow) const;
  std::shared_ptr<vswitchd::FlowLearn> learnAction(bool tunnel) const;
  uint16_t learnIdleTimeout() const;

  uuid::UUID id_;
  std::optional<net::HardwareAddr> gateway_hardware_addr_;
  uint32_t ct_mark_ = 0;
  uint16_t ct_zone_ = 0;
  std::chrono::nanoseconds learning_aging_time_{0};
  common::utils::Uint24 vni_;
};

Pipeline New(const std::vector<Pipeline::Option>& options = {});
// A record from New with the row's identifier and settings; throws
// ErrInvalidModel or the settings' error.
std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row);

}  // namespace corvane::usecase::networks::pipelines::defaults

namespace corvane::usecase::networks::pipelines {
inline defaults::Pipeline NewDefault(const std::vector<defaults::Pipeline::Option>& options = {}) {
  return defaults::New(options);
}
}  // namespace corvane::usecase::networks::pipelines
