/*
 * Checks DBusPool and DBusPoolAdapter against FakeConn connections whose healthy and closed flags
 * the tests set and read. Made records every connection its factory opens, so tests can count
 * opens and inspect them afterwards. MakePool passes a null health check, so the pool uses
 * DefaultHealthCheck, and a 1 s shutdown timeout. The cases cover size normalisation, creation
 * failure, checkout and return, waiting and timeouts, Close waking waiters, unhealthy connections
 * at either end, and that discard threads are joined.
 */
#include "pkg/dbus/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pkg/dbus/fake_conn_test.h"

namespace corvane::dbus {
namespace {

using namespace std::chrono_literals;
using testing::FakeConn;

struct Made {
  // The factory can run on a waiter's thread, so the list is guarded.
  std::mutex mu;
  std::vector<std::shared_ptr<FakeConn>> conns;
  Factory factory() {
    return [this] {
      auto c = std::make_shared<FakeConn>();
      std::lock_guard lock(mu);
      conns.push_back(c);
      return c;
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return conns.size();
  }
};

std::shared_ptr<DBusPool> MakePool(Made& made, int max, int initial, Duration acquire = 200ms) {
  return DBusPool::NewDBusPool(context::Context::Background(), max, initial, acquire, made.factory(), nullptr, 1s);
}

TEST(DBusPool, RefusesNoSize) {
  Made made;
  try {
    MakePool(made, 0, 0);
    FAIL() << "pool made";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrInvalidPoolConfig()));
    EXPECT_EQ(e.Message(), "invalid pool configuration");
  }
}

TEST(DBusPool, InitialSizeIsNormalised) {
  struct Case {
    int max, initial;
    size_t opened;
  } cases[] = {{8, 10, 4}, {1, -1, 1}, {8, 0, 0}, {8, 4, 4}, {3, 5, 1}};
  for (const auto& c : cases) {
    Made made;
    auto pool = MakePool(made, c.max, c.initial);
    EXPECT_EQ(made.count(), c.opened) << c.max << "/" << c.initial;
    EXPECT_EQ(pool->Stats().Created, static_cast<int32_t>(c.opened));
    EXPECT_EQ(pool->Stats().Idle, static_cast<int32_t>(c.opened));
  }
}

TEST(DBusPool, FactoryFailureAtCreationClosesWhatWasOpened) {
  int n = 0;
  std::vector<std::shared_ptr<FakeConn>> opened;
  Factory f = [&]() -> ConnPtr {
    // The third open fails, so two connections exist and NewDBusPool must close both before
    // rethrowing.
    if (++n == 3) throw errors::New("bus down");
    auto c = std::make_shared<FakeConn>();
    opened.push_back(c);
    return c;
  };
  try {
    DBusPool::NewDBusPool(context::Context::Background(), 8, 4, 1s, f, nullptr, 1s);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "bus down");
  }
  ASSERT_EQ(opened.size(), 2u);
  for (auto& c : opened) EXPECT_TRUE(c->closed);
}

TEST(DBusPool, FirstCheckoutMakesOneAndReturnKeepsIt) {
  Made made;
  // No initial connections, so the first Get creates one, Put queues it and the next Get returns
  // that same one.
  auto pool = MakePool(made, 2, 0);
  auto c = pool->Get(context::Context::Background());
  EXPECT_EQ(made.count(), 1u);
  EXPECT_EQ(pool->Stats().InUse, 1);
  pool->Put(context::Context::Background(), c);
  EXPECT_EQ(pool->Stats().InUse, 0);
  EXPECT_EQ(pool->Stats().Idle, 1);
  EXPECT_EQ(pool->Get(context::Context::Background()), c);
}

TEST(DBusPool, FullPoolWaitsThenGetsReturnedOrTimesOut) {
  Made made;
  // Both slots are taken, so the third Get can neither reuse nor create and must wait out the 300
  // ms acquire time; the check allows 50 ms of slack.
  auto pool = MakePool(made, 2, 2, 300ms);
  auto a = pool->Get(context::Context::Background());
  auto b = pool->Get(context::Context::Background());
  // Nobody returns: a deadline error after the acquire time.
  auto t0 = std::chrono::steady_clock::now();
  try {
    pool->Get(context::Context::Background());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded())) << e.Message();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  // Someone returns in time: the waiter gets that connection.
  auto waiter = std::async(std::launch::async, [&] { return pool->Get(context::Context::Background()); });
  std::this_thread::sleep_for(50ms);
  pool->Put(context::Context::Background(), a);
  EXPECT_EQ(waiter.get(), a);
  EXPECT_EQ(made.count(), 2u);
  (void)b;
}

TEST(DBusPool, CloseWakesWaiterAndLaterCallsFail) {
  Made made;
  // A 10 s acquire time means only Close can end the waiter within the 2 s bound checked below.
  auto pool = MakePool(made, 1, 1, 10s);
  auto a = pool->Get(context::Context::Background());
  auto waiter = std::async(std::launch::async, [&]() -> std::string {
    try {
      pool->Get(context::Context::Background());
      return "got one";
    } catch (const errors::Error& e) {
      return e.Message();
    }
  });
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  pool->Close();
  EXPECT_EQ(waiter.get(), "pool is closed");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(pool->IsClosed());
  EXPECT_EQ(pool->Stats().Idle, 0);
  // Lent out at Close: closed when it comes back.
  pool->Put(context::Context::Background(), a);
  // Close already ran, so Put closes the connection instead of queueing it.
  EXPECT_TRUE(made.conns[0]->closed);
  EXPECT_NO_THROW(pool->Close());  // a second Close is harmless
  EXPECT_THROW(pool->Get(context::Context::Background()), errors::Error);
}

TEST(DBusPool, UnhealthyReturnIsClosedAndReplaced) {
  Made made;
  auto pool = MakePool(made, 1, 1);
  auto a = pool->Get(context::Context::Background());
  made.conns[0]->healthy = false;
  pool->Put(context::Context::Background(), a);
  EXPECT_TRUE(made.conns[0]->closed);
  // An unhealthy return is closed synchronously by closeCounted, so the count drops to 0 at once.
  EXPECT_EQ(pool->Stats().Created, 0);
  auto b = pool->Get(context::Context::Background());
  EXPECT_NE(a, b);
  EXPECT_EQ(made.count(), 2u);
}

TEST(DBusPool, UnhealthyIdleIsDiscardedAtCheckout) {
  Made made;
  // maxSize 2 leaves room for the replacement while the discarded one is still counted until its
  // background close ends.
  auto pool = MakePool(made, 2, 1);
  made.conns[0]->healthy = false;
  auto c = pool->Get(context::Context::Background());
  EXPECT_NE(c, made.conns[0]);
  EXPECT_EQ(made.count(), 2u);
}

TEST(DBusPool, PutOfNothingChangesNothing) {
  Made made;
  auto pool = MakePool(made, 2, 1);
  // A null Put returns before touching inUse_, so the counts stay as they were.
  pool->Put(context::Context::Background(), nullptr);
  auto s = pool->Stats();
  EXPECT_EQ(s.InUse, 0);
  EXPECT_EQ(s.Created, 1);
}

TEST(DBusPoolAdapter, NoPoolAndForeignConnectors) {
  DBusPoolAdapter none(nullptr);
  try {
    none.GetConnection(context::Context::Background());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "pool is nil");
  }
  Made made;
  auto pool = MakePool(made, 1, 1);
  DBusPoolAdapter adapter(pool);
  auto c = adapter.GetConnection(context::Context::Background());
  EXPECT_EQ(pool->Stats().InUse, 1);
  // The connector came from this adapter, so it is a SystemdAdapter and goes back to the pool.
  adapter.ReturnConnection(c);
  EXPECT_EQ(pool->Stats().InUse, 0);
  adapter.CloseAll();
  EXPECT_TRUE(pool->IsClosed());
}

// Every discarded connection is closed on a thread of its own: those
// threads are joined as they end, not kept until the pool goes.
TEST(DBusPool, DiscardedConnectionsLeaveNoThreadsBehind) {
  Made made;
  // Each discarded connection stays in created_ until its close finishes, so the limit must exceed
  // the number still closing.
  auto pool = MakePool(made, 64, 1, 2s);  // room for the ones still closing
  // Each call adds one open: the idle connection is taken and returned, marked unhealthy,
  // discarded by the next Get, which opens a replacement that is returned in turn.
  auto discard_one = [&] {
    auto c = pool->Get(context::Context::Background());
    pool->Put(context::Context::Background(), c);
    std::static_pointer_cast<FakeConn>(c)->healthy = false;  // discarded by the next Get
    pool->Put(context::Context::Background(), pool->Get(context::Context::Background()));
  };
  for (int i = 0; i < 50; ++i) discard_one();
  std::this_thread::sleep_for(200ms);  // the closes end
  discard_one();                       // and are joined when the next starts
  // 1 initial connection plus one replacement for each of the 51 discard_one calls.
  EXPECT_EQ(made.count(), 52u);
  // At most the close started by the last discard may still be running.
  EXPECT_LE(pool->BackgroundTasks(), 1u);
  pool->Close();
}

}  // namespace
}  // namespace corvane::dbus
