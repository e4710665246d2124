// The flush's view of the routers' configuration tree: every virtual router
// with the BGP and static-route objects the flush must delete before it.
#include "internal/usecase/recovery/flush_routers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/harness/tempdir.h"

namespace corvane::usecase::recovery {
namespace {

namespace fs = std::filesystem;
using tests::harness::Slurp;
using tests::harness::Spit;
using tests::harness::TmpDir;

std::string TreeName(const char* dashed) {
  std::string s = dashed;
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

TEST(FlushRouters, EachRouterWithItsBgpAndStaticRoutes) {
  TmpDir tmp{"corvane-flush-routers"};
  objects::router::Settings settings;
  settings.base_directory = tmp / "router";
  settings.bird_socket = tmp / "no-bird.ctl";
  auto ctx = context::Context::Background();

  // No tree at all: nothing to delete.
  EXPECT_TRUE(ResolveRouters(ctx, settings).empty());

  const char* router = "3c1f0a00-0000-4000-8000-000000000001";
  const char* bgp = "3c1f0a00-0000-4000-8000-000000000002";
  const char* routes = "3c1f0a00-0000-4000-8000-000000000003";
  const std::string dir = settings.base_directory + "/" + TreeName("7d2e0000-0000-4000-8000-0000000000aa");
  fs::create_directories(dir);
  Spit(dir + "/" + TreeName(router) + "-router.conf", "");
  Spit(dir + "/" + TreeName(bgp) + "-bgp.conf",
       Slurp(CORVANE_SOURCE_DIR "/internal/objects/router/testdata/bgp_example.conf"));
  Spit(dir + "/" + TreeName(routes) + "-static.conf",
       "\nprotocol static Static0 {\n\troute 10.0.0.0/8 via 1.2.3.4;\n\troute 10.9.0.0/16 via 1.2.3.4;\n}\n");

  auto found = ResolveRouters(ctx, settings);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, router);
  EXPECT_EQ(found[0].bgpID, bgp);
  EXPECT_EQ(found[0].staticID, routes);
  auto prefixes = found[0].staticPrefixes;
  std::sort(prefixes.begin(), prefixes.end());
  EXPECT_EQ(prefixes, (std::vector<std::string>{"10.0.0.0/8", "10.9.0.0/16"}));

  // A router without BGP or static routes is still deleted, alone.
  fs::remove(dir + "/" + TreeName(bgp) + "-bgp.conf");
  fs::remove(dir + "/" + TreeName(routes) + "-static.conf");
  found = ResolveRouters(ctx, settings);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].bgpID, "");
  EXPECT_EQ(found[0].staticID, "");
  EXPECT_TRUE(found[0].staticPrefixes.empty());
}

}  // namespace
}  // namespace corvane::usecase::recovery
