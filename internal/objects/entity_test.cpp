/*
 * Checks Entity's Ok rule against pairs of mode and state values and the values a fresh entity
 * starts with. It then captures the default logger's output in a temporary file to confirm that
 * each SetState and SetMode call logs the old and new values with the type name as owner.
 */
#include "internal/objects/entity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "pkg/log/logger.h"

namespace corvane::objects {
namespace {

TEST(EntityTest, OkWhenTheStateCoversTheMode) {
  struct Case {
    uint8_t mode, state;
    bool ok;
  };
  // Mode 0 is ok against any state here. In every case, the ok pairs are those whose mode bits all
  // appear in the state: mode 1 under state 3 is ok, mode 3 under state 1 is not.
  std::vector<Case> cases = {{1, 3, true}, {3, 1, false}, {0, 0, true}, {0, 2, true}, {2, 1, false}, {255, 255, true}};
  const Type& t = NewTypeInPackage("agent", "application");
  for (auto c : cases) {
    Entity e(t);
    e.SetMode(c.mode);
    e.SetState(c.state);
    EXPECT_EQ(e.Ok(), c.ok) << int(c.mode) << " " << int(c.state);
  }
  Entity fresh = NewEntity(t);
  EXPECT_TRUE(fresh.GetID().IsNil());
  EXPECT_EQ(fresh.GetState().value(), 0);
  EXPECT_EQ(fresh.Type(), "agent");
}

TEST(EntityTest, ChangesAreLoggedWithTheOwner) {
  char path[] = "/tmp/entity_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  log::Default().Update({log::WithSeverity(log::kLevelDebug), log::WithOutput({path})});
  Entity e(NewTypeInPackage("ovs", "application"));
  e.SetState(1);
  e.SetState(4);
  e.SetMode(4);
  e.SetMode(4);  // logged also when nothing changes
  // Pointing output at /dev/null before reading keeps later log writes out of the file that is
  // about to be removed.
  log::Default().Update({log::WithOutput({"/dev/null"})});
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(path);
  std::string out = ss.str();
  EXPECT_NE(out.find("State has been changed from `disabled` to `agent`."), std::string::npos) << out;
  EXPECT_NE(out.find("State has been changed from `agent` to ``."), std::string::npos) << out;
  EXPECT_NE(out.find("Mode has been changed from `` to ``."), std::string::npos) << out;
  EXPECT_NE(out.find("\"owner\":\"ovs\""), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane::objects
