#include <benchmark/benchmark.h>

#include "internal/common/utils/ip.h"

namespace {

using corvane::common::utils::Aggregate;
using corvane::common::utils::AggregateRange;
using corvane::common::utils::RangeMakeIPNet;
using corvane::common::utils::Uint32ToIPv4;

// The cover of a /16 less its ends, directly and by listing every address.
void BM_AggregateRangeDirect(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(AggregateRange(Uint32ToIPv4(0x0A000001), Uint32ToIPv4(0x0A00FFFE)));
}
BENCHMARK(BM_AggregateRangeDirect);

void BM_AggregateRangeByHosts(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Aggregate(RangeMakeIPNet(Uint32ToIPv4(0x0A000001), Uint32ToIPv4(0x0A00FFFE))));
  }
}
BENCHMARK(BM_AggregateRangeByHosts);

}  // namespace

BENCHMARK_MAIN();
