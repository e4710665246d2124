/*
 * Tests Monitor. Most tests call processEvent directly and read the unit's event channel with
 * Drain, so no connection runs: registration errors, the restart window, held activations, field
 * parsing and a full queue. The last three start the monitor with an open function that returns
 * FakeConn objects, then feed updates or errors through the channels the monitor handed those
 * connections, checking batching, reconnection and that the tasks of old connections are joined.
 */
#include "pkg/dbus/monitor.h"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/dbus/fake_conn_test.h"

namespace corvane::dbus {
namespace {

using namespace std::chrono_literals;

// A handler that does nothing; the tests read events from its channel instead.
class StubHandler : public Handler {
 public:
  explicit StubHandler(std::string unit) : unit_(std::move(unit)) {}
  void HandleEvent(const context::Context&, const ServiceState&) override {}
  ::corvane::dbus::Service Service() override { return unit_; }

 private:
  std::string unit_;
};

// Properties of an activation at the given microseconds since the epoch.
Properties Active(uint64_t usec) {
  return {{"ActiveState", std::string("active")}, {"ActiveEnterTimestamp", usec}};
}

// Takes every queued state without waiting, so it sees only what has already been delivered.
std::vector<ServiceState> Drain(const std::shared_ptr<EventChannel>& ch) {
  std::vector<ServiceState> out;
  while (auto s = ch->TryRecv()) out.push_back(*s);
  return out;
}

TEST(Monitor, RegistrationErrors) {
  Monitor m(10s, 3);
  // A null handler throws ErrRegisterNilHandler, which is an errors::Error.
  EXPECT_THROW(m.Register(nullptr), errors::Error);
  auto empty = std::make_shared<StubHandler>("");
  try {
    m.Register(empty);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "service empty");
  }
  try {
    m.Unregister(empty);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "service empty");
  }
  auto h = std::make_shared<StubHandler>("a.service");
  m.RegisterWithChannel(h, 0);
  auto first = m.EventChannel("a.service");
  ASSERT_NE(first, nullptr);
  // A capacity of 0 falls back to the default of 32.
  EXPECT_EQ(first->Capacity(), 32u);
  try {
    m.RegisterWithChannel(std::make_shared<StubHandler>("a.service"), 16);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrHandlerAlreadyRegistered()));
  }
  // The failed duplicate registration left the first channel in place.
  EXPECT_EQ(m.EventChannel("a.service"), first);
  m.Unregister(h);
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(m.EventChannel("a.service"), nullptr);
  // The second Unregister finds nothing and does not throw.
  EXPECT_NO_THROW(m.Unregister(h));  // not registered: nothing
}

// The restart window as a table: a unit first seen active at 0 s, then
// re-activated at the given offsets; which re-activations pass and which
// are held (handed on marked as held, not counted as the activation).
TEST(Monitor, RestartWindowTable) {
  struct Case {
    const char* name;
    // Each entry is an offset in seconds; the matching entry of delivered says whether that
    // restart passes (true) or is held.
    std::vector<double> restarts;  // seconds after the first activation
    std::vector<bool> delivered;
  } cases[] = {
      {"three within 10 s pass", {3, 6, 9}, {true, true, true}},
      {"fourth at exactly 10 s after the first restart is held", {3, 6, 9, 13}, {true, true, true, false}},
      {"fourth just outside the window passes", {3, 6, 9, 13.5}, {true, true, true, true}},
      {"a held restart still counts", {1, 2, 3, 4, 5}, {true, true, true, false, false}},
      {"the rate falls again", {1, 2, 3, 4, 12.5}, {true, true, true, false, true}},
      {"slow restarts always pass", {11, 22, 33, 44}, {true, true, true, true}},
  };
  // A nonzero base, so the first activation sets LastStart; the values are in microseconds.
  const uint64_t base = 1'700'000'000'000'000ULL;
  for (const auto& c : cases) {
    Monitor m(10s, 3);
    auto h = std::make_shared<StubHandler>("u.service");
    m.RegisterWithChannel(h, 64);
    auto ch = m.EventChannel("u.service");
    m.processEvent(context::Context::Background(), "u.service", Active(base));
    auto first = Drain(ch);
    ASSERT_EQ(first.size(), 1u) << c.name;
    // With no earlier LastStart, the first activation is not a restart.
    EXPECT_FALSE(first[0].IsRestarted) << c.name;
    for (size_t i = 0; i < c.restarts.size(); ++i) {
      // Seconds to microseconds: 13.5 becomes base + 13'500'000.
      uint64_t t = base + static_cast<uint64_t>(c.restarts[i] * 1e6);
      m.processEvent(context::Context::Background(), "u.service", Active(t));
      auto got = Drain(ch);
      ASSERT_EQ(got.size(), 1u) << c.name << " restart " << i;
      EXPECT_TRUE(got[0].IsRestarted) << c.name;
      // Delivered means not held. In the case 1, 2, 3, 4, 12.5: at 4 there are four restarts
      // within 10 s, so it is held; at 12.5 only 3, 4 and 12.5 remain, so it passes.
      EXPECT_EQ(!got[0].RestartHeld, c.delivered[i]) << c.name << " restart " << i;
    }
  }
}

// The service manager repeats a unit's activation timestamp with every
// later change of it: a held activation is handed on once, and the unit's
// later changes within it come as plain events, not as the restart again.
TEST(Monitor, HeldActivationIsDeliveredOnce) {
  Monitor m(10s, 3);
  auto h = std::make_shared<StubHandler>("u.service");
  m.RegisterWithChannel(h, 64);
  auto ch = m.EventChannel("u.service");
  const uint64_t base = 1'700'000'000'000'000ULL;
  const auto at = [&](int s) { return base + static_cast<uint64_t>(s) * 1'000'000ULL; };
  // The activation at 0 is the first; 3, 6 and 9 pass; at 12 the restarts 3, 6, 9 and 12 all fall
  // within 10 s, so the fourth is held.
  for (int s : {0, 3, 6, 9, 12}) m.processEvent(context::Context::Background(), "u.service", Active(at(s)));
  auto got = Drain(ch);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[4].IsRestarted);
  EXPECT_TRUE(got[4].RestartHeld);
  for (const char* st : {"reloading", "active", "failed"}) {
    // Each of these repeats the timestamp at(12), which is not later than the stored LastStart, so
    // none of them is a restart.
    m.processEvent(context::Context::Background(), "u.service",
                   {{"ActiveState", std::string(st)}, {"ActiveEnterTimestamp", at(12)}});
  }
  got = Drain(ch);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& e : got) {
    EXPECT_FALSE(e.IsRestarted) << e.ActiveState;
    EXPECT_FALSE(e.RestartHeld) << e.ActiveState;
    EXPECT_EQ(e.LastStart, std::chrono::system_clock::time_point(std::chrono::microseconds(at(12))));
  }
  EXPECT_EQ(got[2].ActiveState, "failed");
  // The repeats were not counted as restarts: the next activation, more
  // than 10 s after the third, passes.
  m.processEvent(context::Context::Background(), "u.service", Active(at(19)));
  got = Drain(ch);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].IsRestarted);
  EXPECT_FALSE(got[0].RestartHeld);
}

TEST(Monitor, EventFieldsAndZeroTimestamp) {
  Monitor m(10s, 3);
  auto h = std::make_shared<StubHandler>("u.service");
  m.RegisterWithChannel(h, 8);
  auto ch = m.EventChannel("u.service");
  m.processEvent(context::Context::Background(), "u.service",
                 {{"ActiveState", std::string("active")}, {"SubState", std::string("running")},
                  {"ActiveEnterTimestamp", uint64_t{5'000'000}}});
  auto e = Drain(ch);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Service.String(), "u.service");
  EXPECT_EQ(e[0].SubState, "running");
  // 5'000'000 microseconds is 5 s after the epoch.
  EXPECT_EQ(e[0].LastStart, std::chrono::system_clock::time_point(5s));
  EXPECT_TRUE(e[0].LoadState.empty());
  // A zero timestamp and values of the wrong kind change nothing.
  m.processEvent(context::Context::Background(), "u.service",
                 {{"ActiveState", uint32_t{7}}, {"ActiveEnterTimestamp", uint64_t{0}}});
  e = Drain(ch);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ActiveState, "active");
  EXPECT_EQ(e[0].LastStart, std::chrono::system_clock::time_point(5s));
  EXPECT_FALSE(e[0].IsRestarted);
}

TEST(Monitor, FullQueueDropsAndUnregisteredGetsNothing) {
  Monitor m(10s, 3);
  auto h = std::make_shared<StubHandler>("u.service");
  // One slot: the second event finds it full and is dropped, and the first stays.
  m.RegisterWithChannel(h, 1);
  auto ch = m.EventChannel("u.service");
  m.processEvent(context::Context::Background(), "u.service", {{"SubState", std::string("a")}});
  m.processEvent(context::Context::Background(), "u.service", {{"SubState", std::string("b")}});
  auto e = Drain(ch);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].SubState, "a");
  m.Unregister(h);
  // With the channel gone, processEvent spawns a task for a null handler, which returns at once,
  // so nothing arrives.
  m.processEvent(context::Context::Background(), "u.service", {{"SubState", std::string("c")}});
  EXPECT_TRUE(Drain(ch).empty());
}

// Updates flow from a connection of the test's own through the batching.
TEST(Monitor, BatchesRelevantUpdatesIntoOneEvent) {
  Monitor m(10s, 3);
  m.SetBatchWindow(150ms);
  auto conn = std::make_shared<testing::FakeConn>();
  m.SetOpenFunc([conn](const context::Context&) { return conn; });
  auto h = std::make_shared<StubHandler>("u.service");
  m.RegisterWithChannel(h, 16);
  auto ch = m.EventChannel("u.service");
  m.Start(context::Context::Background());
  EXPECT_THROW(m.Start(context::Context::Background()), errors::Error);
  // Waits up to 1 s for the connection loop to attach its channels.
  for (int i = 0; i < 200 && !conn->updates; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(conn->updates, nullptr);
  // Irrelevant, and of an unregistered unit: no event.
  conn->updates->TrySend({"u.service", {{"Description", std::string("x")}}});
  conn->updates->TrySend({"other.service", {{"ActiveState", std::string("failed")}}});
  // 400 ms covers at least two 150 ms batch windows.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(Drain(ch).empty());
  // Three relevant updates between two ticks fold into one event.
  conn->updates->TrySend({"u.service", {{"ActiveState", std::string("activating")}}});
  conn->updates->TrySend({"u.service", {{"ActiveState", std::string("active")},
                                        {"ActiveEnterTimestamp", uint64_t{9'000'000}}}});
  // All three reach the batch: ActiveState ends as active, and SubState and the timestamp join it;
  // Description is carried along but processEvent ignores it.
  conn->updates->TrySend({"u.service", {{"SubState", std::string("running")}, {"Description", std::string("y")}}});
  ServiceState got;
  ASSERT_EQ(ch->RecvFor(context::Context::Background(), 2s, got), channel::RecvStatus::kValue);
  EXPECT_EQ(got.ActiveState, "active");
  EXPECT_EQ(got.SubState, "running");
  EXPECT_EQ(got.LastStart, std::chrono::system_clock::time_point(9s));
  // The batch was emptied by the flush, so later windows send nothing more.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Drain(ch).empty());
  m.Stop();
  // The second Stop finds no cancel function and only joins.
  m.Stop();  // harmless
}

TEST(Monitor, ReconnectsAfterAnError) {
  Monitor m(10s, 3);
  m.SetBatchWindow(20ms);
  std::atomic<int> opened{0};
  std::vector<std::shared_ptr<testing::FakeConn>> conns;
  std::mutex mu;
  // Each open makes a fresh FakeConn, so the test can tell the first connection from its
  // replacement.
  m.SetOpenFunc([&](const context::Context&) {
    auto c = std::make_shared<testing::FakeConn>();
    std::lock_guard lock(mu);
    conns.push_back(c);
    ++opened;
    return c;
  });
  m.Start(context::Context::Background());
  for (int i = 0; i < 200 && opened < 1; ++i) std::this_thread::sleep_for(5ms);
  std::shared_ptr<testing::FakeConn> first;
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mu);
      // errs set on the first connection means it subscribed and its tasks are about to run.
      if (!conns.empty() && conns[0]->errs) first = conns[0];
    }
    if (first) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(first, nullptr);
  // A non-null error makes runErrors report the connection broken; the loop then joins the tasks,
  // closes it and opens a new one.
  first->errs->TrySend(std::make_shared<errors::Error>("bus gone"));
  for (int i = 0; i < 200 && opened < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(opened.load(), 2);
  EXPECT_TRUE(first->closed);
  m.Stop();
}

// Each connection runs three tasks; the tasks of broken connections are
// joined as they end, not kept until the monitor stops.
TEST(Monitor, ReconnectionsLeaveNoThreadsBehind) {
  Monitor m(10s, 3);
  m.SetBatchWindow(5ms);
  std::mutex mu;
  std::shared_ptr<testing::FakeConn> last;
  int opened = 0;
  // Records the newest connection and the number of opens, both under mu, since the connection
  // loop calls this on its own thread.
  m.SetOpenFunc([&](const context::Context&) {
    auto c = std::make_shared<testing::FakeConn>();
    std::lock_guard lock(mu);
    last = c;
    ++opened;
    return c;
  });
  m.Start(context::Context::Background());
  for (int i = 1; i <= 50; ++i) {
    std::shared_ptr<testing::FakeConn> c;
    for (int w = 0; w < 400; ++w) {
      {
        std::lock_guard lock(mu);
        // opened == i makes sure c is the current connection and not one already broken.
        if (opened == i && last->errs) c = last;
      }
      if (c) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(c, nullptr) << "connection " << i;
    // Each error breaks the current connection; 50 of them lead to 51 connections in all.
    c->errs->TrySend(std::make_shared<errors::Error>("bus gone"));
  }
  for (int w = 0; w < 400; ++w) {
    {
      std::lock_guard lock(mu);
      // Waits until the 51st connection has its channels attached.
      if (opened == 51 && last->errs) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The connection loop and this connection's three tasks.
  EXPECT_LE(m.TaskCount(), 4u);
  m.Stop();
  // Stop joins every remaining task.
  EXPECT_EQ(m.TaskCount(), 0u);
}

}  // namespace
}  // namespace corvane::dbus
