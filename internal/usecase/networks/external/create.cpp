// "create-network-external": the bridge with the external pipeline and the
// uplink (one NIC, a new bond of NICs, or none), its MTU range from the
// NICs, the default egress policy from the uplink's rate (with its DPDK
// twin), the NICs' DPDK binding and MTU; each change paired with its undo.
#include <cmath>
#include <limits>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/external/external.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/external.pb.h"

namespace corvane::usecase::networks::external {

namespace nw = objects::networks;
namespace itf = objects::interfaces;
namespace qos = objects::qos;
namespace sw = objects::switches;
namespace pl = usecase::networks::pipelines;

// The burst is the rate times 0.1875 (1.5 × 0.125).
uint64_t DefaultBurst(uint64_t rate) {
  // In floating point, truncated: 10 Gbit/s gives 1,875,000,000.
  const double burst = static_cast<double>(rate) * 1.5 * 0.125;
  // Converting a double outside the uint64 range is undefined, so such values are clamped to the
  // maximum before the cast.
  if (burst >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(burst);
}

namespace {

// The checked bond request. The rebalance fields are filled only for balance-slb, and the LACP
// fields only for balance-tcp.
struct Bond {
  uuid::UUID id;
  std::vector<std::string> devices;
  net::HardwareAddr mac;
  std::string mode;
  bool lacp_active = false, lacp_fallback = false;
  std::string lacp_interval;
  int32_t rebalance = 0;
};

// The bond part of the request, checked; its id filled in.
Bond ValidateBond(::bond::CreateRequest& request) {
  Bond b;
  // The bond's id is written back into the bond sub-request, just as the network's id is written
  // into its own request.
  b.id = TakeOrMakeID(request);
  if (request.devices().empty()) throw errors::New("bond requires at least 1 devices");
  b.devices.assign(request.devices().begin(), request.devices().end());
  if (request.has_mac()) {
    auto mac = net::ParseMAC(request.mac());
    if (!mac) throw errors::Errorf("failed to parse MAC address: address {}: invalid MAC address", request.mac());
    b.mac = *mac;
  }
  const auto& config = request.config();
  // Any other mode text, including an empty one, becomes active-backup without error.
  if (config.mode() == "balance-slb") {
    b.mode = config.mode();
    if (config.has_rebalance_interval()) {
      // For example, 999 is refused and 1000 is kept; an unset interval leaves rebalance at 0.
      if (config.rebalance_interval() < 1000) throw errors::New("rebalance interval must be at least 1000 ms");
      b.rebalance = config.rebalance_interval();
    }
  } else if (config.mode() == "balance-tcp") {
    b.mode = config.mode();
    if (config.has_lacp_params()) {
      const auto& lacp = config.lacp_params();
      // An absent LACP flag reads as false.
      b.lacp_active = lacp.has_lacp_active() && lacp.lacp_active();
      b.lacp_fallback = lacp.has_lacp_fallback_ab() && lacp.lacp_fallback_ab();
      if (lacp.has_lacp_interval()) {
        if (lacp.lacp_interval() != "fast" && lacp.lacp_interval() != "slow") {
          throw errors::Errorf("invalid LACP interval \"{}\"", lacp.lacp_interval());
        }
        b.lacp_interval = lacp.lacp_interval();
      }
    }
  } else {
    b.mode = "active-backup";
  }
  return b;
}

class CreateHooks : public shape::Hooks<::external::CreateRequest, ::external::CreateResponse> {
 public:
  void Validate(const context::Context&) {
    id_ = TakeOrMakeID(*request);
    // A bond takes precedence over a device. With neither, the network has no uplink, and rate and
    // MTU keep their starting bounds.
    if (request->has_bond()) {
      bond_ = ValidateBond(*request->mutable_bond());
    } else if (request->interface_case() == ::external::CreateRequest::kDevice) {
      if (request->device().empty()) throw errors::New("device name must be specified");
      device_name_ = request->device();
    }
    force_ = request->force();
    in_id_ = ParsePolicyID(request->qos_ingress_uuid(), "invalid ingress QoS policy UUID: {}");
    out_id_ = ParsePolicyID(request->qos_egress_uuid(), "invalid egress QoS policy UUID: {}");
    dpdk_ = request->has_dpdk() && request->dpdk();
  }

  std::string LockSubject(const context::Context&, std::string_view) const { return id_.String(); }

  void Resolve(const context::Context& ctx) {
    if (!recovery) EnsureNoDuplicate<nw::External>(ctx, nw::GetNetworkByID<nw::External>, id_);
    // The switch is asked about DPDK only when the request wants DPDK.
    if (dpdk_ && !DetectDPDK(ctx, shape::Phrase::kFront)) {
      throw errors::Errorf("DPDK mode is not enabled: {}", ErrRequestNotValidated());
    }
    // These are the starting bounds that take() narrows over the NICs: the lowest CIR, the lowest
    // max MTU and the highest min MTU. For example, NICs with max MTUs of 9000 and 1500 leave
    // max_mtu_ at 1500.
    rate_ = std::numeric_limits<uint64_t>::max();
    max_mtu_ = objects::JumboFrame(dpdk_);
    min_mtu_ = 0;
    if (bond_) {
      // A bond that already has this id is refused as a duplicate.
      if (auto existing = itf::Get<itf::Bond>(ctx, {itf::WithID(bond_->id)})) {
        throw errors::Errorf("bond interface {} already exists: {}", existing->GetName(), ErrUseCaseAlreadyExists());
      }
      config_ = itf::BondConfig{};
      config_.Mode = bond_->mode;
      // The LACP and rebalance fields are cleared, so only the fields of the chosen mode carry
      // values.
      config_.LacpActive.clear();
      config_.LacpInterval.clear();
      config_.RebalanceInterval = 0;
      if (bond_->mode == "balance-slb") config_.RebalanceInterval = bond_->rebalance;
      if (bond_->mode == "balance-tcp") {
        // The boolean becomes the text "active" or "passive"; the false default gives "passive".
        config_.LacpActive = bond_->lacp_active ? "active" : "passive";
        config_.LacpFallbackAB = bond_->lacp_fallback;
        config_.LacpInterval = bond_->lacp_interval;
      }
      for (const auto& name : bond_->devices) {
        auto device = itf::Get<itf::Device>(ctx, {itf::WithName(name)});
        if (!device) throw errors::Errorf("failed to find device {}", name);
        checkDevice(ctx, *device);
        take(device);
      }
    } else if (!device_name_.empty()) {
      auto device = itf::GetDeviceByName(ctx, device_name_);
      // An address that is neither link-local nor unspecified blocks the NIC unless force is set.
      // The doubled braces print literal braces around the address and mask.
      if (auto address = device->GetAddress(); address && !address->ip.IsLinkLocalUnicast() &&
                                               !address->ip.IsUnspecified() && !force_) {
        throw errors::Errorf("interface {} has IP-address {{{} {}}}", device->GetName(), address->ip.String(),
                             address->mask.String());
      }
      checkDevice(ctx, *device);
      take(device);
    }
    // The QoS policies are resolved here, so a bad id fails before anything is built.
    if (!in_id_.IsNil()) in_qos_ = RequireIngress(ctx, in_id_);
    if (!out_id_.IsNil()) out_qos_ = RequireEgress(ctx, out_id_);
  }

  void Setup(const context::Context& ctx) {
    // The narrowed MTU bounds are cast to uint16.
    network_ = nw::New<nw::External>(ctx, {nw::WithID(id_), nw::WithMTU(static_cast<uint16_t>(max_mtu_)),
                                           nw::WithMinMTU(static_cast<uint16_t>(min_mtu_))});
    // The default egress policy shares the network's id, which lets EgressFor find it later. With
    // no NIC, rate_ stays at the uint64 maximum.
    default_qos_ = qos::New<qos::Egress>(
        ctx, {qos::WithID(id_), qos::WithQoS(rate_, DefaultBurst(rate_)), qos::WithDefaultFlag(true),
              qos::WithScheduler(ctx, qos::QoSScheduler::DEFAULT, rate_)});
    if (dpdk_) {
      // The DPDK twin takes its scheduler from default_qos_, so it must be built after it. Its
      // burst equals the rate.
      default_qos_dpdk_ = qos::New<qos::Egress>(ctx, {qos::WithDPDK(), qos::WithID(id_), qos::WithQoS(rate_, rate_),
                                                      qos::WithDefaultFlag(true),
                                                      qos::WithSchedulerFromQoS(default_qos_)});
    }
    if (in_qos_) nw::WithQoSIngress(in_qos_)(*network_);
    // A named egress policy wins; otherwise the network gets the default one.
    nw::WithQoSEgress(out_qos_ ? std::static_pointer_cast<objects::QoS>(out_qos_)
                               : std::static_pointer_cast<objects::QoS>(default_qos_))(*network_);
    auto pipeline = pl::NewExternal();
    pipeline.SetID(pl::PipelineID(id_));
    std::vector<sw::Option> options{sw::WithNetwork(network_),
                                    sw::WithPipeline(std::make_shared<pl::SmallPipeline>(pipeline))};
    if (dpdk_) options.push_back(sw::WithDPDK());
    auto bridge = sw::New<sw::OvS>(ctx, options);
    if (bond_) {
      // The bond takes every NIC gathered in Resolve, and its name is derived from its id.
      itf::New<itf::Bond>(ctx, {itf::WithID(bond_->id), itf::WithName(itf::NewBondName(bond_->id)),
                                itf::WithHardwareAddr(bond_->mac), itf::WithBondConfig(config_),
                                itf::WithBondDevices(devices_), itf::WithSwitch(bridge)});
    } else if (!device_name_.empty()) {
      if (devices_.empty()) throw errors::New("failed to resolve device");
      // The single NIC is set admin-up and attached to the bridge, in memory only.
      itf::WithLinkState(itf::kAdminUp)(*devices_.front());
      itf::WithSwitch(bridge)(*devices_.front());
    }
  }

  void Run(const context::Context& ctx) {
    create(ctx, default_qos_);
    if (dpdk_) {
      create(ctx, default_qos_dpdk_);
      // bound is shared with the undo and grows only after each EnableDPDK succeeds, so the undo
      // unbinds only the NICs that were actually bound.
      auto bound = std::make_shared<std::vector<std::shared_ptr<itf::Device>>>();
      // This rollback is registered before the loop, so a failure midway still unbinds the earlier
      // NICs.
      AddRollback([bound](const context::Context&) {
        for (const auto& device : *bound) {
          try {
            device->DisableDPDK();
          } catch (const errors::Error&) {
          }
        }
      });
      for (const auto& device : devices_) {
        device->EnableDPDK();
        bound->push_back(device);
      }
    }
    auto network = network_;
    AddRollback([network](const context::Context& undo) { network->Delete(undo, true); });
    // The network is created after the DPDK binding and before the MTU change.
    network_->Create(ctx, recovery);
    // A device's old MTU is recorded only after its SetMTU succeeds, so the undo restores only
    // NICs that were actually changed.
    auto changed = std::make_shared<std::vector<std::pair<std::shared_ptr<itf::Device>, int>>>();
    AddRollback([changed](const context::Context& undo) {
      for (const auto& [device, mtu] : *changed) {
        try {
          device->SetMTU(undo, mtu);
        } catch (const errors::Error&) {
        }
      }
    });
    for (const auto& device : devices_) {
      const int before = device->MTU();
      // Every NIC gets the narrowed max MTU, the same value the network was built with.
      device->SetMTU(ctx, static_cast<int>(max_mtu_));
      changed->emplace_back(device, before);
    }
  }

  void PrepareResponse(const context::Context&) { response->set_network_uuid(network_->NetworkID().String()); }

 private:
  // A NIC that is not free fails the create; in a replay, one that already
  // is this network's uplink (from before the restart) is forgiven.
  void checkDevice(const context::Context& ctx, itf::Device& device) {
    try {
      device.IsAvailableToUse(ctx);
    } catch (const errors::Error& e) {
      // Only in recovery, and only for ErrInterfaceAlreadyExists on a NIC already tied to this
      // network's id, is the error forgiven; every other error is rethrown.
      if (recovery && errors::Is(e, adapter::ovs::errors::ErrInterfaceAlreadyExists()) &&
          device.ExternalNetworkUUID() == id_) {
        return;
      }
      throw;
    }
  }
  void take(const std::shared_ptr<itf::Device>& device) {
    // The lowest egress CIR among the NICs becomes the default policy's rate.
    if (const uint64_t cir = device->QoSEgressMaxCir(); cir < rate_) rate_ = cir;
    if (device->Details.MaxMTU < max_mtu_) max_mtu_ = device->Details.MaxMTU;
    if (device->Details.MinMTU > min_mtu_) min_mtu_ = device->Details.MinMTU;
    devices_.push_back(device);
  }
  void create(const context::Context& ctx, const std::shared_ptr<qos::Egress>& policy) {
    // The undo is registered before Create, so a Create that fails partway still gets a forced
    // delete.
    AddRollback([policy](const context::Context& undo) { policy->Delete(undo, true); });
    policy->Create(ctx, true);
  }

  uuid::UUID id_, in_id_, out_id_;
  std::optional<Bond> bond_;
  std::string device_name_;
  bool force_ = false, dpdk_ = false;
  itf::BondConfig config_;
  std::vector<std::shared_ptr<itf::Device>> devices_;
  // rate_, max_mtu_ and min_mtu_ are reset in Resolve before take() narrows them.
  uint64_t rate_ = 0;
  uint32_t max_mtu_ = 0, min_mtu_ = 0;
  std::shared_ptr<qos::Ingress> in_qos_;
  std::shared_ptr<qos::Egress> out_qos_, default_qos_, default_qos_dpdk_;
  std::shared_ptr<nw::External> network_;
};

}  // namespace

Constructor NewCreateNetworkExternal(const shape::Description& row) {
  return shape::FactoryOf<shape::Create<CreateHooks>>(row);
}

}  // namespace corvane::usecase::networks::external
