// The host NIC: a kernel link of no link kind, or a NIC handed to the DPDK
// driver that then lives only as a switch database row.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "internal/objects/interfaces/kinds.h"
#include "pkg/ethtool/link_settings.h"
#include "pkg/pci/pci.h"

namespace corvane::objects::interfaces {

struct DeviceDrvInfo : ethtool::DrvInfo {
  std::string nativeDriver;
};

struct DeviceDetails {
  DeviceDrvInfo DrvInfo;
  ethtool::LinkSettings LinkSettings;
  uint32_t MTU = 0, MaxMTU = 0, MinMTU = 0;
  std::string Promisc;
  std::vector<uint64_t> Statistics;
  std::string Model, Vendor;
  uint32_t NumRxQueues = 0, NumTxQueues = 0;
  uuid::UUID bondID;
  uuid::UUID extNetID;

  // The details record and its counters.
  ProtoMessage Proto() const;
  ProtoMessage ProtoDeviceStatistics() const;
};

struct VF {
  uint8_t ID = 0;
  std::string PCIAddress;
  net::HardwareAddr HwAddress;
};

// A VLAN sub-interface "<nic>.<vid>" in a listing.
struct DeviceVlan {
  Uint12 Vid;
  uint8_t State = 0;
};

inline constexpr std::string_view kDPDKDriver = "uio_pci_generic";

// Where the NICs' PCI side (DPDK binding, SR-IOV and FCoE checks, the
// listing's PCI records) is read and written: the host's /sys, or the sys/
// tree under the test-only setting `testing.pci_sysfs_root`.
pci::Host PCIHost();
// Whether a kernel link is a host NIC: a link of no kind, or a veth end
// under the test-only setting `testing.veth_as_nic`.
bool IsNICLink(const netlink::Link& link);

class Device : public Entry, public withVlan, public MirrorInterface, public objects::RateLimitObject {
 public:
  std::string Type() const override { return "device"; }
  // The name-based (version 3) UUID of the NIC's name.
  uuid::UUID ID() const override;
  uint16_t MTU() const override { return static_cast<uint16_t>(Details.MTU); }
  void mayMirror() const override {}
  const objects::Object& RateLimited() const override { return rate_limited_; }
  uuid::UUID ExternalNetworkUUID() const { return Details.extNetID; }
  const std::string& NativeDriver() const { return Details.DrvInfo.nativeDriver; }
  void SetNativeDriver(std::string d) { Details.DrvInfo.nativeDriver = std::move(d); }
  void UnsetNativeDriver() { Details.DrvInfo.nativeDriver.clear(); }
  bool IsDPDKEnabled() const { return !Details.DrvInfo.nativeDriver.empty(); }
  void SetVlan(const VlanAttrs& vlan) override { vlan_ = vlan; }
  const VlanAttrs& GetVlan() const override { return vlan_; }
  void AddVids(const std::vector<Uint12>& v) { vlan_.AddVIDs(v); }
  void DelVids(const std::vector<Uint12>& v) { vlan_.DelVIDs(v); }
  std::vector<Uint12> GetVids() const { return vlan_.Stored(); }
  uint64_t QoSEgressMaxCir() const;

  // The networks API's short record, and the device listing's full one.
  // `host` is the NICs' PCI host unless a test gives its own sysfs.
  ProtoMessage Proto() const override;
  ProtoMessage ProtoDevice(const pci::Host& host = PCIHost()) const;
  ProtoMessage ProtoSriovCapability(const pci::Host& host = PCIHost()) const;
  // The FCoE adapter over the NIC; none when there is no adapter.
  ProtoMessage ProtoFCoE(const pci::Host& host = PCIHost()) const;

  void Get(const Ctx& ctx) override;
  void Parse(const netlink::Link& link);
  void Parse(const PortRow& port);
  void Parse(const IfaceRow& iface);
  void ParseUdev(const std::string& model, const std::string& vendor);
  PortRow OvsPort() const;
  std::vector<IfaceRow> OvsInterface() const;
  // Nothing when the NIC may be taken for a new use; else throws why. A
  // switch database that cannot answer is an error, never "free".
  void IsAvailableToUse(const Ctx& ctx);

  // Operations that change the NIC.
  void Attach(const Ctx& ctx, bool may_exist) override;
  void Enable(const Ctx& ctx) override;
  void Disable(const Ctx& ctx) override;
  void Detach(const Ctx&) override { throw errors::New("not implemented"); }
  void DisableIPv6() override;
  void EnablePromiscuousMode();
  void DisablePromiscuousMode();
  void SetMTU(const Ctx& ctx, int mtu);
  void EnableDPDK();
  void DisableDPDK();
  void UpdateVlans(const Ctx& ctx);
  void AddVlan(uint16_t vid);
  void DeleteVlan(uint16_t vid);
  void EnableVlan(uint16_t vid);
  void DisableVlan(uint16_t vid);
  std::vector<DeviceVlan> ListVlan();
  void SetIPAddress(const net::IPNet& addr, bool replace, uint16_t vid);
  void DeleteIPAddress(const net::IPNet& addr, bool all, uint16_t vid);

  DeviceDetails Details;
  std::vector<VF> Vfs;

  // The switch database step of Get alone.
  void getOvs(const Ctx& ctx);

 private:
  void getNetlink();
  void getEthtool();
  void getUdev();
  std::string vlanLink(uint16_t vid) const;
  struct Named : objects::Object {
    std::string Type() const override { return "device"; }
  } rate_limited_;
  VlanAttrs vlan_;
};

template <>
struct Kind<Device> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = true;
  static std::shared_ptr<Device> Make(const Ctx& ctx, const std::vector<Option>& options);
  static std::shared_ptr<Device> MakeForGet(const Ctx& ctx, const std::vector<Option>& options) {
    return Make(ctx, options);
  }
};

Option WithNativeDriver(std::string driver);

// The NIC of that kernel name (or DPDK row name) read back; the failure is
// wrapped as "resolve device \"name\" by name: ...".
std::shared_ptr<Device> GetDeviceByName(const Ctx& ctx, const std::string& name);
// Every NIC of the host: the kernel's in link order, then the DPDK ones in
// database order. NICs that cannot be read are left out; only a failure to
// list the kernel links fails.
std::vector<std::shared_ptr<Device>> ListDevices(const Ctx& ctx);

}  // namespace corvane::objects::interfaces
