/*
 * Builds the datalink pipeline's OpenFlow flows and keeps its routing table number (vrf_) in the
 * OVSDB row's other_config through Model and applyModel. define() declares the tables from the
 * kind's spec and installs the system flows. Ingress (0) sends untunnelled traffic through the
 * floating (10), load-balance (20) and conntrack (30) stages, and everything else straight to
 * egress (253), which picks a queue from the copied DSCP and routes in vrf_. The New* builders
 * return detached NAT flows tagged with a NAT object's UUID, for the caller to send. The Dump*
 * methods find those flows again on the switch by exact cookie, so define must have run first, or
 * they throw ErrPipelineNotApplied.
 */
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"

#include <charconv>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "internal/common/utils/ip.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/openflow15/nx_match.h"

namespace corvane::usecase::networks::pipelines::datalink {
namespace {

namespace of = quarnel::openflow15;
using vswitchd::FlowMatch;

// IPv4 EtherType; OpenFlow only accepts IPv4 address fields when the match also fixes this
// prerequisite, so every address match starts from IPv4().
constexpr uint16_t kEthIPv4 = 0x0800;

// reg4[0..1]: masquerade direction; reg4[2..17]: its zone.
const vswitchd::NxRegisterField& Direction() {
  static const auto f = vswitchd::MustNewNxRegisterField(4, 0, 2);
  return f;
}
// reg1[0..5] holds the 6-bit DSCP that ingress copies with copy_dscp, so egress table 253 can
// match it with a mask.
const vswitchd::NxRegisterField& DscpCopy() {
  static const auto f = vswitchd::MustNewNxRegisterField(1, 0, 6);
  return f;
}
const vswitchd::NxRegisterField& Zone() {
  static const auto f = vswitchd::MustNewNxRegisterField(4, 2, 16);
  return f;
}

// FlowMatch stores masks as IP-typed fields, so the mask bytes are reused unchanged as an address.
net::IP AsIP(const net::IPMask& mask) { return net::IP(mask.bytes()); }
// All-ones mask, used to match one exact address as a /32.
net::IP Host() { return *net::ParseIP("255.255.255.255"); }

FlowMatch IPv4(uint16_t priority) {
  FlowMatch m;
  m.Priority = priority;
  m.Ethertype = kEthIPv4;
  return m;
}
void Source(FlowMatch& m, const net::IPNet& n) {
  m.IpSa = n.ip;
  m.IpSaMask = AsIP(n.mask);
}
void Destination(FlowMatch& m, const net::IPNet& n) {
  m.IpDa = n.ip;
  m.IpDaMask = AsIP(n.mask);
}
// A match holding only IpSa makes SetFieldByMatch emit a set-field that rewrites the source
// address alone; SetDestination does the same for IpDa.
void SetSource(vswitchd::FlowTableEntry& f, const net::IP& ip) {
  FlowMatch set;
  set.IpSa = ip;
  f.SetFieldByMatch(set);
}
void SetDestination(vswitchd::FlowTableEntry& f, const net::IP& ip) {
  FlowMatch set;
  set.IpDa = ip;
  f.SetFieldByMatch(set);
}

// The conntrack zone is read from reg4[2..17], the bits that Zone() loads in table 30. Table 30
// and table 40 therefore use the same zone for a connection.
std::shared_ptr<vswitchd::ConnectionTrackingZone> ZoneFromReg4() {
  auto zone = vswitchd::NewConnectionTrackingZone();
  zone->SetSrcField(of::newNXRegHeader(4, false)).SetSrcRange(of::NewNXRange(2, 17));
  return zone;
}

// CT NAT range fields take the 4-byte form of the address.
of::IPAddr Bytes4(const net::IP& ip) {
  auto v4 = ip.To4();
  return of::IPAddr(v4.bytes().begin(), v4.bytes().end());
}

}  // namespace

// Options run in order, so a later option overrides what an earlier one set.
Pipeline New(const std::vector<Pipeline::Option>& options) {
  Pipeline p;
  for (const auto& option : options) option(p);
  return p;
}

// Starts from a default pipeline and overlays the row; this throws on a wrong type or version or
// on a malformed vrf.
std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row) {
  auto p = std::make_unique<Pipeline>(New());
  p->applyModel(row);
  return p;
}

// vrf_ is written in decimal, so a fresh pipeline writes "0".
std::map<std::string, std::string> Pipeline::otherConfig() const { return {{"vrf", std::to_string(vrf_)}}; }

void Pipeline::applyOtherConfig(const std::map<std::string, std::string>* config) {
  if (!config) return;
  auto it = config->find("vrf");
  if (it == config->end()) return;
  const std::string& v = it->second;
  uint32_t vrf = 0;
  // from_chars alone would accept a numeric prefix. For example, "0x10" stops at 'x', which the
  // end check catches; the digit check also rejects "" and a leading sign. "4294967296" fails with
  // out-of-range.
  bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), vrf);
  if (!digits || ec != std::errc() || end != v.data() + v.size()) {
    throw errors::Error(fmt::format("pipelines: invalid vrf value {}", Quote(v)));
  }
  // vrf_ is assigned only after every check passes, so a rejected value leaves the previous vrf in
  // place.
  vrf_ = vrf;
}

adapter::ovs::ovsdb::models::Pipeline Pipeline::Model() const {
  adapter::ovs::ovsdb::models::Pipeline row;
  row.SetUUID(id_.String());
  row.SetType(Type());
  row.SetVersion(Version());
  row.SetOtherConfig(otherConfig());
  return row;
}

void Pipeline::applyModel(const adapter::ovs::ovsdb::models::Pipeline& row) {
  // The check runs before id_ is touched, so a row of another kind or version changes nothing.
  if (row.GetType() != Type() || row.GetVersion() != Version()) throw ErrInvalidModel();
  id_ = uuid::UUID::Parse(row.GetUUID());
  const auto& config = row.GetOtherConfig();
  // A row without other_config leaves vrf_ as it was.
  applyOtherConfig(config ? &*config : nullptr);
}

// Flows are added straight to the tables, so a second call on the same pipeline throws.
void Pipeline::define() {
  for (const auto& spec : FindKind(kType)->tables) AddTable(spec.first, std::string(spec.name));
  // Installs a priority-0 catch-all on a table that jumps to table next.
  auto goto_all = [&](vswitchd::Table* table, uint8_t next) {
    FlowMatch all;
    all.Priority = 0;
    newSystemFlow(table, &all)->GotoID(next);
  };
  // Copies the 6 DSCP bits of the IP header into reg1 bits 0..5.
  auto copy_dscp = [](vswitchd::FlowTableEntry& f) { f.Move("OXM_OF_IP_DSCP", "NXM_NX_REG1", 6, 0, 0); };

  // 0: untunnelled traffic takes the NAT stages, the rest goes straight out.
  {
    // Priority 3 handles untunnelled IPv4, which gets its DSCP copied and enters NAT. Priority 2
    // sends other untunnelled traffic into NAT without a copy, since it has no IP DSCP. Priority 1
    // copies DSCP for tunnelled IPv4 and skips NAT. Priority 0 sends the rest to 253.
    auto ip = IPv4(3);
    ip.TunnelId = 0;
    ip.Vni = 0;
    auto f = newSystemFlow(TableIngressGlobal(), &ip);
    copy_dscp(*f);
    f->GotoID(10);
    FlowMatch plain;
    plain.Priority = 2;
    plain.TunnelId = 0;
    plain.Vni = 0;
    newSystemFlow(TableIngressGlobal(), &plain)->GotoID(10);
    auto tunnelled = IPv4(1);
    auto t = newSystemFlow(TableIngressGlobal(), &tunnelled);
    copy_dscp(*t);
    t->GotoID(253);
    goto_all(TableIngressGlobal(), 253);
  }
  goto_all(TableFloating(), 20);
  goto_all(TableLoadBalance(), 30);
  // Conntrack's default skips table 40. Only packets recirculated by a ct action from table 30
  // reach masquerade.
  goto_all(TableConntrack(), 253);
  // 40: no priority-0 flow; what no flow takes is dropped by the table miss.
  {
    FlowMatch invalid;
    // It sits above the 4099/4100 flows and has no actions, so a tracked invalid packet is
    // dropped.
    invalid.Priority = 4101;
    invalid.CtStates = of::NewCTStates();
    invalid.CtStates->SetTrk();
    invalid.CtStates->SetInv();
    newSystemFlow(TableMasquerade(), &invalid);
    // Each call builds a new ct_nat action, so no action object is shared between flows.
    auto nat = [] {
      std::vector<of::ActionPtr> nested = {of::NewNXActionCTNAT()};
      return nested;
    };
    // Four flows result: each direction with est and with rel. New connections are handled by the
    // per-object commit flow from NewMasqueradeFlow.
    for (uint32_t direction : {2u, 1u}) {
      for (bool established : {true, false}) {
        auto m = IPv4(direction == 2 ? 4100 : 4099);
        m.CtStates = of::NewCTStates();
        m.CtStates->SetTrk();
        if (established) {
          m.CtStates->SetEst();
        } else {
          m.CtStates->SetRel();
        }
        // Matches the direction that a table 30 flow loaded into reg4[0..1]. Direction 1 comes
        // from a source inside the network, and direction 2 comes from a destination in the
        // masquerade range.
        Direction().ApplyMatch(&m, direction);
        auto f = newSystemFlow(TableMasquerade(), &m);
        if (direction == 2) {
          // Replies towards the masquerade addresses: translated back.
          f->ConnectionTracking(false, false, TableEgressGlobal(), ZoneFromReg4(), nat());
        } else {
          // With no table given, the ct action is nested inside the routing action. Outbound
          // established traffic is therefore un-NATed and then routed in vrf_ in one step.
          auto ct = vswitchd::NewActionConnectionTracking(false, false, std::nullopt, ZoneFromReg4(), nat());
          f->Routing(vrf_, {ct->GetActionMessage()});
        }
      }
    }
  }
  // 253: egress queue by DSCP class, then routing in the VRF.
  const struct {
    uint16_t priority;
    uint32_t value;
    uint32_t queue;
  } classes[] = {{3, 0x38, 2}, {2, 0x30, 1}, {1, 0x28, 1}, {0, 0, 0}};
  for (const auto& c : classes) {
    FlowMatch m;
    m.Priority = c.priority;
    // The zero entry gets no DSCP match and becomes the priority-0 catch-all on queue 0.
    if (c.value) DscpCopy().ApplyMatchWithMask(&m, c.value, 0x38);
    auto f = newSystemFlow(TableEgressGlobal(), &m);
    f->SetQueue(c.queue);
    f->Routing(vrf_);
  }
}

// The flow is detached, so the table itself never holds it. Its cookie carries the flow priority,
// which dumpNatFlows later searches by, and the UUID ties it to its NAT object.
FlowPtr Pipeline::newNatFlow(vswitchd::Table* table, const FlowMatch& match, const uuid::UUID& id) const {
  // Flows of one NAT object overlap at equal priority; the switch must take
  // them, so they never carry the check-overlap flag (new entries do not).
  auto flow = newDetachedSystemFlow(table, &match);
  flow->SetUUID(id);
  return flow;
}

FlowPtr Pipeline::NewGeneralFloatingFlow(const uuid::UUID& id, const net::IPNet& network, uint16_t priority) const {
  // Setting bit 12 lifts the flow above the pair flows of the same NAT priority, for example 100
  // becomes 4196. Traffic between two addresses of network then reaches 253 without being
  // rewritten.
  auto m = IPv4(priority | 0x1000);
  Source(m, network);
  Destination(m, network);
  auto f = newNatFlow(TableFloating(), m, id);
  f->GotoID(253);
  return f;
}

std::vector<FlowPtr> Pipeline::NewPairsFloatingFLow(const uuid::UUID& id, const net::IP& external,
                                                    const net::IP& internal, uint16_t priority) const {
  // The inbound flow matches external/32 as destination and rewrites it to internal. The outbound
  // flow matches internal/32 as source and rewrites it to external. Both go to 253, and the list
  // always holds two flows, inbound first.
  auto in = IPv4(priority);
  Destination(in, {external, net::IPMask(Host().bytes())});
  auto inbound = newNatFlow(TableFloating(), in, id);
  SetDestination(*inbound, internal);
  inbound->GotoID(253);
  auto out = IPv4(priority);
  Source(out, {internal, net::IPMask(Host().bytes())});
  auto outbound = newNatFlow(TableFloating(), out, id);
  SetSource(*outbound, external);
  outbound->GotoID(253);
  return {inbound, outbound};
}

FlowPtr Pipeline::NewGeneralLoadBalanceFlow(const uuid::UUID& id, const net::IPNet& network,
                                            uint16_t priority) const {
  auto m = IPv4(priority | 0x1000);
  Source(m, network);
  Destination(m, network);
  auto f = newNatFlow(TableLoadBalance(), m, id);
  f->GotoID(253);
  return f;
}

std::vector<FlowPtr> Pipeline::NewPairsLoadBalanceFlow(const uuid::UUID& id, uint32_t group,
                                                       const net::IP& virtual_address,
                                                       const std::vector<net::IP>& downstreams,
                                                       uint16_t priority) const {
  // Traffic to the virtual address goes to the select group. Each downstream gets a return flow
  // that rewrites its source back to the virtual address. With no downstreams, only the group flow
  // is returned.
  auto m = IPv4(priority);
  Destination(m, {virtual_address, net::IPMask(Host().bytes())});
  auto to_group = newNatFlow(TableLoadBalance(), m, id);
  to_group->Group(group);
  std::vector<FlowPtr> out = {to_group};
  for (const auto& d : downstreams) {
    auto back = IPv4(priority);
    Source(back, {d, net::IPMask(Host().bytes())});
    auto f = newNatFlow(TableLoadBalance(), back, id);
    SetSource(*f, virtual_address);
    f->GotoID(253);
    out.push_back(f);
  }
  return out;
}

std::vector<vswitchd::FlowActionPtr> Pipeline::NewLoadBalanceActions(const uuid::UUID& id,
                                                                     const net::IP& downstream) const {
  // These are the actions of one group bucket: tag the UUID, rewrite the destination to this
  // downstream, and resubmit to 253.
  FlowMatch set;
  set.IpDa = downstream;
  return {vswitchd::NewActionSetUUID(id), vswitchd::NewActionSetFieldFromMatch(set),
          vswitchd::NewActionResubmit(std::nullopt, 253)};
}

std::vector<FlowPtr> Pipeline::NewMasqueradeFlow(const uuid::UUID& id, const net::IPNet& network, uint16_t priority,
                                                 uint32_t zone, const net::IP& first, const net::IP& last) const {
  // Bit 12 is forced on the zone, for example zone 7 becomes 0x1007 (4103), which is stored
  // shifted by 2 as 0x401c in reg4.
  const uint32_t z = zone | 0x1000;
  // A table 30 flow for untracked packets. It loads the direction and zone into reg4 and then
  // recirculates through ct in that zone to table 40, where the packet arrives tracked.
  auto untracked = [&](auto&& place, uint32_t direction) {
    auto m = IPv4(priority);
    m.CtStates = of::NewCTStates();
    m.CtStates->UnsetTrk();
    place(m);
    auto f = newNatFlow(TableConntrack(), m, id);
    Direction().Load(f.get(), direction);
    Zone().Load(f.get(), z);
    f->ConnectionTracking(false, false, TableMasquerade(), ZoneFromReg4());
    return f;
  };
  std::vector<FlowPtr> out;
  // The output order is fixed: the source flow (direction 1), one destination flow per prefix
  // (direction 2), the intra-network pass, and then the commit flow.
  out.push_back(untracked([&](FlowMatch& m) { Source(m, network); }, 1));
  for (const auto& prefix : common::utils::AggregateRange(first, last)) {
    out.push_back(untracked([&](FlowMatch& m) { Destination(m, prefix); }, 2));
  }
  // At priority | 0x2000 (100 becomes 8292), traffic inside network outranks the commit flow and
  // leaves without NAT.
  auto intra = IPv4(priority | 0x2000);
  Source(intra, network);
  Destination(intra, network);
  auto pass = newNatFlow(TableMasquerade(), intra, id);
  pass->GotoID(253);
  out.push_back(pass);

  // A new connection from network is committed with source NAT into first..last, the address
  // chosen by hash, and then routed in vrf_.
  auto fresh = IPv4(priority);
  fresh.CtStates = of::NewCTStates();
  fresh.CtStates->SetTrk();
  fresh.CtStates->SetNew();
  Source(fresh, network);
  auto commit = newNatFlow(TableMasquerade(), fresh, id);
  auto nat = of::NewNXActionCTNAT();
  nat->SetSNAT();
  nat->SetRangeIPv4Min(Bytes4(first));
  nat->SetRangeIPv4Max(Bytes4(last));
  nat->SetProtoHash();
  auto ct = vswitchd::NewActionConnectionTracking(true, false, std::nullopt, ZoneFromReg4(), {nat});
  commit->Routing(vrf_, {ct->GetActionMessage()});
  out.push_back(commit);
  return out;
}

std::vector<FlowPtr> Pipeline::dumpNatFlows(const FlowDumper& dump, vswitchd::Table* table, uint16_t priority) const {
  // A table is missing until define has run; this is reported as not applied rather than as not
  // found.
  if (!table) throw adapter::ovs::errors::ErrPipelineNotApplied();
  // No match: every flow of the table whose cookie is exactly this one.
  auto filter = std::make_shared<vswitchd::FlowTableEntry>();
  filter->SetTable(table);
  filter->SetCookie(newSystemCookie(priority));
  const vswitchd::FlowList filters{filter};
  auto flows = dump(filters);
  // An empty result is an error, never an empty list.
  if (flows.empty()) throw adapter::ovs::errors::ErrFlowNotFound();
  return flows;
}

std::vector<FlowPtr> Pipeline::DumpFloatingsFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                                  uint16_t priority) const {
  // Adapts the switch facade's DumpFlows to a FlowDumper; ctx and sw are only used during this
  // call.
  return DumpFloatingsFlows([&](const vswitchd::FlowList& f) { return sw.DumpFlows(ctx, &f); }, priority);
}
std::vector<FlowPtr> Pipeline::DumpLoadBalanceFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                                    uint16_t priority) const {
  return DumpLoadBalanceFlows([&](const vswitchd::FlowList& f) { return sw.DumpFlows(ctx, &f); }, priority);
}
std::vector<FlowPtr> Pipeline::DumpMasqueradeFlows(const context::Context& ctx, adapter::ovs::Switch& sw,
                                                   uint16_t priority) const {
  return DumpMasqueradeFlows([&](const vswitchd::FlowList& f) { return sw.DumpFlows(ctx, &f); }, priority);
}

std::vector<FlowPtr> Pipeline::DumpFloatingsFlows(const FlowDumper& dump, uint16_t priority) const {
  return dumpNatFlows(dump, TableFloating(), priority);
}
std::vector<FlowPtr> Pipeline::DumpLoadBalanceFlows(const FlowDumper& dump, uint16_t priority) const {
  return dumpNatFlows(dump, TableLoadBalance(), priority);
}
// Only table 30 is searched. Table 30 holds the object's untracked flows at the given priority;
// its table 40 flows are not returned.
std::vector<FlowPtr> Pipeline::DumpMasqueradeFlows(const FlowDumper& dump, uint16_t priority) const {
  return dumpNatFlows(dump, TableConntrack(), priority);
}

}  // namespace corvane::usecase::networks::pipelines::datalink
