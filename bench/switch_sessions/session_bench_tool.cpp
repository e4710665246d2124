// The session side of switch_sessions_bench.sh, one operation a run:
//   session_bench_tool flows <count>              a mix of flows over 4 tables, as text
//   session_bench_tool save <run dir> <path>      SaveSnapshot of br0
//   session_bench_tool replace <run dir> <path>   ReplaceFlows of br0 from a flow file
//   session_bench_tool count <path>               the flow modifications of a file
// With SESSION_BENCH_PHASES set, save prints the time of the dump and of the
// file write apart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "pkg/log/logger.h"

namespace vs = corvane::adapter::ovs::vswitchd;
namespace ovserr = corvane::adapter::ovs::errors;

namespace {

// br0 with the tables and meters a dump or a file names.
class BenchSwitch : public vs::Switch {
 public:
  corvane::adapter::ovs::ovsdb::models::Bridge Bridge() const override {
    corvane::adapter::ovs::ovsdb::models::Bridge row;
    row.SetName("br0");
    return row;
  }
  void DelFlows(const corvane::context::Context&, uint8_t, const vs::FlowList*) override {}
  std::shared_ptr<vs::Meter> GetMeter(uint32_t id) override {
    auto it = meters_.find(id);
    if (it == meters_.end()) throw ovserr::ErrMeterNotFound();
    return it->second;
  }
  std::shared_ptr<vs::Table> GetTable(uint8_t number) override {
    auto it = tables_.find(number);
    if (it == tables_.end()) throw ovserr::ErrTableNotFound();
    return it->second;
  }
  corvane::uuid::UUID ID() const override { return {}; }
  std::string Name() const override { return "br0"; }
  std::shared_ptr<vs::Meter> NewMeter(uint32_t id) override { return meters_[id] = vs::NewMeter(id); }
  std::shared_ptr<vs::Table> NewTable(uint8_t number, const std::string& name) override {
    return tables_[number] = vs::NewTable(number, name, this);
  }

 private:
  std::map<uint8_t, std::shared_ptr<vs::Table>> tables_;
  std::map<uint32_t, std::shared_ptr<vs::Meter>> meters_;
};

// Classification, routing, ACL and forwarding tables, as a host's bridge
// holds them.
void PrintFlows(int count) {
  for (int i = 0; i < count; ++i) {
    int a = i >> 16 & 0xff, b = i >> 8 & 0xff, c = i & 0xff;
    switch (i % 4) {
      case 0:
        fmt::print("table=0,priority={},in_port={},dl_vlan={},dl_src=02:01:00:{:02x}:{:02x}:{:02x},actions=goto_table:1\n",
                   100 + i % 50, 1 + i % 3, 1 + i % 4000, a, b, c);
        break;
      case 1:
        fmt::print("table=1,priority={},ip,nw_dst=10.{}.{}.{},actions=set_field:{}->reg0,goto_table:2\n", 200 + i % 32,
                   a, b, c, i);
        break;
      case 2:
        fmt::print("table=2,priority=300,tcp,nw_src=172.{}.{}.{},tp_dst={},actions=goto_table:3\n", a, b, c,
                   1 + i % 60000);
        break;
      default:
        fmt::print("table=3,priority=10,reg0={},dl_dst=02:00:00:{:02x}:{:02x}:{:02x},actions=output:{}\n", i, a, b, c,
                   1 + i % 3);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  try {
    if (op == "flows" && argc == 3) {
      PrintFlows(std::atoi(argv[2]));
      return 0;
    }
    BenchSwitch sw;
    if (op == "count" && argc == 3) {
      vs::Snapshot s;
      s.ReadSealed(sw, argv[2]);
      fmt::print("{}\n", s.Flows.size());
      return 0;
    }
    if ((op == "save" || op == "replace") && argc == 4) {
      auto ctx = corvane::log::NewContext(corvane::context::Context::Background(), corvane::log::Disabled());
      vs::Client client{std::string(argv[2])};
      auto session = client.NewSession(ctx, sw);
      if (op == "save" && std::getenv("SESSION_BENCH_PHASES") != nullptr) {
        // Where the time of a save goes (not used by the script).
        auto t0 = std::chrono::steady_clock::now();
        auto snap = session->dumpSnapshot(ctx);
        auto t1 = std::chrono::steady_clock::now();
        snap.Write(argv[3]);
        auto t2 = std::chrono::steady_clock::now();
        fmt::print(stderr, "dump {:.3f}s write {:.3f}s\n", std::chrono::duration<double>(t1 - t0).count(),
                   std::chrono::duration<double>(t2 - t1).count());
      } else if (op == "save") {
        session->SaveSnapshot(ctx, argv[3]);
      } else {
        session->ReplaceFlows(ctx, argv[3]);
      }
      session->Close();
      return 0;
    }
  } catch (const corvane::errors::Error& e) {
    std::cerr << op << ": " << e.Message() << "\n";
    return 1;
  }
  std::cerr << "usage: session_bench_tool flows <count> | save|replace <run dir> <path> | count <path>\n";
  return 2;
}
