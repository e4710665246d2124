// Every input the match fuzzer has turned up, and its seeds, replayed in the
// ordinary build: each must be refused or hold every promise.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/match/check_match.h"

namespace corvane::adapter::ovs::vswitchd::fuzz {
namespace {

TEST(MatchFuzzRegressions, EveryCaseIsRefusedOrRoundTrips) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/match/regressions";
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    CheckMatchInput(bytes.data(), bytes.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd::fuzz
