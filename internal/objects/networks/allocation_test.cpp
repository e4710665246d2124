// First-hole allocation, the allocation locks and VTEP names, without
// daemons.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "internal/objects/networks/allocation.h"

namespace corvane::objects::networks {
namespace {

TEST(Allocation, VlanHoles) {
  struct Case {
    std::vector<uint16_t> used;
    uint16_t want;
  } cases[] = {
      {{}, 2},
      {{100}, 2},          // the SVI alone, above the lowest
      {{2, 3, 100}, 4},    // two BVIs and the SVI
      {{1}, 3},            // the SVI alone on 1 or 2
      {{2}, 3},
      {{2, 4}, 3},         // a BVI on 2, the SVI on 4
      {{2, 3, 5}, 4},      // only the run from the smallest counts
      {{2, 4, 5}, 3},
      {{3, 9}, 2},
      {{4}, 2},
      {{5, 2, 3, 3}, 4},   // unsorted, duplicates continue a run
      {{0, 5}, 2},         // a run that ends below the range is no answer
      {{0, 1, 2}, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstFreeVlan(c.used).Uint16(), c.want) << ::testing::PrintToString(c.used);
  }
  std::vector<uint16_t> all;
  for (uint16_t v = 2; v <= 4095; ++v) all.push_back(v);
  try {
    FirstFreeVlan(all);
    ADD_FAILURE() << "no failure";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "The maximum number of virtual networks has been reached");
    EXPECT_TRUE(errors::Is(e, ErrMaxVirtualNetworks()));
  }
}

TEST(Allocation, VxlanDstPortHoles) {
  struct Case {
    std::vector<uint16_t> used;
    uint16_t want;
  } cases[] = {
      {{}, 2000}, {{2000}, 2001}, {{2000, 2001}, 2002}, {{4789}, 2000}, {{2000, 2002}, 2001},
      {{1000, 1001}, 2000},  // ports below the range do not push one below it
      {{2000, 2001, 65535}, 2002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstFreeVxlanDstPort(c.used), c.want) << ::testing::PrintToString(c.used);
  }
  std::vector<uint16_t> all;
  for (uint16_t v = 2000; v <= 12000; ++v) all.push_back(v);
  EXPECT_THROW(FirstFreeVxlanDstPort(all), errors::Error);
}

TEST(Allocation, LocksKeepOneKeyAtATime) {
  const auto datalink = uuid::UUID::New();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto lock = LockVlanAllocation(datalink);
      const int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);

  // Other keys do not wait; a released key can be taken again.
  auto a = LockVlanAllocation(datalink);
  auto b = LockVlanAllocation(uuid::UUID::New());
  auto c = LockVxlanDstPortAllocation();
  auto moved = std::move(a);
  std::thread other([&] { auto again = LockVxlanDstPortAllocation(); });
  { auto released = std::move(c); }
  other.join();
}

TEST(Allocation, VtepFromPortName) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"vxlan-abcdef-10.0.0.2", "10.0.0.2"},
      {"vxlan-abcdef-fd00::2", "fd00::2"},
      {"vxlan-", std::nullopt},  // shorter than the address position
      {"vxlan-x", std::nullopt},
      {"vxlan-abcdef-", std::nullopt},
      {"vxlan-abcdef-nonsense", std::nullopt},
      {"bvi-abcdef", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = VtepFromPortName(c.name);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got && c.want) {
      EXPECT_EQ(got->String(), *c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::objects::networks
