// What every request that looks a network bridge up pays: the default
// pipeline rebuilt from its row and applied in memory (59 tables and their
// system flows, gateway, VNI and zone set). Modes:
//   pipeline_restore time <iterations>   prints "seconds=<per rebuild>" and the flow count
//   pipeline_restore install <socket>    installs the same pipeline's flows that the stock
//                                        switch runs over the bridge's management socket
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/adapter/ovs/switch.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "pkg/quarnel/openflow15/flowmod.h"

namespace pl = corvane::usecase::networks::pipelines;

namespace {

pl::defaults::Pipeline Configured() {
  auto p = pl::NewDefault();
  p.SetID(pl::PipelineID(corvane::uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
  p.SetGateway(corvane::net::HardwareAddr({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  p.SetVNI(corvane::common::utils::NewUint24(5000));
  p.SetCtZone(100);
  p.SetCtMark(42);
  return p;
}

int Install(const char* socket_path) {
  auto p = Configured();
  p.define();
  std::vector<uint8_t> out = {6, 0, 0, 8, 0, 0, 0, 0};
  for (const auto& f : p.Flows()) {
    if (f->String().find("NORMAL_NO_LEARN") != std::string::npos) continue;  // refused by the stock switch
    auto bytes = f->genFlowModMessage(corvane::quarnel::openflow15::kFlowModAdd)->MarshalBinary();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const uint8_t barrier[] = {6, 20, 0, 8, 0, 0, 0xff, 0xff};
  out.insert(out.end(), barrier, barrier + 8);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 1;
  for (size_t off = 0; off < out.size();) {
    ssize_t n = write(fd, out.data() + off, out.size() - off);
    if (n <= 0) return 1;
    off += size_t(n);
  }
  std::vector<uint8_t> in;
  while (true) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) return 1;
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return 1;
    in.insert(in.end(), buf, buf + n);
    while (in.size() >= 8) {
      size_t len = size_t(in[2]) << 8 | in[3];
      if (len < 8 || in.size() < len) break;
      if (in[1] == 1) return 2;   // an error reply
      if (in[1] == 21) return 0;  // barrier
      in.erase(in.begin(), in.begin() + long(len));
    }
  }
}

int Time(long iterations) {
  pl::RegisterPipelines();
  auto row = Configured().Model();
  corvane::adapter::ovs::Bridge bridge;
  bridge.SetName("br0");
  bridge.SetUUID(corvane::uuid::UUID::New().String());
  auto ctx = corvane::context::Context::Background();
  size_t flows = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    // As the facade rebuilds a bridge read back: the registry's kind from
    // the row, applied to the bridge's switch.
    corvane::adapter::ovs::Switch sw(bridge);
    sw.ApplyPipeline(ctx, corvane::adapter::ovs::buildPipeline(row));
    flows = dynamic_cast<const pl::defaults::Pipeline&>(*sw.GetPipeline()).Flows().size();
  }
  auto t1 = std::chrono::steady_clock::now();
  printf("flows=%zu\nseconds=%.9f\n", flows, std::chrono::duration<double>(t1 - t0).count() / double(iterations));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "time") return Time(std::atol(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "install") return Install(argv[2]);
  fprintf(stderr, "usage: pipeline_restore time <iterations> | install <socket>\n");
  return 2;
}
