/*
 * Times making and wrapping traced errors, and times Is searching a three-level chain that is
 * built once before the loop.
 */
#include <benchmark/benchmark.h>

#include "pkg/errors/error.h"

namespace {

// A function-local static, so the kind is made once and every wrap in the loop refers to the same
// error.
const corvane::errors::Error& Kind() {
  static const corvane::errors::Error e = corvane::errors::New("not found");
  return e;
}

// Making an error walks the stack; wrapping makes a second traced error.
void BM_MakeAndWrap(benchmark::State& state) {
  for (auto _ : state) {
    auto cause = corvane::errors::New("bridge br0");
    auto e = corvane::errors::Wrap(Kind(), cause);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_MakeAndWrap);

void BM_IsThroughChain(benchmark::State& state) {
  auto e = corvane::errors::Errorf("create port: {}", corvane::errors::Wrap(Kind(), corvane::errors::New("x")));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::errors::Is(e, Kind()));
}
BENCHMARK(BM_IsThroughChain);

}  // namespace

BENCHMARK_MAIN();
