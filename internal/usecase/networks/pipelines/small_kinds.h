// The three kinds without settings or builders: storage (DSCP copy, a QoS
// table, egress queue by DSCP class), external (DSCP copy, egress queue by
// class) and blackhole (drops everything). One record type serves them,
// told apart by a small description, so each kind's shape is data.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/usecase/networks/pipelines/frame.h"

namespace corvane::usecase::networks::pipelines {

struct SmallKind {
  std::string_view type;
  std::optional<uint8_t> ingress_next;  // where table 0 sends traffic; none: it drops
  bool qos_table;                       // table 50 passes everything to 253
  bool egress_table;                    // table 253 queues by DSCP class
};

class SmallPipeline : public Frame, public adapter::ovs::Pipeline {
 public:
  using Option = std::function<void(SmallPipeline&)>;

  explicit SmallPipeline(const SmallKind& kind) : kind_(&kind) {}

  void SetID(const uuid::UUID& id) { id_ = id; }
  uuid::UUID ID() const override { return id_; }
  std::string Type() const override { return std::string(kind_->type); }
  int64_t Version() const override { return 1; }
  // No other_config: these kinds have no settings.
  adapter::ovs::ovsdb::models::Pipeline Model() const override;
  void applyModel(const adapter::ovs::ovsdb::models::Pipeline& row);

  void define();
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override;

  vswitchd::Table* TableIngressGlobal() const { return Table(0).get(); }
  vswitchd::Table* TableQosProcessing() const { return Table(50).get(); }
  vswitchd::Table* TableEgressGlobal() const { return Table(253).get(); }

 private:
  const SmallKind* kind_;
  uuid::UUID id_;
};

const SmallKind& StorageKind();
const SmallKind& ExternalKind();
const SmallKind& BlackholeKind();

SmallPipeline NewStorage(const std::vector<SmallPipeline::Option>& options = {});
SmallPipeline NewExternal(const std::vector<SmallPipeline::Option>& options = {});
SmallPipeline NewBlackhole(const std::vector<SmallPipeline::Option>& options = {});
// A record of the row's kind; throws ErrInvalidModel for another kind.
std::unique_ptr<SmallPipeline> restoreSmallPipeline(const SmallKind& kind,
                                                    const adapter::ovs::ovsdb::models::Pipeline& row);

}  // namespace corvane::usecase::networks::pipelines
