/*
 * Tests the BFD reader against a recorded BIRD reply served by a fake, and ParseSessions and
 * parseDuration on hand-written lines. The fake keeps the last command, so the exact text sent is
 * checked too.
 */
#include "internal/adapter/bird/bfd/bfd.h"

#include <gtest/gtest.h>

#include "internal/adapter/bird/fake_bird_test.h"
#include "internal/adapter/bird/testdata_test.h"

namespace corvane::adapter::bird::bfd {
namespace {

using namespace std::chrono_literals;

TEST(BfdTest, SessionsFromRealBird) {
  testing::FakeBird bird(testing::Fixture("bfd_sessions.txt"));
  Client client(bird.Path());
  auto sessions = ShowSessions(context::Context::Background(), client, "Bfd12");
  EXPECT_EQ(bird.LastCommand(), "show bfd sessions Bfd12");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->NeighborAddress.String(), "10.99.0.2");
  EXPECT_EQ(sessions[0]->Interface, "va");
  EXPECT_EQ(String(sessions[0]->State), "Up");
  EXPECT_EQ(sessions[0]->Since, "04:10:27.736");
  EXPECT_EQ(sessions[0]->Interval, 100ms);
  EXPECT_EQ(sessions[0]->Timeout, 500ms);
  EXPECT_THROW(ShowSessions(context::Context::Background(), client, "Bfd12 x"), errors::Error);

  // The same reply without its final line: an error, not a shorter list.
  std::string full = testing::Fixture("bfd_sessions.txt");
  // Cuts the reply just before its last line that starts with "0000", keeping the newline before
  // it.
  testing::FakeBird cut(full.substr(0, full.rfind("\n0000") + 1));
  Client cut_client(cut.Path());
  EXPECT_THROW(ShowSessions(context::Context::Background(), cut_client, "Bfd12"), errors::Error);
}

TEST(BfdTest, LineCases) {
  // Of these five lines, three give sessions: the header's first field is no address, and the
  // "0.3" line has only five fields.
  auto s = ParseSessions({
      "IP address                Interface  State      Since         Interval  Timeout",
      "10.0.0.1 eth0 admin_down 2024-03-05 14:07:09 300ms 1.5s",
      "fd00::1 eth1 Init 14:07:09 0.3 1m30s",
      "10.0.0.2 eth0 Up 14:07 0.3",
      "10.0.0.3 eth0 Bogus x 1 2",
  });
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]->State, State{1});
  EXPECT_EQ(s[0]->Since, "2024-03-05 14:07:09");
  EXPECT_EQ(s[0]->Interval, 300ms);
  EXPECT_EQ(s[0]->Timeout, 1500ms);
  EXPECT_EQ(s[1]->NeighborAddress.String(), "fd00::1");
  EXPECT_EQ(String(s[1]->State), "Init");
  // A bare "0.3" is read as seconds, giving 300ms, and "1m30s" sums to 90s.
  EXPECT_EQ(s[1]->Interval, 300ms);
  EXPECT_EQ(s[1]->Timeout, 90s);
  // The Bogus line still yields a session, its State 0 printed as Unknown.
  EXPECT_EQ(String(s[2]->State), "Unknown");
}

TEST(BfdTest, Durations) {
  struct Case {
    std::string in;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"0.1", 100ms}, {"300ms", 300ms}, {"1.5s", 1500ms}, {"1m30s", 90s}, {"-2h", -2h}, {" 2 ", 2s},
      {"", std::nullopt}, {"abc", std::nullopt}, {"1.2.3", std::nullopt}, {"5x", std::nullopt}, {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDuration(c.in), c.want) << c.in;
  EXPECT_EQ(StateFromString("AdminDown"), State{1});
  EXPECT_EQ(StateFromString("DOWN"), State{2});
}

}  // namespace
}  // namespace corvane::adapter::bird::bfd
