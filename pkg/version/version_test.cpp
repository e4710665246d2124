#include "pkg/version/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace corvane::version {
namespace {

TEST(Version, Revision) {
  EXPECT_EQ(Revision("1a2b3c4d5e6f", "main"), "1a2b3c4@main");
  EXPECT_EQ(Revision("1a2b3c4d5e6f", "HEAD"), "1a2b3c4");
  EXPECT_EQ(Revision("1a2b", "HEAD"), "1a2b");
}

TEST(Version, BuildTimeLikeDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(BuildTime("1772701622"), "Thu Mar  5 09:07:02 UTC 2026");
  EXPECT_EQ(BuildTime("not a number"), "Thu Jan  1 00:00:00 UTC 1970");
  EXPECT_FALSE(BuildTime("").empty());  // the executable's own time
}

TEST(Version, BannerHasSevenLines) {
  std::string d = Detail();
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 6);
  EXPECT_EQ(d.rfind("corvane\n  Version:   \t", 0), 0u);
}

// The build user is never left out, even when $USER was empty at the build.
TEST(Version, BannerNamesTheBuildUser) {
  std::string d = Detail();
  auto at = d.find("  Built By:  \t");
  ASSERT_NE(at, std::string::npos) << d;
  EXPECT_NE(d[at + 14], '@') << d;
}

}  // namespace
}  // namespace corvane::version
