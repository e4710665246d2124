// A system-test fixture for the networks that sit on a datalink network:
// the switch on real links in the test's own namespace ("netdev" bridges,
// so the SVI is a tap the kernel and keepalived see), keepalived as a unit
// of the systemd stand-in on a private bus, and a datalink network that
// reads back whole: on an external bridge, with its slow-path meter, its
// SVI and the SVI's VRRP instance.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/router/router_types.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "pkg/dbus/pool.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::networks::testing {

class DatalinkSystemTest : public NetworkSystemTest {
 protected:
  static constexpr const char* kKeepalived = "/usr/sbin/keepalived";

  // Start(true), then keepalived under the stand-in and the router files in
  // the test's directory. Skips when keepalived is not installed.
  void StartWithKeepalived() {
    namespace ka = adapter::keepalived;
    if (!std::filesystem::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    standin_ = tests::harness::SystemdStandin::Start(
        {{"keepalived.service",
          fmt::format("ExecStart=env TMPDIR={0} {1} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid -c "
                      "{0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
                      tmp_.path.string(), kKeepalived)}},
        &why);
    if (!standin_) {
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 4, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
                                        std::chrono::seconds(5));
    dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool_));
    ka::ManagerConfig cfg;
    cfg.ConfPath = (tmp_.path / "keepalived.conf").string();
    cfg.TmpDir = tmp_.path.string();
    cfg.KeepalivedPath = kKeepalived;
    cfg.DumpOwner = ::geteuid();
    keepalived_ = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    keepalived_->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    ka::SetClient(keepalived_);
    router::Settings rs;
    rs.base_directory = (tmp_.path / "bird").string();
    rs.bird_socket = (tmp_.path / "bird.ctl").string();
    SetRouterSettings(rs);
  }
  void TearDown() override {
    if (keepalived_) {
      try {
        dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStop);
      } catch (const errors::Error&) {
      }
      adapter::keepalived::SetClient(nullptr);
      SetRouterSettings(router::Settings{});
    }
    if (pool_) {
      dbus::InitConnectionPool(nullptr);
      pool_->Close();
    }
    pool_.reset();
    standin_.reset();
    NetworkSystemTest::TearDown();
  }

  struct DatalinkSide {
    std::shared_ptr<Datalink> network;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<vrf::OvS> vrf;
  };
  // A datalink network made and created as its create use case does: its
  // VRF, its bridge (slow-path meter; a small pipeline, since the stock
  // switch refuses the datalink program's vendor actions), its SVI with the
  // VRRP instance on VLAN 100, and the uplink patch to a new external
  // bridge. Returns once keepalived answers for the instance.
  DatalinkSide MakeDatalink(const uuid::UUID& id) {
    namespace ifs = interfaces;
    namespace pipelines = usecase::networks::pipelines;
    const auto ext_id = uuid::UUID::New();
    auto ext_pipeline = pipelines::NewExternal();
    ext_pipeline.SetID(pipelines::PipelineID(ext_id));
    auto ext = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(New<External>(ctx_, {WithID(ext_id), WithMTU(1500)})),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(ext_pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    ext->Create(ctx_, false);

    DatalinkSide d;
    d.network = New<Datalink>(ctx_, {WithID(id), WithMTU(1500)});
    d.vrf = vrf::New<vrf::OvS>(ctx_);
    d.vrf->Generate(ctx_);
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(id));
    d.sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(d.network->Base()), switches::WithOverlayNetwork(d.network),
               switches::WithVrf(d.vrf), switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               switches::WithMeter(meter::NewMeter({meter::WithMeterID(0xfffffffd), meter::WithPktps(),
                                                    meter::WithBand(meter::NewBand({meter::WithRate(1000)}))})),
               switches::WithFirewallDirectory(ovs_->Dir())});
    d.vrf->SetSwitch(d.sw);
    const std::string instance = fmt::format("vrrp{}", d.vrf->Index());
    const auto address = net::ParseCIDR("192.0.2.2/24")->second;
    const auto ip = [](const char* text) { return net::ParseIP(text)->To4(); };
    auto vr = vrrp::New<vrrp::Datalink>(
        ctx_, {vrrp::WithPriority(120), vrrp::WithInstanceName(instance),
               vrrp::WithSourceAddress({ip("192.0.2.2"), address.mask}),
               vrrp::WithMasterAddress(ip("192.0.2.1"), address.mask), vrrp::WithInterfaceName(d.sw->GetName()),
               vrrp::WithPeers({ip("192.0.2.3")})});
    ifs::New<ifs::Internal>(
        ctx_, {ifs::WithName(d.sw->GetName()), ifs::WithSwitch(d.sw),
               ifs::WithVlan(ifs::NewVlan(VlanMode::kNativeUntagged, {common::utils::NewUint12(100)})),
               ifs::WithLinkState(ifs::kAdminUp), ifs::WithMTU(1500), ifs::WithAddress({ip("192.0.2.2"), address.mask}),
               ifs::WithVrrp(vr)});
    const std::string pair = ext_id.String().substr(0, 6) + "-" + id.String().substr(0, 6);
    const auto trunk = ifs::NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(100)});
    auto down = ifs::New<ifs::Patch>(ctx_, {ifs::WithName("downlink-" + pair), ifs::WithVlan(trunk), ifs::WithSwitch(ext)});
    ifs::New<ifs::Patch>(
        ctx_, {ifs::WithName("uplink-" + pair), ifs::WithVlan(trunk), ifs::WithSwitch(d.sw), ifs::WithPeer(down)});
    d.network->Create(ctx_, false);
    d.network->SVI()->Enable(ctx_);
    // A dump asked for before keepalived set up its signals would end it:
    // wait for the instance's VMAC link, then for an answer.
    for (int i = 0; i < 100 && Sh("ip -o link show " + instance + " 2>/dev/null").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string last;
    for (int i = 0; i < 50; ++i) {
      try {
        adapter::keepalived::GetInstanceRuntime(ctx_, instance);
        return d;
      } catch (const errors::Error& e) {
        last = e.Message();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "keepalived does not answer for " << instance << ": " << last;
    return d;
  }

  tests::harness::TmpDir tmp_{"corvane-datalink"};
  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<dbus::DBusPool> pool_;
  std::shared_ptr<adapter::keepalived::Manager> keepalived_;
};

}  // namespace corvane::objects::networks::testing
