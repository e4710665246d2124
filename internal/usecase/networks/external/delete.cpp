// "delete-network-external": refused while networks hang off it or its
// uplink feeds a mirror; then the bridge with its uplink, the default
// egress policy (and its DPDK twin), the NICs' DPDK binding, and NIC MTUs
// above 1500 brought back to 1500. A plain delete: nothing is undone.
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/resolve.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/common/steps.h"
#include "internal/usecase/networks/external/external.h"
#include "internal/usecase/shape/shapes.h"
#include "networks/external.pb.h"

namespace corvane::usecase::networks::external {

namespace nw = objects::networks;
namespace itf = objects::interfaces;
namespace qos = objects::qos;

namespace {

// Run dereferences network_, default_qos_ and bridge_, which only Resolve fills, so every lookup
// and refusal happens in Resolve before anything is removed.
class DeleteHooks : public shape::Hooks<::external::DeleteRequest, ::external::DeleteResponse> {
 public:
  using CreateRequest = ::external::CreateRequest;

  void Validate(const context::Context&) {
    id_ = uuid::UUID::Parse(request->network_uuid());
    // force_ is passed unchanged to the network's own Delete in Run.
    force_ = request->force();
  }
  // The lock and the journal entry are both keyed by the network's UUID text.
  std::string LockSubject(const context::Context&, std::string_view) const { return id_.String(); }
  std::string JournalId() const { return id_.String(); }

  void Resolve(const context::Context& ctx) {
    network_ = nw::Get<nw::External>(ctx, {nw::WithID(id_)});
    if (!network_) {
      missing = NetworkGone(ctx, id_);
      throw errors::Errorf("network {} not found", id_.String());
    }
    // A bond contributes its member devices and a single NIC contributes itself; with no uplink
    // devices_ stays empty and Run's NIC loop does nothing.
    if (auto bond = nw::GetInterfaceByType<itf::Bond>(*network_)) {
      devices_ = bond->GetDevices();
    } else if (auto device = nw::GetInterfaceByType<itf::Device>(*network_)) {
      devices_ = {device};
    }
    // The default egress policy carries the network's own UUID; it is looked up with WithQoS(0, 0)
    // and must exist.
    default_qos_ = qos::Get<qos::Egress>(ctx, {qos::WithID(id_), qos::WithQoS(0, 0)});
    if (!default_qos_) throw errors::Errorf("default egress QoS {} not found", id_.String());
    if (auto used = network_->GetUsedVlans(); !used.empty()) {
      std::string list;
      // VLAN ids are joined by single spaces, e.g. used VLANs 10 and 20 give "[10 20]".
      for (const auto& vid : used) list += (list.empty() ? "" : " ") + std::to_string(vid.Uint16());
      throw errors::Errorf("external network {} has used vlans [{}]", id_.String(), list);
    }
    bridge_ = nw::GetSwitchByType<objects::switches::OvS>(*network_);
    if (!bridge_) throw errors::Errorf("failed to resolve switch for {} network ", id_.String());
    for (const auto& [key, iface] : network_->GetInterfaces()) {
      if (!iface) throw errors::New("external network uplink is empty");
      // Only NIC and bond uplinks are checked against mirrors; other interface kinds are skipped,
      // but a null interface is refused outright.
      if (!std::dynamic_pointer_cast<itf::Device>(iface) && !std::dynamic_pointer_cast<itf::Bond>(iface)) continue;
      if (itf::IsMirrored(ctx, iface->InterfaceID())) {
        throw errors::Errorf("interface {} is used in mirror", iface->GetName());
      }
    }
  }

  void Run(const context::Context& ctx) {
    network_->Delete(ctx, force_);
    default_qos_->Delete(ctx, true);
    // bridge_ is still held in memory after the network's delete, so its DPDK flag can be read
    // here.
    const bool dpdk = bridge_->IsDPDK();
    if (dpdk) {
      // The same policy object is switched to its DPDK form and deleted a second time to remove
      // the DPDK twin.
      qos::WithDPDK()(*default_qos_);
      default_qos_->Delete(ctx, true);
    }
    for (const auto& device : devices_) {
      // Each NIC's DPDK unbinding and MTU reset are tried separately and their errors are
      // swallowed, so one NIC's failure neither stops the others nor fails the delete.
      try {
        if (dpdk) device->DisableDPDK();
      } catch (const errors::Error&) {
      }
      try {
        // Only larger MTUs are lowered, e.g. 9000 becomes 1500 while 1500 or 1280 are left alone.
        if (device->MTU() > 1500) device->SetMTU(ctx, 1500);
      } catch (const errors::Error&) {
      }
    }
  }

 private:
  uuid::UUID id_;
  bool force_ = false;
  std::shared_ptr<nw::External> network_;
  std::vector<std::shared_ptr<itf::Device>> devices_;
  std::shared_ptr<qos::Egress> default_qos_;
  std::shared_ptr<objects::switches::OvS> bridge_;
};

}  // namespace

Constructor NewDeleteNetworkExternal(const shape::Description& row) {
  return shape::FactoryOf<shape::Delete<DeleteHooks>>(row);
}

}  // namespace corvane::usecase::networks::external
