#include <benchmark/benchmark.h>

#include <filesystem>

#include "pkg/log/logger.h"

namespace {

namespace fs = std::filesystem;

// One record at info to a file: formatting, the size check of the rotating
// writer and the write itself.
void BM_InfoToFile(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "corvane-log-bench-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  {
    auto logger = corvane::log::New({corvane::log::WithOutput({dir + "/bench.log"})});
    for (auto _ : state) {
      logger.Info("port added", {{"bridge", "br-int"}, {"ofport", 17}, {"owner_id", "3f2a"}});
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_InfoToFile);

// A record below the level: the cost every disabled debug line pays.
void BM_DebugFiltered(benchmark::State& state) {
  auto logger = corvane::log::New({corvane::log::WithOutput({"/dev/null"})});
  for (auto _ : state) logger.Debug("flow", {{"table", 3}});
}
BENCHMARK(BM_DebugFiltered);

}  // namespace

BENCHMARK_MAIN();
