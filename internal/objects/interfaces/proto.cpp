// The API messages of the interface kinds: the one file that includes
// generated code.
#include <algorithm>

#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/adapter/ovs/switch.h"
#include "interfaces/libvirt.pb.h"
#include "mirror/erspan.pb.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {

ProtoMessage Entry::Proto() const {
  auto m = std::make_shared<::common::Interface>();
  m->set_name(attrs_.Name);
  if (attrs_.Switch) {
    if (auto b = std::dynamic_pointer_cast<::common::Bridge>(attrs_.Switch->Proto())) m->mutable_bridge()->CopyFrom(*b);
  }
  m->set_type(::common::INTERFACE_UNSPECIFIED);
  return m;
}

namespace {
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
  if (attrs_.Network) m->set_network_id(attrs_.Network->NetworkID().String());
  m->mutable_address()->set_address(attrs_.Address.String());
  auto* v = m->mutable_vlan();
  v->set_mode(vlan_.Mode() == VlanMode::kAccess ? ::common::Vlan::ACCESS : ::common::Vlan::TRUNK);
  for (uint32_t id : common::utils::Uint12ToUint32(vlan_.VIDs())) v->add_vids(id);
  m->set_hwaddr(attrs_.HardwareAddr.empty() ? std::string() : attrs_.HardwareAddr.String());
  return m;
}

ProtoMessage Patch::Proto() const { return Base(attrs_, ::common::PATCH); }

ProtoMessage Bond::Proto() const {
  auto m = Base(attrs_, ::common::BOND);
  std::vector<std::string> names;
  for (const auto& d : devices_) names.push_back(d->GetName());
  std::sort(names.begin(), names.end());
  for (auto& n : names) m->add_members(n);
  return m;
}

ProtoMessage VxLAN::Proto() const { return Base(attrs_, ::common::VxLAN); }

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

ProtoMessage Veth::Proto() const {
  const auto& n = attrs_.Name;
  auto type = n.find("uplink") != std::string::npos     ? ::common::UPLINK
              : n.find("downlink") != std::string::npos ? ::common::DOWNLINK
                                                        : ::common::VETH;
  return Base(attrs_, type);
}

ProtoMessage Libvirt::Proto() const { return Base(tap_->Attrs(), ::common::LIBVIRT); }

ProtoMessage Libvirt::ProtoNic() const {
  if (!nic_.model && !nic_.mtu && !nic_.driverQueues && !nic_.linkState) return nullptr;
  auto m = std::make_shared<::libvirt::NIC>();
  if (nic_.model) m->set_model(nic_.model->IsUnknown() ? "hypervisor-default" : nic_.model->String());
  if (nic_.mtu) m->set_mtu(*nic_.mtu);
  if (nic_.driverQueues) m->set_driver_queues(*nic_.driverQueues);
  if (nic_.linkState) m->set_link_state(*nic_.linkState);
  return m;
}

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
  if (domain_) {
    auto* d = m->mutable_domain();
    if (domain_->HasID()) d->set_id(domain_->ID().String());
    if (domain_->Name()) d->set_name(*domain_->Name());
  }
  if (auto nic = std::dynamic_pointer_cast<::libvirt::NIC>(ProtoNic())) m->mutable_nic()->CopyFrom(*nic);
  m->mutable_channels()->CopyFrom(tap_->GetChannels().Proto());
  auto* qos = m->mutable_qos();
  if (auto q = tap_->QoSIngress()) qos->set_ingress(q->QoSID().String());
  if (auto q = tap_->QoSEgress()) qos->set_egress(q->QoSID().String());
  return m;
}

}  // namespace corvane::objects::interfaces
