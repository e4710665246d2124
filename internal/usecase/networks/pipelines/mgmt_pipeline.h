// The management kind: the bridge of a management network. Tracks IPv4,
// commits new connections with a mark derived from the bridge's UUID, and
// has three customer tables (QoS, tracked, access) without chains. Unlike
// the other kinds, applying a record again starts from an empty layout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/usecase/networks/pipelines/frame.h"

namespace corvane::usecase::networks::pipelines::mgmt {

using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;

class Pipeline : public Frame, public adapter::ovs::Pipeline, public CustomerFlows {
 public:
  using Option = std::function<void(Pipeline&)>;
  static constexpr std::string_view kType = "mgmt";

  void SetID(const uuid::UUID& id) { id_ = id; }
  uuid::UUID ID() const override { return id_; }
  std::string Type() const override { return std::string(kType); }
  int64_t Version() const override { return 1; }
  void SetCtMark(uint32_t mark) { ct_mark_ = mark; }
  uint32_t CtMark() const { return ct_mark_; }
  adapter::ovs::ovsdb::models::Pipeline Model() const override;
  void applyModel(const adapter::ovs::ovsdb::models::Pipeline& row);

  // Resets the layout, takes the mark from the bridge's UUID, declares the
  // tables and their system flows and binds them to the switch.
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override;
  void define();

  bool IsSystemFlow(const vswitchd::FlowTableEntry& flow) const { return isSystemCookie(flow.Cookie()); }

  vswitchd::Table* TableIngressGlobal() const { return Table(0).get(); }
  vswitchd::Table* TableQosProcessing() const { return Table(50).get(); }
  vswitchd::Table* TableEgressProcessing() const override { return Table(60).get(); }
  vswitchd::Table* TableConnectionTracking() const { return Table(90).get(); }
  vswitchd::Table* TableConnectionTrackingFinal() const { return Table(95).get(); }
  vswitchd::Table* TableAccess() const { return Table(100).get(); }
  vswitchd::Table* TableEgressGlobal() const override { return Table(253).get(); }

  // Customer flows: the priority is the rule index (at most 65535).
  vswitchd::Table* NetworkFlowTable(bool ct, bool qos) const;
  FlowPtr NewNetworkFlow(vswitchd::Table* table, uint16_t priority, const vswitchd::FlowMatch& match,
                         uint32_t port);
  bool IsCustomerFlow(const vswitchd::FlowTableEntry* flow) const override;
  // The priority (0 without a table or a match).
  uint32_t CountRuleIndex(const vswitchd::FlowTableEntry* flow) const override;
  // The table's own name.
  std::string TableNameOf(const vswitchd::FlowTableEntry* flow) const override;

 private:
  friend Pipeline New(const std::vector<Pipeline::Option>& options);
  uuid::UUID id_;
  uint32_t ct_mark_ = 0;
};

Pipeline New(const std::vector<Pipeline::Option>& options = {});
std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row);

}  // namespace corvane::usecase::networks::pipelines::mgmt

namespace corvane::usecase::networks::pipelines {
inline mgmt::Pipeline NewManagement(const std::vector<mgmt::Pipeline::Option>& options = {}) {
  return mgmt::New(options);
}
}  // namespace corvane::usecase::networks::pipelines
