// Side by side against the same daemons: create and then delete 200 internal
// ports, one transaction each that waits for ovs-vswitchd, through the access
// layer, through the Open vSwitch Python IDL (python3-openvswitch, what
// integrators build on) and through one ovs-vsctl process per port. Prints
// p50/p99 per operation for each, then the time of a lookup by name in a
// cache of 5,000 ports. The last line is ratio=<ours/python IDL>, of the
// time of one round (the mean of two). CORVANE_BENCH_LOOKUP_ONLY=1 runs the
// lookups alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "tests/harness/ovs_harness.h"

using namespace corvane;
using namespace corvane::adapter::ovs::ovsdb;
using tests::harness::OvsHarness;
using tests::harness::RunCommand;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPorts = 200;
constexpr int kCachedPorts = 5000;
constexpr int kLookups = 10000;
const char* const kPython = "/usr/bin/python3";  // Debian's, where python3-openvswitch lives

std::string Uuid(int n) { return fmt::format("be7c0000-0000-4000-8000-{:012d}", n); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timings {
  std::vector<double> create, remove;
  // Seconds for one round of kPorts creates and deletes.
  double Total() const {
    double t = 0;
    for (double x : create) t += x;
    for (double x : remove) t += x;
    return create.empty() ? 0 : t * kPorts / static_cast<double>(create.size());
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Print(const char* who, const Timings& t) {
  std::printf("%-13s %d ports created and deleted in %.3f s; create p50 %.2f ms p99 %.2f ms; "
              "delete p50 %.2f ms p99 %.2f ms\n",
              who, kPorts, t.Total(), 1e3 * Percentile(t.create, 0.5), 1e3 * Percentile(t.create, 0.99),
              1e3 * Percentile(t.remove, 0.5), 1e3 * Percentile(t.remove, 0.99));
}

template <typename F>
double Timed(F&& f) {
  auto t0 = Clock::now();
  f();
  return Seconds(Clock::now() - t0);
}

Timings Ours(Client& client, const Bridge& br) {
  auto ctx = context::Context::Background();
  Timings t;
  std::vector<Port> ports(kPorts);
  for (int i = 0; i < kPorts; ++i) {
    ports[i].SetUUID(Uuid(1 + 2 * i)).SetName(fmt::format("a{}", i));
    std::vector<Interface> ifs(1);
    ifs[0].SetUUID(Uuid(2 + 2 * i)).SetName(fmt::format("a{}", i)).SetType("internal");
    t.create.push_back(Timed([&] { client.AddPort(ctx, false, br, ports[i], ifs); }));
  }
  for (int i = 0; i < kPorts; ++i) t.remove.push_back(Timed([&] { client.DelPort(ctx, br, ports[i]); }));
  return t;
}

std::optional<Timings> PythonIdl(const OvsHarness& ovs) {
  std::string script = std::string(CORVANE_SOURCE_DIR) + "/internal/adapter/ovs/ovsdb/idl_bench.py";
  if (!std::filesystem::exists(kPython)) return std::nullopt;
  auto r = RunCommand({kPython, script, ovs.DbEndpoint(), ovs.SchemaPath(), std::to_string(kPorts)});
  if (r.status != 0) {
    std::fprintf(stderr, "python IDL side failed (is python3-openvswitch installed?): %s\n", r.err.c_str());
    return std::nullopt;
  }
  auto j = Json::parse(r.out);
  return Timings{j["create"].get<std::vector<double>>(), j["delete"].get<std::vector<double>>()};
}

Timings Vsctl(const OvsHarness& ovs) {
  Timings t;
  for (int i = 0; i < kPorts; ++i) {
    auto name = fmt::format("b{}", i);
    t.create.push_back(Timed([&] { ovs.Vsctl({"add-port", "br0", name, "--", "set", "Interface", name, "type=internal"}); }));
  }
  for (int i = 0; i < kPorts; ++i) {
    t.remove.push_back(Timed([&] { ovs.Vsctl({"del-port", "br0", fmt::format("b{}", i)}); }));
  }
  return t;
}

// Lookups by name in a cache of 5,000 ports (ovsdb-server alone: nothing
// needs to apply them). The rows are written by one plain transaction.
double LookupByName() {
  OvsHarness ovs(OvsHarness::Options{.switch_daemon = false});
  auto ctx = context::Context::Background();
  {
    Connection writer(models::FullDatabaseModel(), ConnectionOptions{.endpoint = ovs.DbEndpoint()});
    writer.Connect(ctx);
    Json ops = Json::array();
    Json ports = Json::array();
    for (int i = 0; i < kCachedPorts; ++i) {
      auto name = fmt::format("p{}", i);
      ops.push_back({{"op", "insert"}, {"table", "Interface"}, {"row", {{"name", name}}}, {"uuid-name", "i" + std::to_string(i)}});
      ops.push_back({{"op", "insert"},
                     {"table", "Port"},
                     {"row", {{"name", name}, {"interfaces", Json::array({"named-uuid", "i" + std::to_string(i)})}}},
                     {"uuid-name", "p" + std::to_string(i)}});
      ports.push_back(Json::array({"named-uuid", "p" + std::to_string(i)}));
    }
    ops.push_back({{"op", "insert"}, {"table", "Bridge"}, {"row", {{"name", "big"}, {"ports", Json::array({"set", ports})}}}, {"uuid-name", "b"}});
    ops.push_back({{"op", "mutate"},
                   {"table", "Open_vSwitch"},
                   {"where", Json::array()},
                   {"mutations", Json::array({Json::array({"bridges", "insert", Json::array({"set", Json::array({Json::array({"named-uuid", "b"})})})})})}});
    writer.Transact(ctx, ops);
    writer.Close();
  }
  auto client = Client::NewClient(ctx, ovs.DbEndpoint());
  client->Monitor(ctx);
  std::vector<std::string> names(kLookups);
  for (int i = 0; i < kLookups; ++i) names[i] = fmt::format("p{}", (i * 7919) % kCachedPorts);
  // The best of a few passes: the machine is shared.
  double best = 1e9;
  for (int pass = 0; pass < 5; ++pass) {
    best = std::min(best, Timed([&] {
      for (const auto& name : names) {
        Port k;
        k.SetName(name);
        client->GetPort(ctx, k);
      }
    }));
  }
  client->Close();
  return best / kLookups;
}

}  // namespace

int main() {
  if (auto reason = OvsHarness::SkipReason()) {
    std::fprintf(stderr, "skipped: %s\n", reason->c_str());
    return 0;
  }
  double lookup = LookupByName();
  if (std::getenv("CORVANE_BENCH_LOOKUP_ONLY") != nullptr) {
    std::printf("lookup by name in a cache of %d ports: %.3f us (%d lookups)\n", kCachedPorts, 1e6 * lookup, kLookups);
    return 0;
  }

  OvsHarness ovs;
  auto ctx = context::Context::Background();
  auto client = Client::NewClient(ctx, ovs.DbEndpoint());
  client->Monitor(ctx);
  Bridge br;
  br.SetUUID(Uuid(0)).SetName("br0");
  client->AddBridge(ctx, false, br, nullptr, nullptr);

  // ovs-vswitchd is slower on its first rounds of ports: one untimed round
  // warms it, then the two sides take turns (ours, theirs, theirs, ours).
  Ours(*client, br);
  Timings ours;
  std::optional<Timings> idl;
  auto add = [](Timings& to, const Timings& from) {
    to.create.insert(to.create.end(), from.create.begin(), from.create.end());
    to.remove.insert(to.remove.end(), from.remove.begin(), from.remove.end());
  };
  bool have_idl = true;
  for (int r = 0; r < 4; ++r) {
    if ((r == 0 || r == 3) || !have_idl) {  // ours, theirs, theirs, ours
      add(ours, Ours(*client, br));
      continue;
    }
    auto theirs = PythonIdl(ovs);
    have_idl = theirs.has_value();
    if (!theirs) continue;
    if (!idl) idl = Timings{};
    add(*idl, *theirs);
  }
  Timings vsctl = Vsctl(ovs);
  client->Close();

  Print("access layer:", ours);
  if (idl) Print("python IDL:", *idl);
  Print("ovs-vsctl:", vsctl);
  std::printf("lookup by name in a cache of %d ports: %.3f us (%d lookups)\n", kCachedPorts, 1e6 * lookup, kLookups);
  std::printf("ours/ovs-vsctl=%.3f\n", ours.Total() / vsctl.Total());
  if (!idl) {
    std::printf("ratio=nan (python3-openvswitch is missing)\n");
    return 0;
  }
  std::printf("ratio=%.3f\n", ours.Total() / idl->Total());
  return 0;
}
