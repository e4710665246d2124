// Every input the fuzzer has ever turned up, replayed in the ordinary
// build: each must be refused or decoded cleanly.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/quarnel/decode_all.h"

namespace corvane::quarnel::fuzz {
namespace {

TEST(QuarnelFuzzRegressions, EveryCaseDecodesOrIsRefused) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/quarnel/regressions";
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    DecodeAll(bytes.data(), bytes.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace corvane::quarnel::fuzz
