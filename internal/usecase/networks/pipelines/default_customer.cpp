// The default kind's customer-flow vocabulary: where a firewall rule's flows
// go (rule index -> chain table and priority), how they are built, and how a
// flow read back is classified (system, network, domain of some ports).
#include <regex>

#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

// Covers all 32 bits of reg0, the port that domain ingress flows match on.
const vswitchd::NxRegisterField& DestinationPort() {
  static const auto f = vswitchd::MustNewNxRegisterField(0, 0, 32);
  return f;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}
// Table names are compared after tableBaseName strips the stage suffix, so every stage table of a
// chain counts.
bool isNetworkFlowTable(const vswitchd::Table* t) {
  return IsOneOf(tableBaseName(t), {"ACCESS", "QOS_PROCESSING", "CONNECTION_TRACKING"});
}
bool isDomainFlowTable(const vswitchd::Table* t) {
  return IsOneOf(tableBaseName(t), {"DOMAIN_ACCESS", "DOMAIN_QOS_PROCESSING", "DOMAIN_CONNECTION_TRACKING"});
}

// FromMatch throws when reg0 is absent or only partly matched; both cases become "no port".
std::optional<uint32_t> IngressPort(const vswitchd::FlowTableEntry& flow) {
  if (!flow.Match) return std::nullopt;
  try {
    return DestinationPort().FromMatch(flow.Match.get());
  } catch (const errors::Error&) {
    return std::nullopt;  // no reg0, or only part of it matched
  }
}

bool isDomainIngressFlow(const vswitchd::FlowTableEntry& flow, const DomainPorts& ports) {
  auto port = IngressPort(flow);
  return port && ports.count(*port);
}
// The egress side is recognised by in_port instead of reg0.
bool isDomainEgressFlow(const vswitchd::FlowTableEntry& flow, const DomainPorts& ports) {
  return flow.Match && ports.count(flow.Match->InputPort);
}

// Unlike NAT flows, the flow is created on the table and asks for check-overlap. The switch then
// refuses a second flow that overlaps it at the same priority.
FlowPtr newCustomerFlow(vswitchd::Table* table, const vswitchd::FlowMatch& match) {
  auto flow = table->NewFlow(&match);
  flow->EnableCheckOverlap();
  return flow;
}

}  // namespace

// Bits 0..15 of the rule index give the priority and bits 16..18 give a stage offset of 0..7;
// higher bits are dropped. For example, 0x30005 becomes priority 5, offset 3.
std::pair<uint16_t, uint8_t> getOpenflowPriorityWithOffset(uint32_t rule_index) {
  if (rule_index == 0) return {0, 0};
  return {uint16_t(rule_index & 0xFFFF), uint8_t((rule_index & 0x70000) >> 16)};
}

// The inverse of the split above. Only three offset bits are kept, so priority 5 with offset 3
// gives 0x30005.
uint32_t getRuleIndexByOpenflowPriorityAndOffset(uint16_t priority, uint8_t offset) {
  return ((uint32_t(offset) << 16) & 0x70000) | priority;
}

uint32_t CountRuleIndex(const vswitchd::FlowTableEntry& flow) {
  // The stage bases (40, 50, 70, 80, 90, 100) are multiples of 10 and offsets stay below 8, so
  // index % 10 recovers the offset. For example, table 93 gives 3.
  uint8_t offset = flow.GetTable() ? uint8_t(flow.GetTable()->Index() % 10) : 0;
  return getRuleIndexByOpenflowPriorityAndOffset(flow.Priority(), offset);
}

std::string tableBaseName(const vswitchd::Table* table) {
  if (!table) return "";
  // Strips a trailing "(digits)", for example "ACCESS(3)" becomes "ACCESS". The regex is compiled
  // once.
  static const std::regex stage(R"(\(\d+\)$)");
  return std::regex_replace(table->Name(), stage, "");
}

std::string TableNameOf(const vswitchd::FlowTableEntry* flow) {
  return flow ? tableBaseName(flow->GetTable().get()) : "";
}

// 0 stands for "no port" in both helpers.
uint32_t DomainIngressPort(const vswitchd::FlowTableEntry& flow) { return IngressPort(flow).value_or(0); }
uint32_t DomainEgressPort(const vswitchd::FlowTableEntry& flow) { return flow.Match ? flow.Match->InputPort : 0; }

vswitchd::Table* Pipeline::NetworkFlowTable(uint32_t rule_index, bool ct, bool qos) const {
  // ct takes precedence over qos. For example, rule 0x30005 with ct set lands in table 93.
  uint8_t base = ct ? 90 : qos ? 50 : 100;
  return Get(uint8_t(base + getOpenflowPriorityWithOffset(rule_index).second));
}

vswitchd::Table* Pipeline::DomainFlowTable(uint32_t rule_index, bool ct, bool qos) const {
  uint8_t base = ct ? 70 : qos ? 40 : 80;
  return Get(uint8_t(base + getOpenflowPriorityWithOffset(rule_index).second));
}

FlowPtr Pipeline::NewNetworkFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match) {
  // The caller's match is deep-copied and left unchanged. Priority is the index's low 16 bits, as
  // in getOpenflowPriorityWithOffset.
  auto copy = match.DeepCopy();
  copy.Priority = uint16_t(rule_index);
  return newCustomerFlow(table, copy);
}

FlowPtr Pipeline::NewDomainIngressFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match,
                                       uint32_t port) {
  auto copy = match.DeepCopy();
  DestinationPort().ApplyMatch(&copy, port);
  copy.Priority = uint16_t(rule_index);
  return newCustomerFlow(table, copy);
}

FlowPtr Pipeline::NewDomainEgressFlow(vswitchd::Table* table, uint32_t rule_index, const vswitchd::FlowMatch& match,
                                      uint32_t port) {
  auto copy = match.DeepCopy();
  copy.InputPort = port;
  copy.Priority = uint16_t(rule_index);
  return newCustomerFlow(table, copy);
}

bool Pipeline::IsCustomerFlow(const vswitchd::FlowTableEntry* flow) const {
  if (!flow || !flow->GetTable() || !flow->Match || IsSystemFlow(*flow)) return false;
  return isNetworkFlowTable(flow->GetTable().get()) || isDomainFlowTable(flow->GetTable().get());
}

bool Pipeline::IsNetworkFlow(const vswitchd::FlowTableEntry* flow) const {
  // A flow without a table gives "" from tableBaseName and so counts as not a network flow.
  if (!flow || IsSystemFlow(*flow)) return false;
  return isNetworkFlowTable(flow->GetTable().get());
}

bool Pipeline::IsDomainFlow(const vswitchd::FlowTableEntry* flow, const DomainPorts* ports) const {
  // Null or empty ports mean no flow can be a domain flow.
  if (!flow || !flow->Match || !ports || ports->empty()) return false;
  if (!isDomainFlowTable(flow->GetTable().get())) return false;
  if (!isDomainIngressFlow(*flow, *ports) && !isDomainEgressFlow(*flow, *ports)) return false;
  return !IsSystemFlow(*flow);
}

std::function<bool(const vswitchd::FlowTableEntry*)> Pipeline::ScopeCustomerFlow(const DomainPorts* ports) const {
  // The ports are copied into the closure, so the caller's set may change afterwards. The closure
  // also holds this, so the pipeline must outlive it. An empty set selects network flows instead.
  DomainPorts set = ports ? *ports : DomainPorts{};
  return [this, set](const vswitchd::FlowTableEntry* flow) {
    if (!flow || IsSystemFlow(*flow)) return false;
    return set.empty() ? IsNetworkFlow(flow) : IsDomainFlow(flow, &set);
  };
}

std::vector<FlowPtr>& Pipeline::MaskSystemFlows(std::vector<FlowPtr>& flows) const {
  // Filters in place and returns the same vector so calls can be chained; null entries are kept.
  std::erase_if(flows, [&](const FlowPtr& f) { return f && IsSystemFlow(*f); });
  return flows;
}

std::vector<FlowPtr>& Pipeline::SelectDomainFlows(std::vector<FlowPtr>& flows, const DomainPorts* ports) const {
  // Null entries are removed, and a null or empty ports set removes every flow.
  std::erase_if(flows, [&](const FlowPtr& f) { return !IsDomainFlow(f.get(), ports); });
  return flows;
}

}  // namespace corvane::usecase::networks::pipelines::defaults
