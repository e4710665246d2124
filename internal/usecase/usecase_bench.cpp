// The cost the runner adds to one use case: look-up, gate, logger and
// context derivation, construction.
#include <benchmark/benchmark.h>

#include "internal/usecase/entry.h"
#include "internal/usecase/usecase.h"

namespace {

using namespace corvane;

class Noop : public usecase::Entry {
 public:
  std::shared_ptr<usecase::Message> Run(const context::Context&) override { return nullptr; }
  std::string Type() const override { return "noop"; }
};

void Setup() {
  // The static lambda runs once, so both benchmarks share one registration; a second Register of
  // the type would stop the process.
  static bool done = [] {
    usecase::Init();
    usecase::Register(usecase::types::GetNetworks(), usecase::Make<Noop>());
    // An engaged disabled parent means BM_RunNoop still pays for deriving the per-run logger.
    usecase::SetLogger(log::Disabled());
    return true;
  }();
  (void)done;
}

void BM_RunNoop(benchmark::State& state) {
  Setup();
  auto ctx = context::Context::Background();
  for (auto _ : state) benchmark::DoNotOptimize(usecase::Run(ctx, usecase::types::GetNetworks()));
}
BENCHMARK(BM_RunNoop);

void BM_RunNoopWithLogger(benchmark::State& state) {
  Setup();
  // Here the run's context carries a real logger, so NewLogger derives from it instead of from the
  // parent.
  auto logger = log::New({log::WithOutput({"/dev/null"})});
  auto ctx = logger.NewContext(context::Context::Background());
  for (auto _ : state) benchmark::DoNotOptimize(usecase::Run(ctx, usecase::types::GetNetworks()));
}
BENCHMARK(BM_RunNoopWithLogger);

}  // namespace

BENCHMARK_MAIN();
