// The datalink kind: the bridge of a datalink network, with its routing
// table number (`vrf`) in other_config, and the NAT vocabulary that the NAT
// objects build their flows and select-group buckets with (floating pairs,
// load balancing, masquerade). The builders only build; they send nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/usecase/networks/pipelines/frame.h"
#include "pkg/net/ip.h"

namespace corvane::usecase::networks::pipelines::datalink {

using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;

class Pipeline : public Frame, public adapter::ovs::Pipeline {
 public:
  using Option = std::function<void(Pipeline&)>;
  static constexpr std::string_view kType = "datalink";
  static constexpr int64_t kVersion = 1;

  void SetID(const uuid::UUID& id) { id_ = id; }
  uuid::UUID ID() const override { return id_; }
  std::string Type() const override { return std::string(kType); }
  int64_t Version() const override { return kVersion; }
  void SetVrf(uint32_t vrf) { vrf_ = vrf; }
  uint32_t Vrf() const { return vrf_; }

  adapter::ovs::ovsdb::models::Pipeline Model() const override;
  void applyModel(const adapter::ovs::ovsdb::models::Pipeline& row);
  std::map<std::string, std::string> otherConfig() const;
  void applyOtherConfig(const std::map<std::string, std::string>* config);

  // Declares the tables and their system flows, then binds them to the
  // switch. Sends nothing.
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override {
    define();
    Topology::Apply(ctx, &sw);
  }
  void define();

  vswitchd::Table* TableIngressGlobal() const { return Table(0).get(); }
  vswitchd::Table* TableFloating() const { return Table(10).get(); }
  vswitchd::Table* TableLoadBalance() const { return Table(20).get(); }
  vswitchd::Table* TableConntrack() const { return Table(30).get(); }
  vswitchd::Table* TableMasquerade() const { return Table(40).get(); }
  vswitchd::Table* TableEgressGlobal() const { return Table(253).get(); }

  // NAT flows; `network` is an address with the bits outside its mask zero.
  FlowPtr NewGeneralFloatingFlow(const uuid::UUID& id, const net::IPNet& network, uint16_t priority) const;
  std::vector<FlowPtr> NewPairsFloatingFLow(const uuid::UUID& id, const net::IP& external, const net::IP& internal,
                                            uint16_t priority) const;
  FlowPtr NewGeneralLoadBalanceFlow(const uuid::UUID& id, const net::IPNet& network, uint16_t priority) const;
  std::vector<FlowPtr> NewPairsLoadBalanceFlow(const uuid::UUID& id, uint32_t group, const net::IP& virtual_address,
                                               const std::vector<net::IP>& downstreams, uint16_t priority) const;
  std::vector<vswitchd::FlowActionPtr> NewLoadBalanceActions(const uuid::UUID& id, const net::IP& downstream) const;
  std::vector<FlowPtr> NewMasqueradeFlow(const uuid::UUID& id, const net::IPNet& network, uint16_t priority,
                                         uint32_t zone, const net::IP& first, const net::IP& last) const;

  // The flows of one NAT priority in FLOATING, LOAD_BALANCE or CONNTRACK
  // (found by their exact cookie); throws the flow kind's not-found error
  // when there are none. The list can be walked any number of times.
  // Reads the bridge of `sw` (the switch facade's flow dump); "pipeline is
  // not applied to switch" before the pipeline has its tables.
  std::vector<FlowPtr> DumpFloatingsFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                          uint16_t priority) const;
  std::vector<FlowPtr> DumpLoadBalanceFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                            uint16_t priority) const;
  std::vector<FlowPtr> DumpMasqueradeFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                           uint16_t priority) const;
  // The same through any flow dump of the bridge (given the filter flows,
  // it returns what the switch holds), for callers that reach the bridge
  // through a switch of their own.
  using FlowDumper = std::function<std::vector<FlowPtr>(const vswitchd::FlowList& filters)>;
  std::vector<FlowPtr> DumpFloatingsFlows(const FlowDumper& dump, uint16_t priority) const;
  std::vector<FlowPtr> DumpLoadBalanceFlows(const FlowDumper& dump, uint16_t priority) const;
  std::vector<FlowPtr> DumpMasqueradeFlows(const FlowDumper& dump, uint16_t priority) const;

 private:
  std::vector<FlowPtr> dumpNatFlows(const FlowDumper& dump, vswitchd::Table* table, uint16_t priority) const;
  FlowPtr newNatFlow(vswitchd::Table* table, const vswitchd::FlowMatch& match, const uuid::UUID& id) const;

  uuid::UUID id_;
  uint32_t vrf_ = 0;
};

Pipeline New(const std::vector<Pipeline::Option>& options = {});
std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row);

}  // namespace corvane::usecase::networks::pipelines::datalink

namespace corvane::usecase::networks::pipelines {
inline datalink::Pipeline NewDatalink(const std::vector<datalink::Pipeline::Option>& options = {}) {
  return datalink::New(options);
}
}  // namespace corvane::usecase::networks::pipelines
