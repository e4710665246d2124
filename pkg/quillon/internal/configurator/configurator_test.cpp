/*
 * Checks initSender's defaults for a row that sets only its UUID, its refusal of out-of-range or
 * malformed columns, and how it formats an IPv6 target.
 */
#include "pkg/quillon/internal/configurator/configurator.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/sender/sender.h"

namespace corvane::quillon::internal::configurator {
namespace {

using namespace std::chrono_literals;
namespace models = corvane::adapter::ovs::ovsdb::models;

TEST(InitSender, DefaultsAndRangeChecks) {
  // Logs go to /dev/null, so the test writes no log file.
  log::Init({"/dev/null"});
  auto scope = NewContext(context::Context::Background());
  models::LogTimestampExport row;
  row.SetUUID(uuid::UUID::New().String());
  // Only the UUID is set, so every other column falls back to the sender defaults checked below.
  auto s = initSender(scope, row);
  EXPECT_EQ(s->Target(), "127.0.0.1:3000");
  EXPECT_EQ(s->GetProtocol(), "udp");
  EXPECT_EQ(s->Sampling(), 0u);
  EXPECT_EQ(s->DrainTotal(), 8000u);
  EXPECT_EQ(s->DrainTimeout(), 60s);
  s->Stop();

  struct Case {
    const char* what;
    std::function<void(models::LogTimestampExport&)> set;
  };
  const Case bad[] = {
      {"cache_timeout", [](auto& r) { r.SetCacheTimeout(0); }},
      {"cache_timeout", [](auto& r) { r.SetCacheTimeout(-5); }},
      {"cache_total_packets", [](auto& r) { r.SetCacheTotalPackets(70000); }},
      {"sampling", [](auto& r) { r.SetSampling(0); }},
      {"target_port", [](auto& r) { r.SetTargetPort(70000); }},
      {"not an IP address", [](auto& r) { r.SetTarget("collector.example"); }},
  };
  for (const auto& c : bad) {
    models::LogTimestampExport r;
    r.SetUUID(uuid::UUID::New().String());
    c.set(r);
    try {
      initSender(scope, r);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const errors::Error& e) {
      // The error must name the bad column, or, for the target case, contain the expected text.
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
  models::LogTimestampExport ok;
  ok.SetUUID(uuid::UUID::New().String()).SetProtocol("tcp").SetTarget("::1").SetTargetPort(9).SetCacheTimeout(30);
  s = initSender(scope, ok);
  // The IPv6 address is expected in brackets, joined with its port.
  EXPECT_EQ(s->Target(), "[::1]:9");
  EXPECT_EQ(s->DrainTimeout(), 30s);
  s->Stop();
  // Ends the scope the senders were made in.
  scope.Cancel();
}

}  // namespace
}  // namespace corvane::quillon::internal::configurator
