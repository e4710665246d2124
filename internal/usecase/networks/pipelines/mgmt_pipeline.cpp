/*
 * Builds the management kind. New seeds a random connection-tracking mark that options may
 * replace. Apply empties the Frame, takes the mark from the bridge UUID when there is one, lets
 * define declare the tables and system flows, and binds them to the switch. In define, IPv4 has
 * its DSCP copied to a register, passes QoS, is tracked in egress with new connections committed
 * under the mark, and ends in egress global, which picks a queue by the copied DSCP. The
 * CustomerFlows methods classify the flows NewNetworkFlow makes in tables 50, 90 and 100.
 */
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"

#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/nx_match.h"

namespace corvane::usecase::networks::pipelines::mgmt {
namespace {

namespace of = quarnel::openflow15;
using vswitchd::FlowMatch;

const vswitchd::NxRegisterField& DscpCopy() {
  static const auto f = vswitchd::MustNewNxRegisterField(1, 0, 6);
  return f;
}

uint32_t FirstFour(const uuid::UUID& id) {
  const auto& b = id.bytes();
  // Reads the first four bytes big-endian, so a UUID starting 0a0b0c0d gives 0x0a0b0c0d.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

FlowMatch Match(uint16_t priority, uint16_t ethertype = 0) {
  FlowMatch m;
  m.Priority = priority;
  m.Ethertype = ethertype;
  return m;
}

}  // namespace

Pipeline New(const std::vector<Pipeline::Option>& options) {
  Pipeline p;
  // Set before the options run, so an option calling SetCtMark replaces the random mark.
  p.ct_mark_ = FirstFour(uuid::UUID::New());
  for (const auto& option : options) option(p);
  return p;
}

std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row) {
  auto p = std::make_unique<Pipeline>(New());
  // applyModel throws ErrInvalidModel for another type or version, so no mismatched pipeline is
  // returned.
  p->applyModel(row);
  return p;
}

adapter::ovs::ovsdb::models::Pipeline Pipeline::Model() const {
  // Only UUID, type and version are written; the mark is not stored, so a restored pipeline keeps
  // the random mark from New until Apply finds a bridge UUID.
  adapter::ovs::ovsdb::models::Pipeline row;
  row.SetUUID(id_.String());
  row.SetType(Type());
  row.SetVersion(Version());
  return row;
}

void Pipeline::applyModel(const adapter::ovs::ovsdb::models::Pipeline& row) {
  if (row.GetType() != Type() || row.GetVersion() != Version()) throw ErrInvalidModel();
  id_ = uuid::UUID::Parse(row.GetUUID());
}

void Pipeline::Apply(const context::Context& ctx, adapter::ovs::Switch& sw) {
  // Reset empties the table slots first, so a second Apply rebuilds from nothing instead of
  // colliding with its own earlier system flows.
  Reset();
  std::string bridge = sw.Bridge().GetUUID();
  // The bridge UUID wins over any mark set earlier; without a bridge the current mark stays unless
  // it is zero.
  if (!bridge.empty()) {
    ct_mark_ = FirstFour(uuid::UUID::Parse(bridge));
  } else if (ct_mark_ == 0) {
    ct_mark_ = FirstFour(uuid::UUID::New());
  }
  define();
  Topology::Apply(ctx, &sw);
}

void Pipeline::define() {
  // FindKind(kType) returns the "mgmt" entry of Kinds, which declares tables 0, 50, 60, 90, 95,
  // 100 and 253.
  for (const auto& spec : FindKind(kType)->tables) AddTable(spec.first, std::string(spec.name));
  // A priority-0 flow with an empty match, the table's fallback, sending everything else to the
  // next table.
  auto goto_all = [&](vswitchd::Table* table, uint8_t next) {
    auto all = Match(0);
    newSystemFlow(table, &all)->GotoID(next);
  };
  // trk is always set or cleared; new and est are only constrained when given.
  auto states = [](bool trk, std::optional<bool> is_new = {}, std::optional<bool> est = {}) {
    auto s = of::NewCTStates();
    if (trk) s.SetTrk(); else s.UnsetTrk();
    if (is_new) { if (*is_new) s.SetNew(); else s.UnsetNew(); }
    if (est) { if (*est) s.SetEst(); else s.UnsetEst(); }
    return s;
  };

  auto ip = Match(100, 0x0800);
  auto copy = newSystemFlow(TableIngressGlobal(), &ip);
  // IPv4 has its DSCP copied into reg1 before QoS, so the egress-global classes can still match it
  // at the end.
  copy->Move("OXM_OF_IP_DSCP", "NXM_NX_REG1", 6, 0, 0);
  copy->GotoID(50);
  goto_all(TableIngressGlobal(), 50);
  goto_all(TableQosProcessing(), 60);

  auto untracked = Match(65535, 0x0800);
  untracked.CtStates = states(false);
  // Untracked IPv4 is sent through conntrack and back into this same table, where it then matches
  // one of the tracked flows below.
  newSystemFlow(TableEgressProcessing(), &untracked)
      ->ConnectionTracking(false, false, TableEgressProcessing(), vswitchd::NewConnectionTrackingZone());
  auto fresh = Match(65534, 0x0800);
  fresh.CtStates = states(true, true);
  // A new connection is committed with the pipeline's mark and continues in table 90.
  newSystemFlow(TableEgressProcessing(), &fresh)
      ->ConnectionTracking(true, false, TableConnectionTracking(), vswitchd::NewConnectionTrackingZone(),
                           {of::NewActionSetField(of::NewCTMarkMatchField(ct_mark_, nullptr))});
  auto seen = Match(65533, 0x0800);
  seen.CtStates = states(true, false);
  newSystemFlow(TableEgressProcessing(), &seen)->GotoID(90);
  // Non-IPv4 traffic skips tracking and goes straight to access.
  goto_all(TableEgressProcessing(), 100);

  goto_all(TableConnectionTracking(), 95);
  auto est = Match(0x8000, 0x0800);
  est.CtStates = states(true, {}, true);
  // Established connections jump straight to egress global; anything else falls back to access.
  newSystemFlow(TableConnectionTrackingFinal(), &est)->GotoID(253);
  goto_all(TableConnectionTrackingFinal(), 100);
  goto_all(TableAccess(), 253);

  const struct {
    uint16_t priority;
    uint32_t value;
    uint32_t queue;
  } classes[] = {{3, 0x38, 2}, {2, 0x30, 1}, {1, 0x28, 1}, {0, 0, 0}};
  for (const auto& c : classes) {
    auto m = Match(c.priority);
    if (c.value) DscpCopy().ApplyMatchWithMask(&m, c.value, 0x38);
    auto f = newSystemFlow(TableEgressGlobal(), &m);
    f->SetQueue(c.queue);
    f->OutputNormal();
  }
}

vswitchd::Table* Pipeline::NetworkFlowTable(bool ct, bool qos) const {
  // ct takes precedence over qos: (true, true) gives 90, (false, true) gives 50, and (false,
  // false) gives 100.
  return Table(ct ? 90 : qos ? 50 : 100).get();
}

FlowPtr Pipeline::NewNetworkFlow(vswitchd::Table* table, uint16_t priority, const FlowMatch& match, uint32_t port) {
  // Works on a copy so the caller's match keeps its own port and priority.
  auto copy = match.DeepCopy();
  copy.InputPort = port;
  copy.Priority = priority;
  auto flow = table->NewFlow(&copy);
  flow->EnableCheckOverlap();
  return flow;
}

bool Pipeline::IsCustomerFlow(const vswitchd::FlowTableEntry* flow) const {
  // NewNetworkFlow sets no system cookie, which is what separates these flows from the system
  // flows in the same tables.
  if (!flow || !flow->GetTable() || !flow->Match || IsSystemFlow(*flow)) return false;
  uint8_t n = flow->GetTable()->Index();
  return n == 50 || n == 90 || n == 100;
}

uint32_t Pipeline::CountRuleIndex(const vswitchd::FlowTableEntry* flow) const {
  if (!flow || !flow->GetTable() || !flow->Match) return 0;
  // The priority stands for the rule index, as NewNetworkFlow stores it.
  return flow->Match->Priority;
}

std::string Pipeline::TableNameOf(const vswitchd::FlowTableEntry* flow) const {
  return flow && flow->GetTable() ? flow->GetTable()->Name() : "";
}

}  // namespace corvane::usecase::networks::pipelines::mgmt
