// The engine's side of list_all_bench.sh, and the operator's side run from
// it against the same daemons:
//   networks_list_all <work dir> [rounds]
// In a network namespace of its own it starts a private ovsdb-server and
// ovs-vswitchd (kernel links, "netdev" bridges: SVIs and BVIs are taps),
// keepalived as a unit of the systemd stand-in on a private bus and BIRD,
// then builds (untimed) 10 datalink networks, each with its SVI, VRRP
// instance, uplink patch to an external bridge and a virtual router with a
// BGP instance (one peer, BFD), and 10 L3 networks on each (BVI, patch
// pair, L3 bridge; no VM interfaces), the way their create use cases do.
// Then, `rounds` times each: ListAll, and the three `ovs-vsctl --format=json
// list` commands of bridge, port and interface. keepalived's pid files,
// BIRD's and the paths of the daemons' run directories are kept in the work
// directory, so that the script can stop what a crash leaves behind.
//
// Prints "key=value" lines; the script reads ours=, theirs= and the shares.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/adapter/bird/bfd/bfd.h"
#include "internal/adapter/bird/bgp/bgp.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/router.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/testing_test.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"
#include "pkg/dbus/pool.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"
#include "pkg/ethtool/netns_test.h"
#include "tests/harness/bird_main_config.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/ovs_harness.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
namespace ka = adapter::keepalived;
namespace nw = objects::networks;
namespace ifs = objects::interfaces;
namespace pipelines = usecase::networks::pipelines;
namespace router = objects::router;
namespace relay = dhcp::relay::configuration;
using Clock = std::chrono::steady_clock;

// 10 datalink networks with 10 L3 networks each: 110 networks besides the external one, the floor
// Time checks every ListAll against.
constexpr int kDatalinks = 10;
constexpr int kL3PerDatalink = 10;
constexpr const char* kKeepalived = "/usr/sbin/keepalived";
constexpr const char* kBird = "/usr/sbin/bird";
constexpr uint16_t kSviVlan = 100;

// The 4-byte form of the parsed address.
net::IP Ip(const std::string& t) { return net::ParseIP(t)->To4(); }
net::IPNet Address(const std::string& text) {
  auto [ip, n] = *net::ParseCIDR(text);
  n.ip = ip;
  return n;
}
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// CPU seconds this process (all its threads) has used.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// The first six characters of the UUID text, used in interface names: e0e0e0e0-... gives e0e0e0,
// so the first uplink patch pair is named downlink-e0e0e0-00d1d1 and uplink-e0e0e0-00d1d1.
std::string Short(const uuid::UUID& id) { return id.String().substr(0, 6); }

// A pipeline of kind P without the flows that the stock switch refuses
// (its vendor actions and matches); the bridge row still names kind P.
template <typename P>
class Stock final : public P {
 public:
  explicit Stock(P p) : P(std::move(p)) {}
  // The kind's own flows are installed first; the refused ones are then erased from every table of
  // the switch.
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override {
    P::Apply(ctx, sw);
    sw.Tables([](uint8_t, const adapter::ovs::TablePtr& t) {
      std::erase_if(t->GetFlows(), [](const auto& kv) { return pipelines::testing::HasRefusedPiece(*kv.second); });
      return true;
    });
  }
};

// The keepalived client as the objects reach it, timing the reads that a
// read-back makes (instance file and runtime dump): the share of ListAll
// spent in keepalived is measured where it is spent.
class TimedKeepalived final : public ka::Client {
 public:
  explicit TimedKeepalived(std::shared_ptr<ka::Client> inner) : inner_(std::move(inner)) {}

  // Nanoseconds spent in the timed reads, and the count of runtime and stats dumps. Time resets
  // both before its rounds and reads them after.
  std::atomic<int64_t> nanos{0};
  std::atomic<int64_t> dumps{0};

 private:
  // Elapsed time is added by a destructor, so it is counted after fn's result is built and also
  // when fn throws.
  template <typename Fn>
  auto timed(Fn&& fn) {
    const auto t0 = Clock::now();
    struct Add {
      std::atomic<int64_t>& to;
      Clock::time_point t0;
      ~Add() { to += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count(); }
    } add{nanos, t0};
    return fn();
  }

 public:
  // Creation and deletion are passed through untimed: they happen only during setup.
  void CreateInstance(const context::Context& ctx, const ka::Instance& inst, bool replace) override {
    inner_->CreateInstance(ctx, inst, replace);
  }
  void DeleteInstance(const context::Context& ctx, const std::string& name) override {
    inner_->DeleteInstance(ctx, name);
  }
  ka::Instance GetInstanceConfig(const context::Context& ctx, const std::string& name) override {
    return timed([&] { return inner_->GetInstanceConfig(ctx, name); });
  }
  ka::InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name) override {
    // Only runtime and stats reads count as dumps; config and list reads are timed but not
    // counted.
    ++dumps;
    return timed([&] { return inner_->GetInstanceRuntime(ctx, name); });
  }
  ka::InstanceStats GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) override {
    ++dumps;
    return timed([&] { return inner_->GetInstanceStats(ctx, name, clear); });
  }
  std::vector<std::shared_ptr<ka::Instance>> ListInstances(const context::Context& ctx) override {
    return timed([&] { return inner_->ListInstances(ctx); });
  }

 private:
  std::shared_ptr<ka::Client> inner_;
};

// Runs a command and throws with its exit status and both output streams when the status is not 0.
void Must(const std::vector<std::string>& argv) {
  auto r = tests::harness::RunCommand(argv);
  if (r.status != 0) throw errors::Errorf("{} failed ({}): {}{}", fmt::join(argv, " "), r.status, r.out, r.err);
}

class Bench {
 public:
  explicit Bench(fs::path work) : work_(std::move(work)) {}
  ~Bench() { Stop(); }

  // Order matters here. Pipelines are registered before any switch is made, the D-Bus pool exists
  // before the keepalived manager that controls the unit through it, and the main keepalived
  // configuration is written before any instance. Each daemon's directory is appended to work/dirs
  // so the script can clean up after a crash.
  void Start() {
    pipelines::RegisterPipelines();
    Must({"ip", "link", "set", "lo", "up"});
    tests::harness::OvsHarness::Options o;
    o.kernel_links = true;
    ovs_ = std::make_unique<tests::harness::OvsHarness>(o);
    std::ofstream(work_ / "dirs", std::ios::app) << ovs_->Dir() << "\n";
    client_ = std::make_unique<objects::testing::FacadeClient>(*ovs_, true);

    std::string why;
    // A unit that runs keepalived in the foreground with its pid files and configuration in the
    // work directory, and reloads it with SIGHUP.
    standin_ = tests::harness::SystemdStandin::Start(
        {{"keepalived.service",
          fmt::format("ExecStart=env TMPDIR={0} {1} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid -c "
                      "{0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
                      work_.string(), kKeepalived)}},
        &why);
    if (!standin_) throw errors::Errorf("systemd stand-in: {}", why);
    std::ofstream(work_ / "dirs", std::ios::app) << standin_->Dir() << "\n";
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 4, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
                                        std::chrono::seconds(5));
    dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool_));
    ka::ManagerConfig cfg;
    cfg.ConfPath = (work_ / "keepalived.conf").string();
    cfg.TmpDir = work_.string();
    cfg.KeepalivedPath = kKeepalived;
    cfg.DumpOwner = ::geteuid();
    auto mgr = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    mgr->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    keepalived_ = std::make_shared<TimedKeepalived>(mgr);
    // Installs the timing wrapper as the client that network objects reach, so their keepalived
    // reads are timed.
    ka::SetClient(keepalived_);

    settings_.base_directory = (work_ / "router").string();
    settings_.bird_socket = (work_ / "bird.ctl").string();
    fs::create_directories(settings_.base_directory);
    std::ofstream(work_ / "bird.conf") << corvane::tests::harness::BirdMainConfig(settings_.base_directory);
    // BIRD runs with its control socket and pid file in the work directory; Stop reads the pid
    // file to end it.
    Must({kBird, "-c", (work_ / "bird.conf").string(), "-s", settings_.bird_socket, "-P",
          (work_ / "bird.pid").string()});
    const adapter::bird::Client bird(settings_.bird_socket);
    // Retries the health check up to 101 times, 50 ms apart, which is about 5 s, before giving up.
    for (int i = 0;; ++i) {
      try {
        bird.HealthCheck(ctx_);
        break;
      } catch (const errors::Error& e) {
        if (i == 100) throw errors::Errorf("BIRD did not answer: {}", e.Message());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    nw::SetRouterSettings(settings_);

    // A relay configuration written to a file whose path the network objects are given.
    relay::Configuration rc;
    rc.Server = Ip("192.0.2.53");
    rc.Uplink = "eth0";
    rc.Giaddr = Ip("192.0.2.1");
    std::ofstream(work_ / "relay.yaml") << relay::MarshalConfiguration(rc);
    nw::SetRelayConfigPath((work_ / "relay.yaml").string());

    // One egress QoS object with a 1 Gbit/s maximum rate, shared by every datalink and L3 network
    // built later.
    egress_ = objects::qos::New<objects::qos::Egress>(
        ctx_, {objects::qos::WithMaxRate(1000000000ull),
               objects::qos::WithScheduler(ctx_, objects::qos::QoSScheduler::DEFAULT, 1000000000ull)});
    egress_->Create(ctx_, false);
    ext_id_ = uuid::UUID::Parse("e0e0e0e0-0000-4000-8000-000000000000");
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(ext_id_));
    external_ = nw::New<nw::External>(ctx_, {nw::WithID(ext_id_), nw::WithMTU(1500)});
    auto ext = objects::switches::New<objects::switches::OvS>(
        ctx_, {objects::switches::WithNetwork(external_),
               objects::switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               objects::switches::WithFirewallDirectory(ovs_->Dir())});
    ext->Create(ctx_, false);
    // The bridge name is kept so MakeDatalink can read the external bridge back by name.
    ext_bridge_ = ext->GetName();
  }

  // The datalink networks and their L3 networks, as their create use cases
  // build them.
  void Build() {
    // Datalink i gets the ID "{i:02x}d1d1d1-..." (i = 3 gives 03d1d1d1-...), and its L3 network j
    // gets "{i:02x}{j:02x}b3b3-...". Their first six characters stay distinct, which keeps
    // interface names distinct.
    for (int i = 0; i < kDatalinks; ++i) {
      const auto id = uuid::UUID::Parse(fmt::format("{:02x}d1d1d1-0000-4000-8000-000000000000", i));
      auto [dl, sw] = MakeDatalink(i, id);
      for (int j = 0; j < kL3PerDatalink; ++j) {
        const auto l3 = uuid::UUID::Parse(fmt::format("{:02x}{:02x}b3b3-0000-4000-8000-000000000000", i, j));
        MakeL3(i, j, l3, dl, sw);
      }
    }
  }

  // Every network the set-up made, read back once; the count of each kind.
  void Check() {
    // Also verifies the build: the exact counts of each kind must match the constants, or this
    // throws.
    auto all = nw::ListAll(ctx_);
    int datalinks = 0, l3 = 0;
    for (const auto& n : all) {
      if (n->Type() == "datalink") ++datalinks;
      if (n->Type() == "l3") ++l3;
    }
    std::printf("listed=%zu datalink=%d l3=%d\n", all.size(), datalinks, l3);
    if (datalinks != kDatalinks || l3 != kDatalinks * kL3PerDatalink) {
      throw errors::Errorf("ListAll read back {} datalink and {} L3 networks, want {} and {}", datalinks, l3,
                           kDatalinks, kDatalinks * kL3PerDatalink);
    }
  }

  // Four measurements in turn: ListAll, BIRD's queries alone, the router read-back alone, and the
  // ovs-vsctl listings. The last three are scaled by the dumps per ListAll to give shares of
  // ListAll's time.
  void Time(int rounds) {
    // Ours.
    std::vector<double> ours;
    // Reset here so the reads made by Check and by setup are not counted.
    keepalived_->nanos = 0;
    keepalived_->dumps = 0;
    const double cpu0 = CpuSeconds();
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = Clock::now();
      auto all = nw::ListAll(ctx_);
      ours.push_back(Seconds(Clock::now() - t0));
      if (all.size() < static_cast<size_t>(kDatalinks * (1 + kL3PerDatalink))) {
        throw errors::Errorf("round {}: ListAll read back {} networks", r, all.size());
      }
    }
    // CPU seconds per round, including time from every thread the engine uses.
    const double ours_cpu = (CpuSeconds() - cpu0) / rounds;
    const double ours_total = sum(ours);
    const double ka_total = static_cast<double>(keepalived_->nanos.load()) / 1e9;
    // Runtime dumps per ListAll. The BIRD and router shares are scaled by this value, on the rule
    // that each datalink read-back makes one dump.
    const double dumps = static_cast<double>(keepalived_->dumps.load()) / rounds;

    // BIRD's part, timed alone: the queries a BGP read-back makes (its
    // peers' protocols, the BFD sessions), for each datalink's instance, as
    // often per ListAll as ListAll reads a datalink (once per keepalived
    // runtime dump: every datalink read-back makes exactly one).
    std::vector<std::shared_ptr<router::BGP>> bgps;
    // The BGP objects are read before the clock starts; bgps[k] and datalinks_[k] refer to the
    // same datalink, since both follow the order of datalinks_.
    for (const auto& [id, vrf] : datalinks_) {
      auto vr = router::GetByDatalinkID<router::VirtualRouter>(ctx_, id, settings_);
      if (!vr || !vr->GetBgp()) throw errors::Errorf("datalink {} has no BGP instance", id.String());
      bgps.push_back(vr->GetBgp());
    }
    const adapter::bird::Client bird(settings_.bird_socket);
    int queries = 0;
    const auto b0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < bgps.size(); ++k) {
        for (const auto& g : bgps[k]->PeerGroup) {
          for (const auto& p : g->Peer) {
            adapter::bird::bgp::ShowProtocol(ctx_, bird, p->name);
            ++queries;
          }
        }
        // The BFD protocol is named after the datalink's VRF ID: the first datalink's is Bfd1001.
        adapter::bird::bfd::ShowSessions(ctx_, bird, fmt::format("Bfd{}", datalinks_[k].second));
        ++queries;
      }
    }
    // Average BIRD time per datalink, scaled to the datalinks a ListAll reads. With 10 dumps per
    // ListAll and 5 ms per datalink, that is 50 ms per ListAll.
    const double bird_per_datalink = Seconds(Clock::now() - b0) / (rounds * static_cast<double>(bgps.size()));
    const double bird_total = bird_per_datalink * dumps * rounds;
    // The same for the whole router read-back (tree scan, files, BIRD).
    const auto v0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const auto& [id, vrf] : datalinks_) router::GetByDatalinkID<router::VirtualRouter>(ctx_, id, settings_);
    }
    // Average cost of reading back a datalink's virtual router, including its BIRD queries.
    const double router_per_datalink = Seconds(Clock::now() - v0) / (rounds * static_cast<double>(bgps.size()));

    // Theirs: what an operator reads to see the same networks.
    std::vector<double> theirs;
    size_t rows[3] = {0, 0, 0};
    const char* tables[3] = {"bridge", "port", "interface"};
    // Each round starts three ovs-vsctl processes, and process start-up is part of the time. The
    // JSON is parsed after the clock stops, and the row counts printed are those of the last
    // round.
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = Clock::now();
      std::string out[3];
      for (int t = 0; t < 3; ++t) {
        auto res = tests::harness::RunCommand(
            {"ovs-vsctl", "--db=" + ovs_->DbEndpoint(), "--format=json", "list", tables[t]}, ovs_->Env());
        if (res.status != 0) throw errors::Errorf("ovs-vsctl list {} failed: {}", tables[t], res.err);
        out[t] = std::move(res.out);
      }
      theirs.push_back(Seconds(Clock::now() - t0));
      for (int t = 0; t < 3; ++t) rows[t] = nlohmann::json::parse(out[t]).at("data").size();
    }

    std::printf("rows bridge=%zu port=%zu interface=%zu\n", rows[0], rows[1], rows[2]);
    std::printf("ours_median=%.6f ours_best=%.6f ours_mean=%.6f\n", median(ours), best(ours), ours_total / rounds);
    std::printf("ours_cpu_seconds_per_listall=%.6f\n", ours_cpu);
    std::printf("theirs_median=%.6f theirs_best=%.6f theirs_mean=%.6f\n", median(theirs), best(theirs),
                sum(theirs) / rounds);
    std::printf("keepalived_dumps_per_listall=%.1f keepalived_seconds_per_listall=%.6f keepalived_share=%.3f\n",
                dumps, ka_total / rounds, ka_total / ours_total);
    std::printf("bird_queries_per_datalink=%.1f bird_seconds_per_datalink=%.6f bird_seconds_per_listall=%.6f "
                "bird_share=%.3f\n",
                static_cast<double>(queries) / (rounds * static_cast<double>(bgps.size())), bird_per_datalink,
                bird_total / rounds, bird_total / ours_total);
    std::printf("router_readback_seconds_per_datalink=%.6f router_share=%.3f\n", router_per_datalink,
                router_per_datalink * dumps * rounds / ours_total);
    std::printf("rounds=%d\n", rounds);
  }

  // Also run by the destructor, and so on the error path. The global client is cleared first,
  // keepalived is stopped over D-Bus before the pool closes, BIRD gets SIGTERM and up to 100
  // checks 20 ms apart (2 s) to exit, and OVS goes last.
  void Stop() {
    ka::SetClient(nullptr);
    if (pool_) {
      try {
        dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStop);
      } catch (const errors::Error&) {
      }
      dbus::InitConnectionPool(nullptr);
      pool_->Close();
      pool_.reset();
    }
    standin_.reset();
    std::ifstream pid(work_ / "bird.pid");
    int p = 0;
    if (pid >> p && p > 0) {
      ::kill(p, SIGTERM);
      for (int i = 0; i < 100 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    client_.reset();
    ovs_.reset();
  }

 private:
  // Builds VRF 1001 + i, the datalink network and its bridge, a packets-per-second meter at rate
  // 1000 and a VRRP instance. The instance sources from .2, has .1 as master address and .3 as
  // peer on 10.200.i.0/24. Also made are the SVI named after the bridge, a patch pair to the
  // external bridge, and a virtual router with BGP.
  std::pair<std::shared_ptr<nw::Datalink>, std::shared_ptr<objects::switches::OvS>> MakeDatalink(
      int i, const uuid::UUID& id) {
    const uint32_t vrf_id = 1001 + i;
    auto v = objects::vrf::New<objects::vrf::OvS>(
        ctx_, {objects::vrf::WithVrfID(vrf_id), objects::vrf::WithName(fmt::format("vrf{}", vrf_id))});
    auto dl = nw::New<nw::Datalink>(ctx_, {nw::WithID(id), nw::WithMTU(1500), nw::WithQoSEgress(egress_)});
    auto pipeline = pipelines::NewDatalink();
    pipeline.SetID(pipelines::PipelineID(id));
    pipeline.SetVrf(vrf_id);
    auto slow = objects::meter::NewMeter(
        {objects::meter::WithMeterID(0xfffffffd), objects::meter::WithPktps(),
         objects::meter::WithBand(objects::meter::NewBand({objects::meter::WithRate(1000)}))});
    namespace sws = objects::switches;
    auto sw = sws::New<sws::OvS>(
        ctx_, {sws::WithNetwork(dl->Base()), sws::WithVrf(v), sws::WithOverlayNetwork(dl),
               sws::WithPipeline(std::make_shared<Stock<pipelines::datalink::Pipeline>>(pipeline)),
               sws::WithMeter(slow), sws::WithFirewallDirectory(ovs_->Dir())});
    // Links the VRF back to the bridge that was just made with it.
    v->SetSwitch(sw);
    const std::string net = fmt::format("10.200.{}", i);
    const auto address = Address(net + ".2/24");
    auto vr = objects::vrrp::New<objects::vrrp::Datalink>(
        ctx_, {objects::vrrp::WithPriority(120), objects::vrrp::WithInstanceName(fmt::format("vrrp{}", vrf_id)),
               objects::vrrp::WithSourceAddress({Ip(net + ".2"), address.mask}),
               objects::vrrp::WithMasterAddress(Ip(net + ".1"), address.mask),
               objects::vrrp::WithInterfaceName(sw->GetName()), objects::vrrp::WithPeers({Ip(net + ".3")})});
    // The patch pair trunks VLAN 100, while the SVI carries the same VLAN untagged.
    const auto vlan = ifs::NewVlan(objects::VlanMode::kTrunk, {common::utils::NewUint12(kSviVlan)});
    auto svi = ifs::New<ifs::Internal>(
        ctx_, {ifs::WithID(uuid::UUID::New()), ifs::WithName(sw->GetName()), ifs::WithSwitch(sw),
               ifs::WithVlan(ifs::NewVlan(objects::VlanMode::kNativeUntagged, {common::utils::NewUint12(kSviVlan)})),
               ifs::WithLinkState(ifs::kAdminUp), ifs::WithMTU(1500), ifs::WithAddress(address), ifs::WithVrrp(vr)});
    auto ext = sws::Get<sws::OvS>(ctx_, {sws::WithName(ext_bridge_)});
    if (!ext) throw errors::New("the external bridge cannot be read");
    const std::string pair = Short(ext_id_) + "-" + Short(id);
    auto down = ifs::New<ifs::Patch>(ctx_, {ifs::WithName("downlink-" + pair), ifs::WithVlan(vlan), ifs::WithSwitch(ext)});
    ifs::New<ifs::Patch>(ctx_,
                         {ifs::WithName("uplink-" + pair), ifs::WithVlan(vlan), ifs::WithSwitch(sw), ifs::WithPeer(down)});
    // The datalink is created before the SVI is enabled, and the kernel address is added by hand
    // after that.
    dl->Create(ctx_, false);
    svi->Enable(ctx_);
    Must({"ip", "addr", "add", net + ".2/24", "dev", sw->GetName()});

    // Its virtual router with a BGP instance: one uplink peer, with BFD.
    auto router = router::New<router::VirtualRouter>(
        ctx_, {router::WithSettings(settings_), router::WithDatalinkNetwork(dl)});
    router->Create(ctx_, false);
    using namespace std::chrono_literals;
    auto bgp = router::New<router::BGP>(
        ctx_, {router::WithSettings(settings_), router::WithVirtualRouter(router), router::WithLocalASN(65010),
               router::WithPrefixLimit(1000), router::WithBFDEnabled(true), router::WithBFDMinRxInterval(300ms),
               router::WithBFDMinTxInterval(300ms), router::WithBFDIdleTxInterval(2s), router::WithBFDMultiplier(3),
               router::WithPeerGroup({{router::PeerGroupType::Uplink, 65020, 0, Ip(net + ".2"), {}, {Ip(net + ".3")}}})});
    bgp->Create(ctx_, false);
    // Records the ID and VRF ID that Time uses to find the router and name the BFD protocol.
    datalinks_.emplace_back(id, vrf_id);
    return {dl, sw};
  }

  // L3 network j of datalink i has VNI 5000 + i x 10 + j (i = 2, j = 3 gives 5023) and MTU 1450.
  // Its BVI sits on the datalink's bridge with MAC 02:00:00:00:i:j and address 10.i.j.1/24, and an
  // access-VLAN patch pair links the two bridges.
  void MakeL3(int i, int j, const uuid::UUID& id, const std::shared_ptr<nw::Datalink>& datalink,
              const std::shared_ptr<objects::switches::OvS>& datalink_sw) {
    namespace sws = objects::switches;
    // Held until return, so that the VLAN generated here is still unused when the network is
    // created.
    auto lock = datalink->LockVlans();
    const uint16_t vlan = datalink->GenerateVlan(ctx_).Uint16();
    auto l3 = nw::New<nw::L3>(ctx_, {nw::WithID(id), nw::WithMTU(1450), nw::WithQoSEgress(egress_),
                                     nw::WithVni(common::utils::NewUint24(5000 + i * kL3PerDatalink + j)),
                                     nw::WithDatalink(datalink)});
    auto pipeline = pipelines::NewDefault();
    pipeline.SetID(pipelines::PipelineID(id));
    pipeline.SetVNI(l3->GetVni());
    auto sw = sws::New<sws::OvS>(
        ctx_, {sws::WithNetwork(l3->Base()), sws::WithOverlayNetwork(l3), sws::WithVrf(datalink_sw->Vrf()),
               sws::WithPipeline(std::make_shared<Stock<pipelines::defaults::Pipeline>>(pipeline)),
               sws::WithFirewallDirectory(ovs_->Dir())});
    const ifs::VlanAttrs tags(objects::VlanMode::kAccess, {common::utils::NewUint12(vlan)});
    const std::string pair = Short(datalink->NetworkID()) + "-" + Short(id);
    auto downlink = ifs::New<ifs::Patch>(
        ctx_, {ifs::WithName("downlink-" + pair), ifs::WithSwitch(datalink_sw), ifs::WithVlan(tags)});
    ifs::New<ifs::Patch>(ctx_, {ifs::WithName("uplink-" + pair), ifs::WithSwitch(sw), ifs::WithNetwork(l3),
                                ifs::WithVlan(tags), ifs::WithPeer(downlink)});
    auto bvi = ifs::New<ifs::Internal>(
        ctx_, {ifs::WithName("bvi-" + Short(id)), ifs::WithSwitch(datalink_sw),
               ifs::WithHardwareAddr(*net::ParseMAC(fmt::format("02:00:00:00:{:02x}:{:02x}", i, j))),
               ifs::WithAddress(Address(fmt::format("10.{}.{}.1/24", i, j))), ifs::WithVlan(tags)});
    l3->SetBVI(bvi);
    l3->Create(ctx_, false);
  }

  static double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
  }
  // Needs a non-empty vector; main rejects fewer than 1 round.
  static double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count, the mean of the two middle values.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  context::Context ctx_ = context::Context::Background();
  fs::path work_;
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<objects::testing::FacadeClient> client_;
  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<dbus::DBusPool> pool_;
  std::shared_ptr<TimedKeepalived> keepalived_;
  router::Settings settings_;
  std::shared_ptr<objects::qos::Egress> egress_;
  std::shared_ptr<nw::External> external_;
  uuid::UUID ext_id_;
  std::string ext_bridge_;
  std::vector<std::pair<uuid::UUID, uint32_t>> datalinks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: networks_list_all <work dir> [rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  // 20 rounds by default; atoi gives 0 for text that is not a number, which is then rejected.
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 20;
  if (rounds < 1) {
    std::fprintf(stderr, "rounds must be at least 1\n");
    return 2;
  }
  // Checks every prerequisite before entering the namespace, so a missing tool fails fast.
  if (auto reason = tests::harness::OvsHarness::SkipReason()) {
    std::fprintf(stderr, "%s\n", reason->c_str());
    return 1;
  }
  for (const char* p : {kKeepalived, kBird}) {
    if (!fs::exists(p)) {
      std::fprintf(stderr, "missing %s\n", p);
      return 1;
    }
  }
  if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) {
    std::fprintf(stderr, "missing dbus-daemon\n");
    return 1;
  }
  // Before any thread: every thread made later, and every daemon started,
  // lives in this namespace.
  corvane::testing::NetnsScope netns;
  // Without its own namespace nothing is started.
  if (!netns.ok()) {
    std::fprintf(stderr, "%s\n", netns.reason().c_str());
    return 1;
  }
  // The engine's own level in service: debug records are not written.
  log::Default().SetSeverity(log::kLevelInfo);
  try {
    Bench b(work);
    b.Start();
    // setup_seconds covers Build only, not starting the daemons.
    const auto t0 = Clock::now();
    b.Build();
    std::printf("setup_seconds=%.1f\n", Seconds(Clock::now() - t0));
    b.Check();
    b.Time(rounds);
    return 0;
  } catch (const errors::Error& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
}
