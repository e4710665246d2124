/*
 * Exercises the database client against a live switch database started by the test harness,
 * writing rows with raw transact requests and reading what the client reports. Each test inserts,
 * updates or deletes rows of the LogTimestampExport table through Transact, then checks the events
 * the subscription delivers or the rows a select returns. The fixture opens the client on the
 * harness endpoint before each test and closes the client before the harness goes away. Events are
 * taken through Next and Quiet, which ask EventChannel for the current queue on every call.
 */
#include "pkg/quillon/internal/ovsdb/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "pkg/quillon/internal/log/log.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::quillon::internal::ovsdb {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace models = corvane::adapter::ovs::ovsdb::models;

struct ClientTest : ::testing::Test {
  std::unique_ptr<tests::harness::OvsHarness> ovs;
  Client client;
  void SetUp() override {
    // Tests are skipped, not failed, where the harness cannot run a database here.
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    log::Init({"/dev/null"});
    ovs = std::make_unique<tests::harness::OvsHarness>(tests::harness::OvsHarness::Options{false, false});
    // The endpoint comes from the harness and the reconnect backoff is 500 ms instead of the
    // default 10 s.
    client.InitOvsDBClient(context::Context::Background(), {ovs->DbEndpoint(), 500ms});
  }
  void TearDown() override {
    // The client closes before the harness is destroyed, so it never talks to a database that is
    // going away.
    client.Close();
    ovs.reset();
  }
  json Transact(const json& ops) {
    // A transact request is one array: the database name first, then each operation in order.
    json req = json::array({"Open_vSwitch"});
    for (const auto& op : ops) req.push_back(op);
    return json::parse(ovs->OvsdbClient({"transact", ovs->DbEndpoint(), req.dump()}));
  }
  // A where clause of one condition that matches the row whose _uuid equals the given id.
  static json Where(const std::string& uuid) {
    return json::array({json::array({"_uuid", "==", json::array({"uuid", uuid})})});
  }
  Event Next() {
    Event e;
    // Fails the test unless an event arrives within 5 s; on failure the returned event keeps its
    // defaults, such as EventType 0.
    EXPECT_EQ(client.EventChannel()->RecvFor(context::Context::Background(), 5s, e), channel::RecvStatus::kValue);
    return e;
  }
  // True only when nothing arrives for the whole period, so an event that does arrive counts as a
  // failure.
  bool Quiet(std::chrono::milliseconds d) {
    Event e;
    return client.EventChannel()->RecvFor(context::Context::Background(), d, e) == channel::RecvStatus::kTimeout;
  }
};

TEST_F(ClientTest, RowsArriveAsAddsThenOnlyMonitoredChanges) {
  auto out = Transact(json::array({{{"op", "insert"}, {"table", "LogTimestampExport"}, {"row", {{"protocol", "udp"}, {"target", "10.0.0.1"}}}},
                                   {{"op", "insert"}, {"table", "LogTimestampExport"}, {"row", {{"protocol", "udp"}, {"target", "10.0.0.2"}}}}}));
  // An insert result has the form ["uuid", id], so element 1 is the new row's id.
  std::string a = out[0]["uuid"][1];
  client.Subscribe(models::LogTimestampExport(), {"target", "protocol"});
  // The two rows inserted before the subscription come first, one add event each.
  EXPECT_EQ(Next().EventType, kEventAdd);
  EXPECT_EQ(Next().EventType, kEventAdd);

  Transact(json::array({{{"op", "update"}, {"table", "LogTimestampExport"}, {"where", Where(a)},
                         {"row", {{"statistics", json::array({"map", json::array({json::array({"reader_total", 1})})})},
                                  {"external_ids", json::array({"map", json::array({json::array({"k", "v"})})})}}}}}));
  // statistics and external_ids are not among the monitored columns (target, protocol), so
  // changing them must raise no event within 700 ms.
  EXPECT_TRUE(Quiet(700ms)) << "a change of unmonitored columns made an event";

  Transact(json::array({{{"op", "update"}, {"table", "LogTimestampExport"}, {"where", Where(a)}, {"row", {{"target", "10.0.0.9"}}}}}));
  auto e = Next();
  ASSERT_EQ(e.EventType, kEventUpdate);
  EXPECT_EQ(static_cast<const models::LogTimestampExport&>(*e.Old).GetTarget(), "10.0.0.1");
  EXPECT_EQ(static_cast<const models::LogTimestampExport&>(*e.New).GetTarget(), "10.0.0.9");

  Transact(json::array({{{"op", "delete"}, {"table", "LogTimestampExport"}, {"where", Where(a)}}}));
  e = Next();
  EXPECT_EQ(e.EventType, kEventDelete);
  EXPECT_EQ(e.Old->GetUUID(), a);
  EXPECT_FALSE(e.New);
}

// 200 inserts in one transaction are more than the 128 events the queue holds, so the sender must
// wait for room rather than drop events.
TEST_F(ClientTest, AFullQueueDelaysButLosesNothing) {
  client.Subscribe(models::LogTimestampExport(), {"target_port"});
  json ops = json::array();
  for (int i = 1; i <= 200; ++i) {
    ops.push_back({{"op", "insert"}, {"table", "LogTimestampExport"}, {"row", {{"protocol", "udp"}, {"target_port", i}}}});
  }
  Transact(ops);
  std::this_thread::sleep_for(500ms);  // the receiver is busy; the queue fills
  std::set<int64_t> ports;
  for (int i = 0; i < 200; ++i) {
    auto e = Next();
    ASSERT_EQ(e.EventType, kEventAdd);
    ports.insert(*static_cast<const models::LogTimestampExport&>(*e.New).GetTargetPort());
  }
  // The ports were 1 to 200, so 200 distinct values means every row arrived exactly once.
  EXPECT_EQ(ports.size(), 200u);
}

TEST_F(ClientTest, StatisticsReplaceTheMapOfAKnownRowOnly) {
  auto out = Transact(json::array({{{"op", "insert"}, {"table", "LogTimestampExport"},
                                    {"row", {{"protocol", "tcp"}, {"statistics", json::array({"map", json::array({json::array({"operator", 7})})})}}}}}));
  std::string a = out[0]["uuid"][1];
  client.Subscribe(models::LogTimestampExport(), {"target"});
  // Takes the row's add event so that the client has seen the row before the write.
  Next();
  models::LogTimestampExport row;
  row.SetUUID(a);
  client.UpdateStatistic(row, {{"reader_total", 0}, {"reader_enq", 0}});
  auto got = Transact(json::array({{{"op", "select"}, {"table", "LogTimestampExport"}, {"where", Where(a)}, {"columns", {"statistics"}}}}));
  // The old "operator" entry is gone, so the map was replaced rather than merged; the dump lists
  // the keys in sorted order.
  EXPECT_EQ(got[0]["rows"][0]["statistics"].dump(), R"(["map",[["reader_enq",0],["reader_total",0]]])");

  models::LogTimestampExport missing;
  // An id that was never inserted, so the row is unknown to the client.
  missing.SetUUID("8e0b1f7a-3a3c-4d57-9a43-4f3d0b9e2d11");
  try {
    client.UpdateStatistic(missing, {{"reader_total", 1}});
    FAIL() << "wrote an unknown row";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, corvane::adapter::ovs::errors::ErrLogTimestampExportNotFound()));
  }
}

}  // namespace
}  // namespace corvane::quillon::internal::ovsdb
