/*
 * Builds the three setting-less pipeline kinds from a SmallKind description. define() creates the
 * kind's tables and system flows as that description asks. Model() and applyModel() carry only
 * UUID, type and version through a database row. restoreSmallPipeline pairs a kind with such a
 * row. Apply runs define() before handing the topology to the switch, so a record is defined and
 * applied in one step.
 */
#include "internal/usecase/networks/pipelines/small_kinds.h"

#include "internal/adapter/ovs/vswitchd/register_field.h"

namespace corvane::usecase::networks::pipelines {
namespace {

const vswitchd::NxRegisterField& DscpCopy() {
  // The register field that the ingress IPv4 flow fills with the packet's six DSCP bits; the
  // egress class flows match on it.
  static const auto f = vswitchd::MustNewNxRegisterField(1, 0, 6);
  return f;
}

SmallPipeline Make(const SmallKind& kind, const std::vector<SmallPipeline::Option>& options) {
  // Options run in order on the fresh record, so a later option can overwrite what an earlier one
  // set.
  SmallPipeline p(kind);
  for (const auto& option : options) option(p);
  return p;
}

}  // namespace

const SmallKind& StorageKind() {
  // Fields are type, ingress_next, qos_table and egress_table. Storage sends ingress to table 50,
  // which passes to 253. External goes straight to 253. Blackhole has no next table and so drops.
  static const SmallKind k{"storage", 50, true, true};
  return k;
}
const SmallKind& ExternalKind() {
  static const SmallKind k{"external", 253, false, true};
  return k;
}
const SmallKind& BlackholeKind() {
  static const SmallKind k{"blackhole", std::nullopt, false, false};
  return k;
}

SmallPipeline NewStorage(const std::vector<SmallPipeline::Option>& options) { return Make(StorageKind(), options); }
SmallPipeline NewExternal(const std::vector<SmallPipeline::Option>& options) { return Make(ExternalKind(), options); }
SmallPipeline NewBlackhole(const std::vector<SmallPipeline::Option>& options) {
  return Make(BlackholeKind(), options);
}

std::unique_ptr<SmallPipeline> restoreSmallPipeline(const SmallKind& kind,
                                                    const adapter::ovs::ovsdb::models::Pipeline& row) {
  auto p = std::make_unique<SmallPipeline>(kind);
  p->applyModel(row);
  return p;
}

adapter::ovs::ovsdb::models::Pipeline SmallPipeline::Model() const {
  adapter::ovs::ovsdb::models::Pipeline row;
  row.SetUUID(id_.String());
  row.SetType(Type());
  row.SetVersion(Version());
  return row;
}

void SmallPipeline::applyModel(const adapter::ovs::ovsdb::models::Pipeline& row) {
  // The check comes before id_ is touched, so a row of another kind or version throws and leaves
  // the record unchanged.
  if (row.GetType() != Type() || row.GetVersion() != Version()) throw ErrInvalidModel();
  id_ = uuid::UUID::Parse(row.GetUUID());
}

void SmallPipeline::Apply(const context::Context& ctx, adapter::ovs::Switch& sw) {
  define();
  Topology::Apply(ctx, &sw);
}

void SmallPipeline::define() {
  for (const auto& spec : FindKind(kind_->type)->tables) AddTable(spec.first, std::string(spec.name));
  vswitchd::FlowMatch all;
  all.Priority = 0;
  // IPv4 at priority 100 copies DSCP into REG1, then jumps. Anything else matches the priority-0
  // catch-all and jumps with REG1 untouched, so it lands in the egress class that matches value 0.
  if (kind_->ingress_next) {
    vswitchd::FlowMatch ip;
    ip.Priority = 100;
    ip.Ethertype = 0x0800;
    auto copy = newSystemFlow(TableIngressGlobal(), &ip);
    copy->Move("OXM_OF_IP_DSCP", "NXM_NX_REG1", 6, 0, 0);
    copy->GotoID(*kind_->ingress_next);
    newSystemFlow(TableIngressGlobal(), &all)->GotoID(*kind_->ingress_next);
  } else {
    newSystemFlow(TableIngressGlobal(), &all);  // no action: dropped
  }
  if (kind_->qos_table) newSystemFlow(TableQosProcessing(), &all)->GotoID(253);
  if (kind_->egress_table) {
    const struct {
      uint16_t priority;
      uint32_t value;
      uint32_t queue;
    } classes[] = {{3, 0x38, 2}, {2, 0x30, 1}, {1, 0x28, 1}, {0, 0, 0}};
    for (const auto& c : classes) {
      vswitchd::FlowMatch m;
      m.Priority = c.priority;
      if (c.value) DscpCopy().ApplyMatchWithMask(&m, c.value, 0x38);
      auto f = newSystemFlow(TableEgressGlobal(), &m);
      f->SetQueue(c.queue);
      f->OutputNormal();
    }
  }
}

}  // namespace corvane::usecase::networks::pipelines
