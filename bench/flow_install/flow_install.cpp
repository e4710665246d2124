// Builds the benchmark's flows with the flow model and either prints them
// as ovs-ofctl text or installs them in one bundle through our connection.
//
//   flow_installer text <count>                  flows, one per line
//   flow_installer install <socket> <count>      one bundle; prints
//       "install=<seconds>": from the model's flow entries to the switch's
//       commit (flow modifications made on all cores, the connection, the
//       bundle); the model's own building is reported on stderr only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/table.h"

namespace vs = corvane::adapter::ovs::vswitchd;
namespace ctl = corvane::adapter::ovs::vswitchd::controller;
namespace of = corvane::quarnel::openflow15;

namespace {

struct Flows {
  std::vector<std::shared_ptr<vs::Table>> tables;
  std::vector<std::shared_ptr<vs::FlowTableEntry>> entries;
};

// A realistic mix over four tables: connection tracking with a zone,
// resubmits between tables, TCP/UDP/ICMP matches on IPv4, outputs.
Flows Build(int count) {
  Flows f;
  for (uint8_t t = 0; t < 4; ++t) f.tables.push_back(vs::NewTable(t, "", nullptr));
  f.entries.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    int kind = i % 4;
    int n = i / 4;
    std::string a = fmt::format("10.{}.{}.{}", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    std::string b = fmt::format("172.{}.{}.{}", 16 + ((n >> 16) & 15), (n >> 8) & 255, n & 255);
    vs::FlowMatch m;  // the entry keeps a copy
    switch (kind) {
      case 0: m.Parse(fmt::format("tcp,nw_src={},tcp_dst={}", a, 1 + n % 60000)); break;
      case 1: m.Parse(fmt::format("icmp,nw_dst={}", b)); break;
      case 2: m.Parse(fmt::format("tcp,nw_src={},nw_dst={},tcp_src={}", a, b, 1024 + n % 50000)); break;
      default: m.Parse(fmt::format("udp,nw_dst={},udp_dst={}", b, 1 + n % 60000)); break;
    }
    m.Priority = uint16_t(100 + kind);
    auto e = vs::NewFlow(&m, f.tables[std::size_t(kind)].get());
    e->EnablePacketCount();
    e->EnableByteCount();
    auto zone = vs::NewConnectionTrackingZone();
    zone->SetID(uint16_t(1 + n % 100));
    switch (kind) {
      case 0:
        e->ConnectionTracking(true, false, nullptr, zone);
        e->Resubmit(f.tables[1].get());
        break;
      case 1: e->Resubmit(f.tables[2].get()); break;
      case 2: e->Output(uint32_t(1 + n % 8)); break;
      default:
        e->ConnectionTracking(true, false, nullptr, zone);
        e->Output(uint32_t(1 + n % 8));
        break;
    }
    f.entries.push_back(std::move(e));
  }
  return f;
}

std::string Text(const vs::FlowTableEntry& e, int table) {
  std::vector<std::string> actions;
  for (const auto& a : e.Actions()) actions.push_back(a->String());
  return fmt::format("table={},{},actions={}", table, vs::String(e.Match.get()), fmt::join(actions, ","));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "text" && argc == 3) {
    auto flows = Build(std::atoi(argv[2]));
    for (std::size_t i = 0; i < flows.entries.size(); ++i) {
      std::printf("%s\n", Text(*flows.entries[i], int(i % 4)).c_str());
    }
    return 0;
  }
  if (mode != "install" || argc != 4) {
    std::fprintf(stderr, "usage: flow_installer text <count> | install <socket> <count>\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto flows = Build(std::atoi(argv[3]));
  auto built = std::chrono::steady_clock::now();
  auto ctx = corvane::context::Context::Background();
  try {
    // The entries are independent: their flow modifications are made in
    // parallel, each entry read by one thread only.
    std::vector<std::shared_ptr<of::FlowMod>> mods(flows.entries.size());
    unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (std::size_t i = w; i < mods.size(); i += workers) {
          mods[i] = flows.entries[i]->genFlowModMessage(of::kFlowModAdd);
        }
      });
    }
    for (auto& t : pool) t.join();
    ctl::Bundle bundle;
    bundle.EnableAtomic().EnableOrdered();
    for (auto& m : mods) bundle.AddFlow(std::move(m));
    auto encoded = std::chrono::steady_clock::now();
    auto c = ctl::Controller::NewController(ctx, 6, argv[2]);
    c->BundleTransact(ctx, bundle);
    auto done = std::chrono::steady_clock::now();
    c->Release(ctx);
    auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::fprintf(stderr, "model %.3fs, flow mods %.3fs (%u threads), bundle %.3fs\n", s(built - start),
                 s(encoded - built), workers, s(done - encoded));
    std::printf("install=%.3f\n", s(done - built));
  } catch (const corvane::errors::Error& e) {
    std::fprintf(stderr, "install failed: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
