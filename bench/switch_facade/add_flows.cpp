// The facade side of add_flows_bench.sh: a bridge made through the facade
// with a table of `base` flows, then `rounds` facade AddFlows calls of one
// flow each (the change and the bridge's snapshot), timed one by one.
//
//   facade_add_flows <harness dir> <base> <rounds>
// Prints one latency in milliseconds per line.
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/vswitchd/match.h"

using namespace corvane;
using namespace corvane::adapter::ovs;

namespace {

std::shared_ptr<vswitchd::FlowTableEntry> Flow(vswitchd::Table& t, const std::string& match) {
  vswitchd::FlowMatch m;
  m.Parse(match);
  m.Priority = 100;
  auto f = t.NewFlow(&m);
  f->Output(0xfffffffe);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <harness dir> <base> <rounds>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int base = std::stoi(argv[2]);
  const int rounds = std::stoi(argv[3]);
  auto ctx = context::Context::Background();
  try {
    New(ctx, {WithDatabaseEndpoint(std::make_shared<const std::string>("unix:" + dir + "/db.sock")),
              WithRunningDirectory(std::make_shared<const std::string>(dir)), WithSnapshotDirectory(dir),
              WithLogger(log::Disabled())});
    std::string secure = "secure";
    Bridge b = NewBridge("br0", &secure, false, uuid::UUID::New());
    b.SetProtocols(std::vector<std::string>{"OpenFlow15"});
    auto sw = NewSwitch(b);
    auto t = sw->NewTable(0, "");
    for (int i = 0; i < base; ++i) Flow(*t, fmt::format("ip,nw_dst=10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
    sw->Create(ctx, false);
    for (int r = 0; r < rounds; ++r) {
      vswitchd::FlowList one{Flow(*t, fmt::format("udp,nw_dst=172.16.{}.{}", r >> 8, r & 255))};
      auto t0 = std::chrono::steady_clock::now();
      sw->AddFlows(ctx, &one);
      auto t1 = std::chrono::steady_clock::now();
      std::printf("%.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    Del(ctx);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facade_add_flows: %s\n", e.what());
    return 1;
  }
  return 0;
}
