// The fake engine for network_show_bench.sh: answers Networks.GetNetworks
// with one reply (given as a file of encoded bytes, or the listing set of the
// network listing benchmark made here: one external network, 10 datalink
// networks with 10 L3 networks each) on a loopback port, so that the client's
// own share of `corvctl network show` (start, health check, decode, print)
// is timed without the engine.
//
//   fake_engine_replay [--reply <file>]   prints "port=<n>", serves until killed
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "networks/network.pb.h"
#include "tests/cli/fake_engine.h"

namespace {

std::string ListingSet() {
  ::network::GetResponse resp;
  auto* ext = resp.add_network()->mutable_external();
  ext->mutable_summary()->set_network_uuid("e0000000-0000-4000-8000-000000000000");
  ext->mutable_summary()->set_type(::common::External);
  ext->mutable_bridge()->set_name("br-ext");
  ext->mutable_bridge()->set_type(::common::OvS);
  for (int d = 0; d < 10; ++d) {
    std::string dl_id = fmt::format("d0000000-0000-4000-8000-{:012d}", d);
    auto* dl = resp.add_network()->mutable_datalink();
    dl->mutable_summary()->set_network_uuid(dl_id);
    dl->mutable_summary()->set_type(::common::Datalink);
    dl->mutable_bridge()->set_name(fmt::format("dl-{}", d));
    dl->mutable_bridge()->set_type(::common::OvS);
    dl->set_mtu(1500);
    dl->set_vrf_id(static_cast<uint32_t>(1000 + d));
    for (int l = 0; l < 10; ++l) {
      auto* l3 = resp.add_network()->mutable_l3();
      l3->mutable_summary()->set_network_uuid(fmt::format("c0000000-0000-4000-8000-{:06d}{:06d}", d, l));
      l3->mutable_summary()->set_type(::common::L3);
      l3->set_vni(static_cast<uint32_t>(10000 + d * 10 + l));
      l3->mutable_bridge()->set_name(fmt::format("l3-{}-{}", d, l));
      l3->mutable_bridge()->set_type(::common::OvS);
      *l3->mutable_datalink() = *dl;
    }
  }
  return resp.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  std::string reply;
  if (argc == 3 && std::string(argv[1]) == "--reply") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    reply = ss.str();
  } else {
    reply = ListingSet();
  }
  corvane::tests::cli::FakeEngine engine;
  corvane::tests::cli::FakeEngine::Answer a;
  a.reply_bytes = reply;
  engine.Script("/service.Networks/GetNetworks", a);
  std::cout << "port=" << engine.port() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
