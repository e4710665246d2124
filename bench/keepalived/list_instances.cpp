// The engine's side of list_instances_bench.sh:
//   keepalived_list gen <dir> <count>    writes <dir>/keepalived.conf and <count> instance files
//   keepalived_list list <dir> <rounds>  runs ListInstances (full re-read and parse) <rounds>
//                                        times; prints "list=<best seconds> instances=<n>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "internal/adapter/keepalived/keepalived.h"

using namespace corvane::adapter::keepalived;

namespace {

Instance Make(int k) {
  Instance i;
  i.Name = fmt::format("vrrp-bench-{}", k);
  i.State = State::kBackup;
  i.Interface = fmt::format("bench{}", k);
  i.UseVMAC = UseVMAC{i.Name.substr(0, 15), false, {}, false, ""};
  i.VMACXmitBase = true;
  i.TrackSrcIP = true;
  auto ip = [](int a, int b) { return *corvane::net::ParseIP(fmt::format("10.{}.{}.{}", a, b / 250, b % 250 + 1)); };
  i.Unicast = Unicast{ip(1, k), {UnicastPeer{ip(2, k), {}, {}}, UnicastPeer{ip(3, k), {}, {}}}};
  // Virtual router IDs cycle through 1 to 255.
  i.VirtualRouterID = k % 255 + 1;
  i.Priority = 100;
  i.AdvertInt = 0.5;
  i.Preempt = true;
  Address vip;
  vip.IP = {ip(4, k), corvane::net::IPMask::CIDRMask(32, 32)};
  i.VirtualIPs = {vip};
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: keepalived_list gen|list <dir> <count|rounds>\n");
    return 2;
  }
  std::string mode = argv[1], dir = argv[2];
  // The instance count for gen and the number of rounds for list; atoi gives 0 for text that is
  // not a number.
  int n = std::atoi(argv[3]);
  ManagerConfig cfg;
  cfg.ConfPath = dir + "/keepalived.conf";
  cfg.KeepalivedPath = "";
  try {
    if (mode == "gen") {
      // The main configuration is written first; each instance then gets its own file under
      // <dir>/vrrp, named after the instance.
      writeFile(cfg.ConfPath, EngineConfiguration(cfg.ConfPath).MarshalText(), 0755, 0644);
      for (int k = 0; k < n; ++k) {
        Instance i = Make(k);
        writeFile(dir + "/vrrp/" + i.Name + ".conf", i.MarshalText(), 0755, 0644);
      }
      return 0;
    }
    auto m = New(cfg, nullptr);
    auto ctx = corvane::context::Context::Background();
    // The best time over all rounds; with 0 rounds this prints 1e9 and 0 instances.
    double best = 1e9;
    size_t count = 0;
    for (int r = 0; r < n; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      // The instance count printed is the one from the last round.
      count = m->ListInstances(ctx).size();
      std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      best = std::min(best, d.count());
    }
    std::printf("list=%.6f instances=%zu\n", best, count);
    return 0;
  } catch (const corvane::errors::Error& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
}
