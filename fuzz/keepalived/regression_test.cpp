// Replays the saved fuzz cases (and the seed texts) through the property.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/keepalived/roundtrip.h"

namespace {
namespace fs = std::filesystem;

// Reads every file in both directories whole, as raw bytes, and replays it through the property
// the fuzz target checks; a broken property aborts the test process instead of failing an
// expectation.
TEST(KeepalivedFuzzRegressions, Replay) {
  int n = 0;
  for (const char* dir : {"/fuzz/keepalived/regressions", "/internal/adapter/keepalived/testdata"}) {
    for (const auto& e : fs::directory_iterator(std::string(CORVANE_SOURCE_DIR) + dir)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      corvane::adapter::keepalived::fuzz::RoundTrip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++n;
    }
  }
  // Without this, two empty directories would let the test pass with nothing checked.
  EXPECT_GT(n, 0);
}

}  // namespace
