// Every saved input of the receive path's fuzzer, replayed in the ordinary
// build: each must be dispatched or refused cleanly.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/ovsdb/feed.h"

namespace corvane::adapter::ovs::ovsdb {
namespace {

TEST(OvsdbFuzzRegressions, EveryCaseIsDispatchedOrRefused) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/ovsdb/regressions";
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    ConnectionFuzzer::Feed(bytes.data(), bytes.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb
