// Builds the benchmark's flows with the flow model and either prints them
// as ovs-ofctl text or installs them in one bundle through our connection.
//
//   flow_installer text <count>                  flows, one per line
//   flow_installer install <socket> <count> [threads]   one bundle; prints
//       "install=<seconds>": from building the flow entries in code to the
//       switch's commit, on an open connection; the phases go to stderr.
//       Each flow is sent as soon as it is built: with more threads, they
//       build and this one sends in order.
#include <atomic>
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
// resubmits between tables, TCP/UDP/ICMP matches on IPv4, outputs. Flow i
// is built in code, as the engine builds its flows.
std::shared_ptr<vs::FlowTableEntry> BuildOne(const std::vector<std::shared_ptr<vs::Table>>& tables, int i) {
  int kind = i % 4;
  int n = i / 4;
  auto a = corvane::net::IP::V4(10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
  auto b = corvane::net::IP::V4(172, uint8_t(16 + ((n >> 16) & 15)), uint8_t(n >> 8), uint8_t(n));
  vs::FlowMatch m;  // the entry keeps a copy
  m.Ethertype = 0x0800;
  switch (kind) {
    case 0:
      m.IpProto = 6;
      m.IpSa = a;
      m.DstPort = uint16_t(1 + n % 60000);
      break;
    case 1:
      m.IpProto = 1;
      m.IpDa = b;
      break;
    case 2:
      m.IpProto = 6;
      m.IpSa = a;
      m.IpDa = b;
      m.SrcPort = uint16_t(1024 + n % 50000);
      break;
    default:
      m.IpProto = 17;
      m.IpDa = b;
      m.DstPort = uint16_t(1 + n % 60000);
      break;
  }
  m.Priority = uint16_t(100 + kind);
  auto e = vs::NewFlow(&m, tables[std::size_t(kind)].get());
  e->EnablePacketCount();
  e->EnableByteCount();
  auto zone = vs::NewConnectionTrackingZone();
  zone->SetID(uint16_t(1 + n % 100));
  switch (kind) {
    case 0:
      e->ConnectionTracking(true, false, nullptr, zone);
      e->Resubmit(tables[1].get());
      break;
    case 1: e->Resubmit(tables[2].get()); break;
    case 2: e->Output(uint32_t(1 + n % 8)); break;
    default:
      e->ConnectionTracking(true, false, nullptr, zone);
      e->Output(uint32_t(1 + n % 8));
      break;
  }
  return e;
}

std::vector<std::shared_ptr<vs::Table>> Tables() {
  std::vector<std::shared_ptr<vs::Table>> tables;
  for (uint8_t t = 0; t < 4; ++t) tables.push_back(vs::NewTable(t, "", nullptr));
  return tables;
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
    auto tables = Tables();
    int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) std::printf("%s\n", Text(*BuildOne(tables, i), i % 4).c_str());
    return 0;
  }
  if (mode != "install" || argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: flow_installer text <count> | install <socket> <count> [threads]\n");
    return 2;
  }
  int count = std::atoi(argv[3]);
  unsigned workers = argc == 5 ? unsigned(std::max(1, std::atoi(argv[4]))) : 1u;
  auto ctx = corvane::context::Context::Background();
  try {
    // The connection is made first: it is not part of the flows' work.
    auto c = ctl::Controller::NewController(ctx, 6, argv[2]);
    auto start = std::chrono::steady_clock::now();
    auto tables = Tables();
    // Each flow goes out as soon as it is built (and those before it have
    // gone), so the switch takes the bundle in while the rest is built.
    auto bundle = c->OpenBundle(ctx, of::kBundleFlagAtomic | of::kBundleFlagOrdered, std::size_t(count));
    if (workers == 1) {
      for (int i = 0; i < count; ++i) {
        if (!bundle->AddFlow(BuildOne(tables, i)->genFlowModMessage(of::kFlowModAdd))) break;
      }
    } else {
      // Flow i is built by worker i mod workers, each entry touched by one
      // thread only; this thread sends them in order.
      std::vector<std::shared_ptr<of::FlowMod>> mods(static_cast<std::size_t>(count));
      std::vector<std::atomic<bool>> ready(mods.size());
      auto work = [&](unsigned w) {
        for (std::size_t i = w; i < mods.size(); i += workers) {
          mods[i] = BuildOne(tables, int(i))->genFlowModMessage(of::kFlowModAdd);
          ready[i].store(true, std::memory_order_release);
        }
      };
      std::vector<std::jthread> pool;
      for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work, w);
      for (std::size_t i = 0; i < mods.size(); ++i) {
        while (!ready[i].load(std::memory_order_acquire)) std::this_thread::yield();
        if (!bundle->AddFlow(std::move(mods[i]))) break;
      }
    }
    auto built = std::chrono::steady_clock::now();
    bundle->Commit();
    auto done = std::chrono::steady_clock::now();
    c->Release(ctx);
    auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::fprintf(stderr, "entries, flow mods and bundle members sent %.3fs (%u threads), barrier and commit %.3fs\n",
                 s(built - start), workers, s(done - built));
    std::printf("install=%.3f\n", s(done - start));
  } catch (const corvane::errors::Error& e) {
    std::fprintf(stderr, "install failed: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
