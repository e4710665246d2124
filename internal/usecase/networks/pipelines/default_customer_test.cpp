/*
 * Tests how the default pipeline handles customer flows. It maps a rule index and its conntrack
 * and QoS flags to network and domain tables, and recovers the index from a flow's table and
 * priority. It also builds network and domain flows, classifies them, and filters mixed flow lists
 * by scope, system-flow masking and domain selection. Each test starts from its own pipeline built
 * by Defined.
 */
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/register_field.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

// Runs define so that the tables and system flows that the tests look up through Table exist.
Pipeline Defined() {
  Pipeline p = NewDefault();
  p.define();
  return p;
}

TEST(DefaultCustomerFlows, RuleIndexToTable) {
  auto p = Defined();
  struct Case {
    uint32_t index;
    bool ct, qos;
    int network, domain;
  };
  // The expected domain table is always twenty below the network table. For 0x7FFFF, ct drops the
  // network table from 107 to 97 and qos drops it to 57. With both flags set, 0x30007 lands on 93
  // and 73, the tables of the connection-tracking chain.
  const std::vector<Case> cases = {
      {0x7FFFF, false, false, 107, 87}, {0x7FFFF, true, false, 97, 77}, {0x7FFFF, false, true, 57, 47},
      {0x80005, false, false, 100, 80}, {0x30007, true, true, 93, 73},   {0, false, true, 50, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x} ct={} qos={}", c.index, c.ct, c.qos));
    EXPECT_EQ(p.NetworkFlowTable(c.index, c.ct, c.qos)->Index(), c.network);
    EXPECT_EQ(p.DomainFlowTable(c.index, c.ct, c.qos)->Index(), c.domain);
  }
  // The low 16 bits give the priority and the bits above give the offset. 0x7FFFF splits into
  // 65535 and 7. In 0x80005 only bit 19 is set above the low 16, so the offset is 0.
  EXPECT_EQ(getOpenflowPriorityWithOffset(0x80005), (std::pair<uint16_t, uint8_t>{5, 0}));
  EXPECT_EQ(getOpenflowPriorityWithOffset(0x7FFFF), (std::pair<uint16_t, uint8_t>{65535, 7}));
}

TEST(DefaultCustomerFlows, CountRuleIndexAndNames) {
  auto p = Defined();
  vswitchd::FlowMatch m;
  m.Ethertype = 0x0800;
  const std::vector<std::tuple<uint8_t, uint16_t, uint32_t>> cases = {
      {57, 1, 0x70001}, {98, 10, 10}, {103, 7, 0x30007}, {80, 1, 1}};
  for (const auto& [table, priority, index] : cases) {
    m.Priority = priority;
    auto f = vswitchd::NewFlow(&m, p.Table(table).get());
    EXPECT_EQ(CountRuleIndex(*f), index) << int(table);
  }
  EXPECT_EQ(tableBaseName(p.Table(52).get()), "QOS_PROCESSING");
  EXPECT_EQ(tableBaseName(p.Table(243).get()), "FORWARDING");
  auto odd = vswitchd::NewTable(1, "A(1)(2)", nullptr);
  // Only the last parenthesized suffix is stripped, so "A(1)(2)" keeps "A(1)".
  EXPECT_EQ(tableBaseName(odd.get()), "A(1)");
  EXPECT_EQ(tableBaseName(nullptr), "");
}

TEST(DefaultCustomerFlows, BuildAndClassify) {
  auto p = Defined();
  vswitchd::FlowMatch m;
  m.Ethertype = 0x0800;
  m.Priority = 99;
  m.InputPort = 3;

  // Index 0x20010 has offset 2 and priority 0x10, so the flow lands in table 102 at priority 16.
  auto net = p.NewNetworkFlow(p.NetworkFlowTable(0x20010, false, false), 0x20010, m);
  EXPECT_EQ(net->GetTable()->Index(), 102);
  EXPECT_EQ(net->Priority(), 0x10);
  EXPECT_EQ(net->Cookie(), 0u);
  EXPECT_EQ(net->Flags() & 0x2, 0);
  EXPECT_EQ(CountRuleIndex(*net), 0x20010u);

  auto in7 = p.NewDomainIngressFlow(p.DomainFlowTable(5, false, false), 5, m, 7);
  auto out7 = p.NewDomainEgressFlow(p.DomainFlowTable(6, false, false), 6, m, 7);
  auto out8 = p.NewDomainEgressFlow(p.DomainFlowTable(6, false, false), 6, m, 8);
  EXPECT_EQ(m.Priority, 99);  // the caller's match is left alone
  EXPECT_EQ(m.InputPort, 3u);
  EXPECT_EQ(DomainIngressPort(*in7), 7u);
  EXPECT_EQ(DomainEgressPort(*out8), 8u);

  // A domain flow counts only if its port is in the given set. An empty set or a null pointer
  // matches nothing.
  const DomainPorts seven{7}, none{};
  EXPECT_TRUE(p.IsDomainFlow(in7.get(), &seven));
  EXPECT_TRUE(p.IsDomainFlow(out7.get(), &seven));
  EXPECT_FALSE(p.IsDomainFlow(out8.get(), &seven));
  EXPECT_FALSE(p.IsDomainFlow(in7.get(), &none));
  EXPECT_FALSE(p.IsDomainFlow(in7.get(), nullptr));
  EXPECT_TRUE(p.IsNetworkFlow(net.get()));
  EXPECT_FALSE(p.IsNetworkFlow(in7.get()));
  for (const auto& f : {net, in7, out7, out8}) EXPECT_TRUE(p.IsCustomerFlow(f.get()));

  // System flows, tables outside the chains and matchless flows are no
  // customer flows.
  auto system_link = p.Table(101)->GetFlows().begin()->second;
  EXPECT_FALSE(p.IsCustomerFlow(system_link.get()));
  auto qos20 = vswitchd::NewFlow(&m, p.Table(20).get());
  EXPECT_FALSE(p.IsCustomerFlow(qos20.get()));
  vswitchd::FlowTableEntry matchless;
  matchless.SetTable(p.Table(100).get());
  EXPECT_FALSE(p.IsCustomerFlow(&matchless));

  // A reg0 matched on fewer than 32 bits names no port.
  auto partial_match = m;
  vswitchd::MustNewNxRegisterField(0, 0, 32).ApplyMatchWithMask(&partial_match, 7, 0xffff);
  auto partial = p.NewDomainIngressFlow(p.DomainFlowTable(9, false, false), 9, vswitchd::FlowMatch{}, 9);
  partial->Match = std::make_shared<vswitchd::FlowMatch>(partial_match);
  // Clears the input port so that reg0, masked to 16 bits, is the only place a port could come
  // from.
  partial->Match->InputPort = 0;
  EXPECT_FALSE(p.IsDomainFlow(partial.get(), &seven));
  EXPECT_EQ(DomainIngressPort(*partial), 0u);

  // Scopes: ports select their domain flows, no ports the network flows.
  std::vector<FlowPtr> all = {net, in7, out7, out8, system_link};
  auto domain = p.ScopeCustomerFlow(&seven);
  auto network = p.ScopeCustomerFlow(nullptr);
  std::vector<bool> in_domain, in_network;
  for (const auto& f : all) {
    in_domain.push_back(domain(f.get()));
    in_network.push_back(network(f.get()));
  }
  EXPECT_EQ(in_domain, (std::vector<bool>{false, true, true, false, false}));
  EXPECT_EQ(in_network, (std::vector<bool>{true, false, false, false, false}));
  auto masked = all;
  // Masking drops only system_link, leaving four flows.
  EXPECT_EQ(p.MaskSystemFlows(masked).size(), 4u);
  auto selected = all;
  EXPECT_EQ(p.SelectDomainFlows(selected, &seven), (std::vector<FlowPtr>{in7, out7}));
}

TEST(DefaultCustomerFlows, CollidesWithTheChainLink) {
  auto p = Defined();
  try {
    // Index 0x10000 asks for priority 0 with an empty match in the chain's second table. That is
    // exactly the chain link that define put there, so the call must throw ErrFlowAlreadyExists.
    p.NewNetworkFlow(p.NetworkFlowTable(0x10000, false, false), 0x10000, vswitchd::FlowMatch{});
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrFlowAlreadyExists()));
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::defaults
