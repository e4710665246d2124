#include "internal/usecase/networks/pipelines/default_pipeline.h"

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/nx_match.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

namespace of = quarnel::openflow15;
using vswitchd::FlowMatch;

constexpr uint16_t kEthArp = 0x0806;
constexpr uint16_t kEthIPv4 = 0x0800;
constexpr uint8_t kForwarding = 243;
constexpr uint8_t kEgressGlobal = 253;
// Above the queue flows of EGRESS_GLOBAL (priorities 0 to 7).
constexpr uint16_t kAccessUntagPriority = 100;

// reg0: destination port; reg1: DSCP copy; reg2: zone; reg3[0]: learned
// from the pipeline's tunnel.
const vswitchd::NxRegisterField& Reg0() {
  static const auto f = vswitchd::MustNewNxRegisterField(0, 0, 32);
  return f;
}
const vswitchd::NxRegisterField& Reg1() {
  static const auto f = vswitchd::MustNewNxRegisterField(1, 0, 6);
  return f;
}
const vswitchd::NxRegisterField& Reg2() {
  static const auto f = vswitchd::MustNewNxRegisterField(2, 0, 16);
  return f;
}
const vswitchd::NxRegisterField& Reg3() {
  static const auto f = vswitchd::MustNewNxRegisterField(3, 0, 1);
  return f;
}

FlowMatch Match(uint16_t priority, uint16_t ethertype = 0) {
  FlowMatch m;
  m.Priority = priority;
  m.Ethertype = ethertype;
  return m;
}

// reg1 (the DSCP copy) under the class mask 0x38.
FlowMatch DscpClass(uint16_t priority, uint32_t value) {
  FlowMatch m = Match(priority);
  Reg1().ApplyMatchWithMask(&m, value, 0x38);
  return m;
}

of::CTStates States(bool trk, std::optional<bool> is_new = {}, std::optional<bool> est = {}) {
  auto s = of::NewCTStates();
  if (trk) s.SetTrk(); else s.UnsetTrk();
  if (is_new) { if (*is_new) s.SetNew(); else s.UnsetNew(); }
  if (est) { if (*est) s.SetEst(); else s.UnsetEst(); }
  return s;
}

std::shared_ptr<vswitchd::ConnectionTrackingZone> ZoneFromReg2() {
  auto zone = vswitchd::NewConnectionTrackingZone();
  zone->SetSrcField(of::newNXRegHeader(2, false)).SetSrcRange(of::NewNXRange(0, 15));
  return zone;
}

void CopyDscp(vswitchd::FlowTableEntry& flow) { flow.Move("OXM_OF_IP_DSCP", "NXM_NX_REG1", 6, 0, 0); }

}  // namespace

Pipeline New(const std::vector<Pipeline::Option>& options) {
  Pipeline p;
  auto mark = uuid::UUID::New().bytes();
  p.ct_mark_ = uint32_t(mark[0]) << 24 | uint32_t(mark[1]) << 16 | uint32_t(mark[2]) << 8 | mark[3];
  p.learning_aging_time_ = std::chrono::seconds(300);
  for (const auto& option : options) option(p);
  return p;
}

std::unique_ptr<Pipeline> restorePipeline(const adapter::ovs::ovsdb::models::Pipeline& row) {
  auto p = std::make_unique<Pipeline>(New());
  p->applyModel(row);
  return p;
}

void Pipeline::Apply(const context::Context& ctx, adapter::ovs::Switch& sw) {
  define();
  Topology::Apply(ctx, &sw);
}

void Pipeline::defineChain(uint8_t first, std::string_view name, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    AddTable(uint8_t(first + i), stageName(name, i + 1));
    if (i > 0) {
      auto m = Match(0);
      newSystemFlow(Get(uint8_t(first + i - 1)), &m)->GotoID(uint8_t(first + i));
    }
  }
}

void Pipeline::zoneLoad(vswitchd::FlowTableEntry& flow) const {
  if (ct_zone_ != 0) {
    Reg2().Load(&flow, ct_zone_);
  } else {
    flow.Move("OXM_OF_VLAN_VID", "NXM_NX_REG2", 12, 0, 0);
  }
}

uint16_t Pipeline::learnIdleTimeout() const {
  // A row may carry more than the field's 16 bits of seconds; such a time
  // means no idle expiry, as SetLearningAgingTime has it.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(learning_aging_time_).count();
  return secs < 0 || secs > 65535 ? 0 : uint16_t(secs);
}

std::shared_ptr<vswitchd::FlowLearn> Pipeline::learnAction(bool tunnel) const {
  auto learn = vswitchd::NewLearnAction(kForwarding, 0x8000, learnIdleTimeout(), 0, 0, 0, 0, newSystemCookie(0x8000));
  learn->DeleteLearnedFlowsAfterDeletion();
  vswitchd::LearnField vlan{"NXM_OF_VLAN_TCI", 0}, eth_dst{"NXM_OF_ETH_DST", 0}, eth_src{"NXM_OF_ETH_SRC", 0};
  vswitchd::LearnField in_port{"NXM_OF_IN_PORT", 0}, reg0{"NXM_NX_REG0", 0}, reg3{"NXM_NX_REG3", 0};
  learn->AddMatch(vlan, 13, &vlan, nullptr);
  learn->AddMatch(eth_dst, 48, &eth_src, nullptr);
  learn->AddLoadAction(reg0, 16, &in_port, nullptr);
  if (tunnel) {
    const vswitchd::Bytes one{0x00, 0x01};
    learn->AddLoadAction(reg3, 1, nullptr, &one);
  }
  return learn;
}

void Pipeline::define() {
  const KindInfo& kind = *FindKind(kType);
  // First every table and chain link, then the system flows table by table.
  for (const auto& spec : kind.tables) {
    if (spec.count == 1) {
      AddTable(spec.first, std::string(spec.name));
    } else {
      defineChain(spec.first, spec.name, spec.count);
    }
  }
  auto goto_all = [&](uint8_t table, uint8_t next) {
    auto m = Match(0);
    newSystemFlow(Get(table), &m)->GotoID(next);
  };

  // 0 INGRESS_GLOBAL
  {
    auto arp = Match(200, kEthArp);
    newSystemFlow(Get(0), &arp)->GotoID(5);
    auto ip = Match(100, kEthIPv4);
    auto f = newSystemFlow(Get(0), &ip);
    CopyDscp(*f);
    f->GotoID(10);
    goto_all(0, 10);
  }
  // 5 INGRESS_ARP
  if (gateway_hardware_addr_) {
    auto m = Match(200, kEthArp);
    m.MacDa = *gateway_hardware_addr_;
    auto f = newSystemFlow(Get(5), &m);
    FlowMatch set;
    set.MacDa = net::HardwareAddr({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    f->SetFieldByMatch(set);
    f->GotoID(10);
  }
  newIngressArpVNISystemFlows(newSystemFlow, vni_.Uint32());
  goto_all(5, 10);
  // 10 INGRESS_VLAN_PROCESSING
  {
    auto m = Match(0);
    auto f = newSystemFlow(Get(10), &m);
    zoneLoad(*f);
    f->GotoID(20);
  }
  // 20 INGRESS_QOS_PROCESSING: class 7 is reserved for the network itself.
  {
    auto m = DscpClass(1, 0x38);
    m.Ethertype = kEthIPv4;
    auto f = newSystemFlow(Get(20), &m);
    f->SetFieldDscp(55);
    CopyDscp(*f);
    f->GotoID(30);
    goto_all(20, 30);
  }
  // 30 INGRESS_PROCESSING: learn the source, look the destination up.
  {
    auto group = Match(10);
    group.MacSa = net::HardwareAddr({0x01, 0, 0, 0, 0, 0});
    group.MacSaMask = net::HardwareAddr({0x01, 0, 0, 0, 0, 0});
    auto f = newSystemFlow(Get(30), &group);
    f->Resubmit(Get(kForwarding));
    f->GotoID(40);
    newTunnelLearningFlow(newSystemFlow, vni_.Uint32());
    auto all = Match(0);
    auto l = newSystemFlow(Get(30), &all);
    l->Learn(learnAction(false));
    l->Resubmit(Get(kForwarding));
    l->GotoID(40);
  }
  // Chains' last members.
  goto_all(47, 50);
  goto_all(57, 60);
  // 60 EGRESS_PROCESSING
  {
    // An unknown destination (flooded unicast, broadcast, multicast) is not
    // tracked but still passes the domain egress rules and the network
    // access chain on its way out.
    auto unknown = Match(65535, kEthIPv4);
    Reg0().ApplyMatchWithMask(&unknown, 0, 0xffffffff);
    unknown.CtStates = States(false);
    newSystemFlow(Get(60), &unknown)->GotoID(80);

    auto untracked = Match(65534, kEthIPv4);
    untracked.CtStates = States(false);
    newSystemFlow(Get(60), &untracked)->ConnectionTracking(false, false, Get(60), ZoneFromReg2());

    auto fresh = Match(65533, kEthIPv4);
    fresh.CtStates = States(true, true);
    std::vector<of::ActionPtr> nested = {
        of::NewActionCopyField(16, 0, 0, of::FindOxmIdByName("NXM_OF_IN_PORT", false),
                               of::FindOxmIdByName("NXM_NX_CT_LABEL", false)),
        of::NewActionCopyField(16, 0, 16, of::FindOxmIdByName("NXM_NX_REG0", false),
                               of::FindOxmIdByName("NXM_NX_CT_LABEL", false)),
        of::NewActionSetField(of::NewCTMarkMatchField(ct_mark_, nullptr)),
    };
    newSystemFlow(Get(60), &fresh)->ConnectionTracking(true, false, Get(70), ZoneFromReg2(), std::move(nested));

    auto seen = Match(65532, kEthIPv4);
    seen.CtStates = States(true, false);
    newSystemFlow(Get(60), &seen)->GotoID(70);
    goto_all(60, 80);
  }
  // 78 DOMAIN_CONNECTION_TRACKING(9)
  {
    auto est = Match(0x8000, kEthIPv4);
    est.CtStates = States(true, {}, true);
    newSystemFlow(Get(78), &est)->GotoID(90);
    goto_all(78, 80);
  }
  // 88 DOMAIN_ACCESS(9)
  {
    auto trk = Match(0x8000, kEthIPv4);
    trk.CtStates = States(true);
    newSystemFlow(Get(88), &trk)->GotoID(90);
    goto_all(88, 100);
  }
  // 90 and 98 CONNECTION_TRACKING: traffic learned from the tunnel skips
  // the network rules.
  auto tunnel_bypass = [&](uint8_t table) {
    auto m = Match(65535);
    Reg3().ApplyMatch(&m, 1);
    newSystemFlow(Get(table), &m)->GotoID(kEgressGlobal);
  };
  tunnel_bypass(90);
  {
    auto est = Match(0x8000, kEthIPv4);
    est.CtStates = States(true, {}, true);
    newSystemFlow(Get(98), &est)->GotoID(kEgressGlobal);
    goto_all(98, 100);
  }
  // 100 and 107 ACCESS
  tunnel_bypass(100);
  goto_all(107, kEgressGlobal);
  // 253 EGRESS_GLOBAL: queue by DSCP class.
  newEgressGlobalVNISystemFlows(newSystemFlow, vni_.Uint32());
  const struct {
    uint16_t priority;
    uint32_t value;
    uint32_t queue;
  } classes[] = {{4, 0x38, 2}, {3, 0x30, 1}, {2, 0x28, 1}};
  for (const auto& c : classes) {
    auto m = DscpClass(c.priority, c.value);
    auto f = newSystemFlow(Get(kEgressGlobal), &m);
    f->SetQueue(c.queue);
    f->OutputNormal();
  }
  auto all = Match(0);
  auto f = newSystemFlow(Get(kEgressGlobal), &all);
  f->SetQueue(0);
  f->OutputNormal();
}

std::vector<FlowPtr> Pipeline::newIngressArpVNISystemFlows(const FlowMaker& make, uint32_t vni) {
  if (!gateway_hardware_addr_ || vni == 0) return {};
  auto m = Match(100, kEthArp);
  m.MacSa = *gateway_hardware_addr_;
  m.ArpOper = 2;
  m.TunnelId = uint64_t(vni);
  return {make(Get(5), &m)};
}

std::vector<FlowPtr> Pipeline::newEgressGlobalVNISystemFlows(const FlowMaker& make, uint32_t vni) {
  if (!gateway_hardware_addr_ || vni == 0) return {};
  std::vector<FlowPtr> out;
  auto add = [&](FlowMatch m, uint32_t queue) {
    m.TunnelId = uint64_t(vni);
    m.MacSa = *gateway_hardware_addr_;
    auto f = make(Get(kEgressGlobal), &m);
    f->SetQueue(queue);
    f->OutputNormalNoLearn();
    out.push_back(f);
  };
  add(DscpClass(7, 0x38), 2);
  add(DscpClass(6, 0x30), 1);
  add(DscpClass(5, 0x28), 1);
  add(Match(1), 0);
  return out;
}

std::vector<FlowPtr> Pipeline::newVNISystemFlows(const FlowMaker& make, uint32_t vni) {
  auto out = newIngressArpVNISystemFlows(make, vni);
  auto egress = newEgressGlobalVNISystemFlows(make, vni);
  out.insert(out.end(), egress.begin(), egress.end());
  return out;
}

std::vector<FlowPtr> Pipeline::newTunnelLearningFlow(const FlowMaker& make, uint32_t vni) {
  if (vni == 0) return {};
  auto tun = Match(5);
  tun.TunnelId = uint64_t(vni);
  auto t = make(Get(30), &tun);
  t->Learn(learnAction(true));
  t->Resubmit(Get(kForwarding));
  t->GotoID(40);
  return {t};
}

void Pipeline::UpdateVNI(const context::Context& ctx, common::utils::Uint24 vni) {
  adapter::ovs::Switch* sw = Switch();
  if (!sw) throw adapter::ovs::errors::ErrPipelineNotApplied();
  if (vni == vni_) return;
  // The tunnel learning flow goes with the other VNI flows: left behind, the
  // new VNI's traffic would not be learned until the bridge is rebuilt.
  auto flows = [&](uint32_t v) {
    auto out = newVNISystemFlows(newDetachedSystemFlow, v);
    auto learn = newTunnelLearningFlow(newDetachedSystemFlow, v);
    out.insert(out.end(), learn.begin(), learn.end());
    return out;
  };
  auto old_flows = flows(vni_.Uint32());
  auto new_flows = flows(vni.Uint32());
  const bool exchange = !old_flows.empty() || !new_flows.empty();
  if (exchange) sw->BundleFlows(ctx, old_flows, {}, new_flows);
  const auto previous = vni_;
  vni_ = vni;
  try {
    adapter::ovs::SetPipeline(ctx, Model());
  } catch (...) {
    // The row keeps the old VNI, so the bridge must too: a rebuild from the
    // row would otherwise program flows the switch no longer holds.
    vni_ = previous;
    if (exchange) {
      try {
        sw->BundleFlows(ctx, new_flows, {}, old_flows);
      } catch (const errors::Error&) {
        // The row's failure is the one to report; the flows follow the row
        // at the bridge's next rebuild.
      }
    }
    throw;
  }
}

FlowPtr Pipeline::newVlanProcessingFlow(uint32_t port, uint16_t vlan) {
  auto m = Match(0x8000);
  m.InputPort = port;
  m.setNonVlan();
  auto f = newSystemFlow(Get(10), &m);
  f->PushVlan(0x8100);
  f->SetFieldVlan(vlan);
  zoneLoad(*f);
  f->GotoID(20);
  return f;
}

// The switch's normal forwarding drops every tagged frame that comes from an
// access port, the tag that table 10 pushed included. So a frame of an
// access port leaves the pipeline as it came in: the tag is popped, and the
// frame goes through this table again for its queue and normal forwarding,
// which gives it the port's VLAN. Only the port's own VLAN is popped: a
// frame that the guest tagged with another VLAN stays tagged and is dropped
// there, as on any access port.
FlowPtr Pipeline::newAccessUntagFlow(uint32_t port, uint16_t vlan) {
  auto m = Match(kAccessUntagPriority);
  m.InputPort = port;
  m.VlanId = vlan;
  auto f = newSystemFlow(Get(kEgressGlobal), &m);
  f->PopVlan();
  f->Resubmit(Get(kEgressGlobal));
  return f;
}

FlowPtr Pipeline::newForwardingFlow(uint16_t priority, uint16_t vlan, const net::HardwareAddr& address,
                                    uint32_t port) {
  auto m = Match(priority);
  m.VlanId = vlan;
  m.MacDa = address;
  auto f = newSystemFlow(Get(kForwarding), &m);
  Reg0().Load(f.get(), port);
  return f;
}

}  // namespace corvane::usecase::networks::pipelines::defaults
