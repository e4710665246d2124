// The flow model's per-flow costs over 100,000 typical pipeline flows built
// in code: making an entry in its table (which keys it), its key, equality
// of two entries, and the table-ordered walk.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>

#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

constexpr int kFlows = 100000;

// tcp from a /24 to a host port, udp to a host, icmp, and a ct_state
// check with a register, over four tables.
FlowMatch Typical(int i) {
  FlowMatch m;
  int n = i / 4;
  auto v4 = [](int a, int b, int c, int d) { return net::IP::V4(uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)); };
  m.Ethertype = 0x0800;
  m.Priority = uint16_t(100 + i % 4);
  switch (i % 4) {
    case 0:
      m.IpProto = 6;
      m.IpSa = v4(10, (n >> 16) & 255, (n >> 8) & 255, 0);
      m.IpSaMask = v4(255, 255, 255, 0);
      m.DstPort = uint16_t(1 + n % 60000);
      break;
    case 1:
      m.IpProto = 17;
      m.IpDa = v4(172, 16 + ((n >> 16) & 15), (n >> 8) & 255, n & 255);
      m.DstPort = 53;
      break;
    case 2:
      m.IpProto = 1;
      m.IpDa = v4(10, (n >> 16) & 255, (n >> 8) & 255, n & 255);
      break;
    default: {
      m.InputPort = uint32_t(1 + n % 64);
      m.CtStates = of::NewCTStates();
      m.CtStates->Data = 0x22;
      m.CtStates->Mask = 0x23;
      NxRegisterValue reg{6, uint32_t(n), 0};
      m.setNXRegister(&reg);
      break;
    }
  }
  return m;
}

struct Pipeline {
  std::vector<std::shared_ptr<Table>> tables;
  std::vector<std::shared_ptr<FlowTableEntry>> entries;
};

Pipeline Build(const std::vector<FlowMatch>& matches) {
  Pipeline p;
  for (uint8_t t = 0; t < 4; ++t) p.tables.push_back(NewTable(t, "", nullptr));
  p.entries.reserve(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) p.entries.push_back(p.tables[i % 4]->NewFlow(&matches[i]));
  return p;
}

std::vector<FlowMatch> Matches() {
  std::vector<FlowMatch> out;
  out.reserve(kFlows);
  for (int i = 0; i < kFlows; ++i) out.push_back(Typical(i));
  return out;
}

// Steady state of a long-running engine: the heap already holds the memory
// that entries take (a first build in a fresh process mostly measures the
// kernel handing out pages).
void BM_NewFlowInTable(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  auto matches = Matches();
  Build(matches);
  for (auto _ : state) {
    auto p = Build(matches);
    benchmark::DoNotOptimize(p.entries.data());
    state.PauseTiming();
    p = Pipeline();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}
BENCHMARK(BM_NewFlowInTable)->Unit(benchmark::kMillisecond);

void BM_Key(benchmark::State& state) {
  auto p = Build(Matches());
  for (auto _ : state) {
    for (const auto& e : p.entries) benchmark::DoNotOptimize(e->Key());
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}
BENCHMARK(BM_Key)->Unit(benchmark::kMillisecond);

void BM_Equals(benchmark::State& state) {
  auto a = Build(Matches());
  auto b = Build(Matches());
  for (auto _ : state) {
    for (size_t i = 0; i < a.entries.size(); ++i) benchmark::DoNotOptimize(a.entries[i]->Equals(b.entries[i].get()));
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}
BENCHMARK(BM_Equals)->Unit(benchmark::kMillisecond);

void BM_SortedWalk(benchmark::State& state) {
  auto p = Build(Matches());
  std::map<std::string, std::shared_ptr<FlowTableEntry>> all;
  for (const auto& e : p.entries) all.emplace(e->Key(), e);
  for (auto _ : state) {
    size_t n = 0;
    SortedFlowEntries(all, [&](const std::string&, const std::shared_ptr<FlowTableEntry>&) { return ++n > 0; });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}
BENCHMARK(BM_SortedWalk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd

BENCHMARK_MAIN();
