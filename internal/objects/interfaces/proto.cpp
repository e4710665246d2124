// The API messages of the interface kinds: the one file that includes
// generated code.
#include <algorithm>
#include <array>

#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/adapter/ovs/switch.h"
#include "pkg/pci/fcoe/fcoe.h"
#include "pkg/pci/sriov/sriov.h"
#include "interfaces/bond.pb.h"
#include "interfaces/device.pb.h"
#include "interfaces/libvirt.pb.h"
#include "mirror/erspan.pb.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {

// The generic kind: the name and, when there is a switch, a copy of its bridge message; no ID, and
// the type is left unspecified.
ProtoMessage Entry::Proto() const {
  auto m = std::make_shared<::common::Interface>();
  m->set_name(attrs_.Name);
  if (attrs_.Switch) {
    // A switch whose message is not a common::Bridge leaves the bridge field unset rather than
    // failing.
    if (auto b = std::dynamic_pointer_cast<::common::Bridge>(attrs_.Switch->Proto())) m->mutable_bridge()->CopyFrom(*b);
  }
  m->set_type(::common::INTERFACE_UNSPECIFIED);
  return m;
}

namespace {
// The common start of the kinds' messages, built like Entry::Proto but with the caller's type.
std::shared_ptr<::common::Interface> Base(const InterfaceAttrs& a, ::common::InterfaceType type) {
  auto m = std::make_shared<::common::Interface>();
  m->set_name(a.Name);
  if (a.Switch) {
    if (auto b = std::dynamic_pointer_cast<::common::Bridge>(a.Switch->Proto())) m->mutable_bridge()->CopyFrom(*b);
  }
  m->set_type(type);
  return m;
}
}  // namespace

ProtoMessage Internal::Proto() const {
  auto m = Base(attrs_, ::common::INTERNAL);
  m->set_id(attrs_.ID.String());
  // The network is held weakly, so one already freed leaves network_id empty.
  if (auto network = attrs_.Network.lock()) m->set_network_id(network->NetworkID().String());
  m->mutable_address()->set_address(attrs_.Address.String());
  auto* v = m->mutable_vlan();
  // Any mode other than access is sent as trunk.
  v->set_mode(vlan_.Mode() == VlanMode::kAccess ? ::common::Vlan::ACCESS : ::common::Vlan::TRUNK);
  for (uint32_t id : common::utils::Uint12ToUint32(vlan_.VIDs())) v->add_vids(id);
  // An absent hardware address is sent as an empty string.
  m->set_hwaddr(attrs_.HardwareAddr.empty() ? std::string() : attrs_.HardwareAddr.String());
  return m;
}

ProtoMessage Device::Proto() const { return Base(attrs_, ::common::PHYSICAL); }

namespace {
// The kernel's operational states in IF_OPER_* order, 0 (unknown) to 6 (up): 6 gives "up", and 9,
// past the table, gives "unknown".
std::string LinkStateName(uint8_t state) {
  static constexpr std::array<std::string_view, 7> kNames = {"unknown", "not-present",      "down", "lower-layer-down",
                                                             "testing", "dormant", "up"};
  return std::string(state < kNames.size() ? kNames[state] : kNames[0]);
}
}  // namespace

// Setters are matched to Statistics by position, in the order ToLink's kStats in netlink.cpp uses.
// The loop stops at the shorter list, so any missing counter keeps protobuf's default of zero.
ProtoMessage DeviceDetails::ProtoDeviceStatistics() const {
  auto m = std::make_shared<::device::InterfaceStatistics>();
  using S = ::device::InterfaceStatistics;
  static constexpr std::array<void (S::*)(uint64_t), 23> kSetters = {
      &S::set_rx_packets,        &S::set_tx_packets,        &S::set_rx_bytes,          &S::set_tx_bytes,
      &S::set_rx_errors,         &S::set_tx_errors,         &S::set_rx_dropped,        &S::set_tx_dropped,
      &S::set_multicast,         &S::set_collisions,        &S::set_rx_length_errors,  &S::set_rx_over_errors,
      &S::set_rx_crc_errors,     &S::set_rx_frame_errors,   &S::set_rx_fifo_errors,    &S::set_rx_missed_errors,
      &S::set_tx_aborted_errors, &S::set_tx_carrier_errors, &S::set_tx_fifo_errors,    &S::set_tx_heartbeat_errors,
      &S::set_tx_window_errors,  &S::set_rx_compressed,     &S::set_tx_compressed};
  // A NIC read from the switch database alone has no counters: all zero.
  for (size_t i = 0; i < kSetters.size() && i < Statistics.size(); ++i) (m.get()->*kSetters[i])(Statistics[i]);
  return m;
}

// Statistics come from ProtoDeviceStatistics and are copied in; driver info and link settings
// build their own messages.
ProtoMessage DeviceDetails::Proto() const {
  auto m = std::make_shared<::device::InterfaceDetails>();
  m->set_mtu(MTU);
  m->set_max_mtu(MaxMTU);
  m->set_min_mtu(MinMTU);
  m->set_num_rx_queues(NumRxQueues);
  m->set_num_tx_queues(NumTxQueues);
  m->set_promisc(Promisc);
  m->mutable_statistics()->CopyFrom(*ProtoDeviceStatistics());
  *m->mutable_drv_info() = DrvInfo.Proto();
  *m->mutable_link_set() = LinkSettings.Proto();
  m->set_model(Model);
  m->set_vendor(Vendor);
  return m;
}

// With no SR-IOV capability for this name on the host, only sriov_support=false is sent; otherwise
// the capability's fields are copied one for one and each entry of Vfs is listed.
ProtoMessage Device::ProtoSriovCapability(const pci::Host& host) const {
  auto m = std::make_shared<::device::SRIOVCapability>();
  auto cap = pci::sriov::CapabilitySRIOV(attrs_.Name, host);
  if (!cap) {
    m->set_sriov_support(false);
    return m;
  }
  m->set_sriov_support(cap->IsSupported());
  m->set_iov_cap_migration(cap->IOVCapMigration());
  m->set_iov_cap_10_bit_tag_req(cap->IOVCap10BitTagReq());
  m->set_iov_ctl_enable(cap->IOVCtlEnable());
  m->set_iov_ctl_migration(cap->IOVCtlMigration());
  m->set_iov_ctl_interrupt(cap->IOVCtlInterrupt());
  m->set_iov_ctl_mse(cap->IOVCtlMSE());
  m->set_iov_ctl_ari_hierarchy(cap->IOVCtlARIHierarchy());
  m->set_iov_ctl_10_bit_tag_req(cap->IOVCtl10BitTagReq());
  m->set_iov_sta_migration(cap->IOVStaMigration());
  m->set_iov_cap_int_msg_num(cap->IOVCapIntMsgNum());
  m->set_initial_vf(cap->InitialVF());
  m->set_total_vf(cap->TotalVF());
  m->set_number_vf(cap->NumberVF());
  m->set_fdl(cap->FDL());
  m->set_offset_vf(cap->OffsetVF());
  m->set_stride(cap->Stride());
  m->set_device_id(cap->DeviceId());
  m->set_sup_page_size(cap->SupPageSize());
  m->set_sys_page_size(cap->SysPageSize());
  for (const auto& vf : Vfs) {
    auto* v = m->add_vfs();
    v->set_id(vf.ID);
    v->set_pci_address(vf.PCIAddress);
    // A VF's name joins the parent's name and the VF id: eth0 with VF 3 gives "eth0v3".
    v->set_name(fmt::format("{}v{}", attrs_.Name, vf.ID));
    v->set_hwaddr(vf.HwAddress.empty() ? std::string() : vf.HwAddress.String());
  }
  return m;
}

ProtoMessage Device::ProtoDevice(const pci::Host& host) const {
  auto m = std::make_shared<::device::Interface>();
  m->set_name(attrs_.Name);
  m->set_description(attrs_.Description);
  const auto& a = attrs_.Address;
  // The empty address 0.0.0.0/0 of a NIC without one gives no field.
  if (!a.ip.empty() && !a.ip.Equal(net::IP::V4(0, 0, 0, 0)) && a.mask != net::IPMask::CIDRMask(0, 32)) {
    m->set_address(a.String());
  }
  m->set_hwaddr(attrs_.HardwareAddr.empty() ? std::string() : attrs_.HardwareAddr.String());
  // Nil identifiers give no field rather than the nil string.
  if (!Details.extNetID.IsNil()) m->set_ext_net(Details.extNetID.String());
  if (!Details.bondID.IsNil()) m->set_bondid(Details.bondID.String());
  m->set_admin_state(AdminState().Name);
  m->set_link_state(LinkStateName(attrs_.LinkOperState));
  m->mutable_sriov_capability()->CopyFrom(*ProtoSriovCapability(host));
  m->mutable_details()->CopyFrom(*Details.Proto());
  return m;
}

// Returns null instead of throwing when the FCoE lookup fails with errors::Error, so callers must
// check the result.
ProtoMessage Device::ProtoFCoE(const pci::Host& host) const {
  try {
    auto adapter = pci::fcoe::InterfaceByName(attrs_.Name, host);
    return std::make_shared<::device::FCoE>(adapter.Proto(host));
  } catch (const errors::Error&) {
    return nullptr;
  }
}

// Only the fields of the bond's mode are set: the rebalance interval for balance-slb, the LACP
// parameters for balance-tcp, the active member for active-backup; any other mode sends just its
// name.
ProtoMessage Bond::ProtoBond() const {
  auto m = std::make_shared<::bond::Interface>();
  auto* summary = m->mutable_summary();
  summary->set_interface_uuid(ID().String());
  summary->set_type(::common::BOND);
  summary->set_name(attrs_.Name);
  if (!attrs_.HardwareAddr.empty()) summary->set_hw_addr(attrs_.HardwareAddr.String());
  m->set_network_id(ext_net_.String());
  auto* config = m->mutable_config();
  config->set_mode(config_.Mode);
  if (config_.Mode == "balance-slb") {
    config->set_rebalance_interval(config_.RebalanceInterval);
  } else if (config_.Mode == "balance-tcp") {
    auto* lacp = config->mutable_lacp_params();
    // Only the exact string "active" counts as active LACP.
    lacp->set_lacp_active(config_.LacpActive == "active");
    lacp->set_lacp_fallback_ab(config_.LacpFallbackAB);
    lacp->set_lacp_interval(config_.LacpInterval);
  } else if (config_.Mode == "active-backup") {
    config->set_active_interface(config_.activeInterface);
  }
  // Members keep devices_ order here, while Proto sorts them by name.
  for (const auto& d : devices_) {
    m->add_devices()->CopyFrom(*std::static_pointer_cast<::device::Interface>(d->ProtoDevice()));
  }
  return m;
}

ProtoMessage Patch::Proto() const { return Base(attrs_, ::common::PATCH); }

// Member names are sorted so the message does not depend on devices_ order: members eth1 and eth0
// are sent as eth0, eth1.
ProtoMessage Bond::Proto() const {
  auto m = Base(attrs_, ::common::BOND);
  std::vector<std::string> names;
  for (const auto& d : devices_) names.push_back(d->GetName());
  std::sort(names.begin(), names.end());
  for (auto& n : names) m->add_members(n);
  return m;
}

ProtoMessage VxLAN::Proto() const { return Base(attrs_, ::common::VxLAN); }

// A null message leaves every field as it was.
void ErspanOptions::FromProto(const ::erspan::Options* m) {
  if (m == nullptr) return;
  RemoteIP = m->remote_ip();
  LocalIP = m->local_ip();
  InKey = m->in_key();
  OutKey = m->out_key();
  DstPort = m->dst_port();
  Key = m->key();
  TOS = m->tos();
  TTL = m->ttl();
  DFDefault = m->df_default();
  EgressPktMark = m->egress_pkt_mark();
  ErspanIdx = m->erspan_idx();
  ErspanVer = m->erspan_ver();
  ErspanDir = m->erspan_dir();
  ErspanHWID = m->erspan_hwid();
}

// Field for field the inverse of FromProto, so a round trip keeps every option.
std::shared_ptr<::erspan::Options> ErspanOptions::Proto() const {
  auto m = std::make_shared<::erspan::Options>();
  m->set_remote_ip(RemoteIP);
  m->set_local_ip(LocalIP);
  m->set_in_key(InKey);
  m->set_out_key(OutKey);
  m->set_dst_port(DstPort);
  m->set_key(Key);
  m->set_tos(TOS);
  m->set_ttl(TTL);
  m->set_df_default(DFDefault);
  m->set_egress_pkt_mark(EgressPktMark);
  m->set_erspan_idx(ErspanIdx);
  m->set_erspan_ver(ErspanVer);
  m->set_erspan_dir(ErspanDir);
  m->set_erspan_hwid(ErspanHWID);
  return m;
}

// The type comes from the name: "uplink" is checked first, then "downlink", otherwise plain veth;
// "downlink-aaaaaa-bbbbbb" gives DOWNLINK, and "uplink-bbbbbb-aaaaaa" gives UPLINK.
ProtoMessage Veth::Proto() const {
  const auto& n = attrs_.Name;
  auto type = n.find("uplink") != std::string::npos     ? ::common::UPLINK
              : n.find("downlink") != std::string::npos ? ::common::DOWNLINK
                                                        : ::common::VETH;
  return Base(attrs_, type);
}

// Built from the tap's attributes, so the name and bridge are the tap's.
ProtoMessage Libvirt::Proto() const { return Base(tap_->Attrs(), ::common::LIBVIRT); }

// Null when no NIC setting is present, which leaves ProtoInterface's nic field unset; an unknown
// model is sent as "hypervisor-default".
ProtoMessage Libvirt::ProtoNic() const {
  if (!nic_.model && !nic_.mtu && !nic_.driverQueues && !nic_.linkState) return nullptr;
  auto m = std::make_shared<::libvirt::NIC>();
  if (nic_.model) m->set_model(nic_.model->IsUnknown() ? "hypervisor-default" : nic_.model->String());
  if (nic_.mtu) m->set_mtu(*nic_.mtu);
  if (nic_.driverQueues) m->set_driver_queues(*nic_.driverQueues);
  if (nic_.linkState) m->set_link_state(*nic_.linkState);
  return m;
}

// The summary uses this object's ID and name, while the VLAN, channels and QoS come from the tap.
ProtoMessage Libvirt::ProtoInterface(const Ctx& ctx) const {
  auto m = std::make_shared<::libvirt::Interface>();
  auto* summary = m->mutable_summary();
  summary->set_interface_uuid(id_.String());
  summary->set_type(::common::LIBVIRT);
  summary->set_name(name_);
  const auto& mac = tap_->Attrs().HardwareAddr;
  summary->set_hw_addr(mac.empty() ? std::string() : mac.String());
  const auto& vlan = tap_->GetVlan();
  m->mutable_vlan()->set_mode(static_cast<::common::Vlan::Mode>(vlan.ProtoMode()));
  for (uint32_t id : vlan.Uint32()) m->mutable_vlan()->add_vids(id);
  // The network id is the "network" external ID of the OVS bridge that holds the port named like
  // this interface; a bridge without that key gives no field.
  try {
    PortRow port;
    port.SetName(name_);
    auto bridge = adapter::ovs::PortToBridge(ctx, port);
    if (const auto& ids = bridge.GetExternalIDs(); ids && ids->contains("network")) {
      m->set_network_id(ids->at("network"));
    }
  } catch (const errors::Error&) {
    // No bridge holds the port: the message has no network.
  }
  // Domain fields are set only as far as the domain knows them.
  if (domain_) {
    auto* d = m->mutable_domain();
    if (domain_->HasID()) d->set_id(domain_->ID().String());
    if (domain_->Name()) d->set_name(*domain_->Name());
  }
  if (auto nic = std::dynamic_pointer_cast<::libvirt::NIC>(ProtoNic())) m->mutable_nic()->CopyFrom(*nic);
  m->mutable_channels()->CopyFrom(tap_->GetChannels().Proto());
  auto* qos = m->mutable_qos();
  // A QoS id is sent only for a direction that has a QoS attached.
  if (auto q = tap_->QoSIngress()) qos->set_ingress(q->QoSID().String());
  if (auto q = tap_->QoSEgress()) qos->set_egress(q->QoSID().String());
  return m;
}

}  // namespace corvane::objects::interfaces
