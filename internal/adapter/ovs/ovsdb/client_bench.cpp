// Side by side against the same daemons: create and then delete 200 internal
// ports, one waiting transaction each, through the access layer and through
// one ovs-vsctl process per port. The last line is ratio=<ours/theirs>.
#include <chrono>
#include <cstdio>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "tests/harness/ovs_harness.h"

using namespace corvane;
using namespace corvane::adapter::ovs::ovsdb;
using tests::harness::OvsHarness;

namespace {

constexpr int kPorts = 200;

std::string Uuid(int n) { return fmt::format("be7c0000-0000-4000-8000-{:012d}", n); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  if (auto reason = OvsHarness::SkipReason()) {
    std::fprintf(stderr, "skipped: %s\n", reason->c_str());
    return 0;
  }
  OvsHarness ovs;
  auto ctx = context::Context::Background();
  auto client = Client::NewClient(ctx, ovs.DbEndpoint());
  client->Monitor(ctx);
  Bridge br;
  br.SetUUID(Uuid(0)).SetName("br0");
  client->AddBridge(ctx, false, br, nullptr, nullptr);

  auto t0 = std::chrono::steady_clock::now();
  std::vector<Port> ports(kPorts);
  for (int i = 0; i < kPorts; ++i) {
    ports[i].SetUUID(Uuid(1 + 2 * i)).SetName(fmt::format("a{}", i));
    std::vector<Interface> ifs(1);
    ifs[0].SetUUID(Uuid(2 + 2 * i)).SetName(fmt::format("a{}", i)).SetType("internal");
    client->AddPort(ctx, false, br, ports[i], ifs);
  }
  for (int i = 0; i < kPorts; ++i) client->DelPort(ctx, br, ports[i]);
  double ours = Seconds(std::chrono::steady_clock::now() - t0);

  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPorts; ++i) {
    auto name = fmt::format("b{}", i);
    ovs.Vsctl({"add-port", "br0", name, "--", "set", "Interface", name, "type=internal"});
  }
  for (int i = 0; i < kPorts; ++i) ovs.Vsctl({"del-port", "br0", fmt::format("b{}", i)});
  double theirs = Seconds(std::chrono::steady_clock::now() - t1);

  std::printf("access layer: %d internal ports created and deleted in %.3f s\n", kPorts, ours);
  std::printf("ovs-vsctl:    %d internal ports created and deleted in %.3f s\n", kPorts, theirs);
  std::printf("ratio=%.3f\n", ours / theirs);
  client->Close();
  return 0;
}
