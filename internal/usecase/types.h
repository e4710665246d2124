// Every use-case type name of the system, in one place.
//
// The handlers, the journal and the runner refer to a use case only through
// these Type values (types::CreateNetworkL2() and so on), never by looking a
// name up. Each area registers constructors for its own names at start-up
// (Register); the names that no area registers answer every Run with the
// unknown-use-case error.
#pragma once

#include <vector>

#include "internal/objects/type.h"

// X(function name, type name), grouped by the area that registers them.
#define CORVANE_USECASE_TYPES(X) \
  /* internal/usecase */ \
  X(Invalid, "invalid") \
  /* internal/usecase/updating */ \
  X(UpdateEngine, "update-engine") \
  /* internal/usecase/recovery */ \
  X(Flush, "flush") \
  X(RecoveryRestore, "recovery-restore") \
  /* internal/usecase/networks */ \
  X(CreateNetworkExternal, "create-network-external") \
  X(CreateNetworkMgmt, "create-network-mgmt") \
  X(CreateNetworkStorage, "create-network-storage") \
  X(CreateNetworkDatalink, "create-network-datalink") \
  X(CreateNetworkL2, "create-network-l2") \
  X(CreateNetworkL2c, "create-network-l2c") \
  X(CreateNetworkL3, "create-network-l3") \
  X(CreateNetworkBlackhole, "create-network-blackhole") \
  X(DeleteNetworkExternal, "delete-network-external") \
  X(DeleteNetworkMgmt, "delete-network-mgmt") \
  X(DeleteNetworkStorage, "delete-network-storage") \
  X(DeleteNetworkDatalink, "delete-network-datalink") \
  X(DeleteNetworkL2, "delete-network-l2") \
  X(DeleteNetworkL2c, "delete-network-l2c") \
  X(DeleteNetworkL3, "delete-network-l3") \
  X(DeleteNetworkBlackhole, "delete-network-blackhole") \
  X(GetNetworks, "get-networks") \
  X(GetExternalNetwork, "get-external-network") \
  X(GetMgmtNetwork, "get-mgmt-network") \
  X(GetMgmtStorage, "get-mgmt-storage") \
  X(GetNetworkDatalink, "get-network-datalink") \
  X(GetNetworkL2, "get-network-l2") \
  X(GetNetworkL2c, "get-network-l2c") \
  X(GetNetworkL3, "get-network-l3") \
  X(GetNetworkBlackhole, "get-network-blackhole") \
  X(ChangeUplinkNetworkExternal, "change-uplink-network-external") \
  X(AddRemoveVlansNetwork, "add-remove-vlans-network") \
  X(AddRemoveVtepsNetwork, "add-remove-vteps-network") \
  X(UpdateVniNetwork, "update-vni-network") \
  X(UpdateMtuNetwork, "update-mtu-network") \
  X(UpdateNetworkMgmt, "update-network-mgmt") \
  X(UpdateNetworkDatalink, "update-network-datalink") \
  X(UpdateBgpNetworkL3, "update-bgp-network-l3") \
  X(UpdateDhcpRelayNetworkL3, "update-dhcp-relay-network-l3") \
  X(GetFdb, "get-fdb") \
  X(FlushFdb, "flush-fdb") \
  /* internal/usecase/resolver */ \
  X(ResolverHostsAdd, "resolver-hosts-add") \
  X(ResolverHostsList, "resolver-hosts-list") \
  X(ResolverHostsGet, "resolver-hosts-get") \
  X(ResolverHostsDelete, "resolver-hosts-delete") \
  X(ResolverHostsUpdate, "resolver-hosts-update") \
  X(ResolverHostsAddAliases, "resolver-hosts-add-aliases") \
  X(ResolverHostsRemoveAliases, "resolver-hosts-remove-aliases") \
  X(ResolverDnsServiceSetConfig, "resolver-dns-service-set-config") \
  X(ResolverDnsServiceGetConfig, "resolver-dns-service-get-config") \
  X(ResolverDnsServiceFlushConfig, "resolver-dns-service-flush-config") \
  /* internal/usecase/interfaces */ \
  X(GetInterfaceBond, "get-interface-bond") \
  X(AddBondDevice, "add-bond-device") \
  X(DeleteBondDevice, "delete-bond-device") \
  X(UpdateBondConfig, "update-bond-config") \
  X(CreateInterfaceLibvirt, "create-interface-libvirt") \
  X(GetInterfaceLibvirt, "get-interface-libvirt") \
  X(AttachInterfaceLibvirt, "attach-interface-libvirt") \
  X(UpdateInterfaceLibvirt, "update-interface-libvirt") \
  X(DetachInterfaceLibvirt, "detach-interface-libvirt") \
  X(DeleteInterfaceLibvirt, "delete-interface-libvirt") \
  X(EnableInterfaceLibvirt, "enable-interface-libvirt") \
  X(DisableInterfaceLibvirt, "disable-interface-libvirt") \
  X(CreateInterfaceStorage, "create-interface-storage") \
  X(DeleteInterfaceStorage, "delete-interface-storage") \
  X(GetInterfaceStorage, "get-interface-storage") \
  X(GetInterfaceDevice, "get-interface-device") \
  X(DeviceAddIpAddress, "device-add-ip-address") \
  X(DeviceDeleteIpAddress, "device-delete-ip-address") \
  X(DeviceAddVlan, "device-add-vlan") \
  X(DeviceDeleteVlan, "device-delete-vlan") \
  X(DeviceListVlan, "device-list-vlan") \
  X(DeviceEnable, "device-enable") \
  X(DeviceDisable, "device-disable") \
  X(DeviceSetMtu, "device-set-mtu") \
  X(DeviceSetPromiscMode, "device-set-promisc-mode") \
  /* internal/usecase/firewall */ \
  X(AddOpenflowBulk, "add-openflow-bulk") \
  X(DeleteOpenflowBulk, "delete-openflow-bulk") \
  X(GetOpenflow, "get-openflow") \
  X(ApplyOpenflow, "apply-openflow") \
  X(GetNftables, "get-nftables") \
  X(AddNftablesBulk, "add-nftables-bulk") \
  X(DeleteNftablesBulk, "delete-nftables-bulk") \
  X(FirewallCommit, "firewall-commit") \
  X(FirewallRollback, "firewall-rollback") \
  X(FirewallLoggingCollectorCreate, "firewall-logging-collector-create") \
  X(FirewallLoggingCollectorGet, "firewall-logging-collector-get") \
  X(FirewallLoggingCollectorUpdate, "firewall-logging-collector-update") \
  X(FirewallLoggingCollectorDelete, "firewall-logging-collector-delete") \
  X(FirewallLoggingCollectorAttach, "firewall-logging-collector-attach") \
  X(FirewallLoggingCollectorDetach, "firewall-logging-collector-detach") \
  /* internal/usecase/qos */ \
  X(CreateQosEgress, "create-qos-egress") \
  X(DeleteQosEgress, "delete-qos-egress") \
  X(GetQosEgress, "get-qos-egress") \
  X(CreateQosIngress, "create-qos-ingress") \
  X(DeleteQosIngress, "delete-qos-ingress") \
  X(GetQosIngress, "get-qos-ingress") \
  /* internal/usecase/nat */ \
  X(CreateFloatings, "create-floatings") \
  X(DeleteFloatings, "delete-floatings") \
  X(CreateMasquerade, "create-masquerade") \
  X(DeleteMasquerade, "delete-masquerade") \
  X(CreateLoadBalance, "create-load-balance") \
  X(DeleteLoadBalance, "delete-load-balance") \
  X(UpdateLoadBalance, "update-load-balance") \
  /* internal/usecase/sriov */ \
  X(EnableSriov, "enable-sriov") \
  X(DisableSriov, "disable-sriov") \
  /* internal/usecase/router */ \
  X(RouterCreate, "router-create") \
  X(RouterGet, "router-get") \
  X(RouterDelete, "router-delete") \
  X(BgpCreate, "bgp-create") \
  X(BgpGet, "bgp-get") \
  X(BgpDelete, "bgp-delete") \
  X(BgpSet, "bgp-set") \
  X(BgpRouteGet, "bgp-route-get") \
  X(StaticCreate, "static-create") \
  X(StaticDelete, "static-delete") \
  X(StaticRouteGet, "static-route-get") \
  /* internal/usecase/dhcp */ \
  X(DhcpRelayCreate, "dhcp-relay-create") \
  X(DhcpRelayDelete, "dhcp-relay-delete") \
  X(DhcpRelayGet, "dhcp-relay-get") \
  X(DhcpServerCreate, "dhcp-server-create") \
  X(DhcpServerDelete, "dhcp-server-delete") \
  X(DhcpServerGet, "dhcp-server-get") \
  X(DhcpServerSharedNetworkCreate, "dhcp-server-shared-network-create") \
  X(DhcpServerSharedNetworkDelete, "dhcp-server-shared-network-delete") \
  X(DhcpServerStaticLeaseCreate, "dhcp-server-static-lease-create") \
  X(DhcpServerStaticLeaseDelete, "dhcp-server-static-lease-delete") \
  X(DhcpServerLeaseGet, "dhcp-server-lease-get") \
  /* internal/usecase/mirror */ \
  X(CreateMirrorSpan, "create-mirror-span") \
  X(DeleteMirrorSpan, "delete-mirror-span") \
  X(GetMirrorSpan, "get-mirror-span") \
  X(ListMirrorSpan, "list-mirror-span") \
  X(AddSourceMirrorSpan, "add-source-mirror-span") \
  X(DeleteSourceMirrorSpan, "delete-source-mirror-span") \
  X(CreateMirrorRspan, "create-mirror-rspan") \
  X(DeleteMirrorRspan, "delete-mirror-rspan") \
  X(GetMirrorRspan, "get-mirror-rspan") \
  X(ListMirrorRspan, "list-mirror-rspan") \
  X(AddSourceMirrorRspan, "add-source-mirror-rspan") \
  X(DeleteSourceMirrorRspan, "delete-source-mirror-rspan") \
  X(CreateMirrorErspan, "create-mirror-erspan") \
  X(DeleteMirrorErspan, "delete-mirror-erspan") \
  X(GetMirrorErspan, "get-mirror-erspan") \
  X(ListMirrorErspan, "list-mirror-erspan") \
  X(AddSourceMirrorErspan, "add-source-mirror-erspan") \
  X(DeleteSourceMirrorErspan, "delete-source-mirror-erspan") \
  /* internal/usecase/dumper */ \
  X(DumperCreate, "dumper-create") \
  X(DumperDelete, "dumper-delete") \
  X(DumperGet, "dumper-get") \
  X(DumperMerge, "dumper-merge") \
  X(DumperMergeGet, "dumper-merge-get") \
  /* internal/usecase/tools */ \
  X(ToolsTrace, "tools-trace") \
  X(ToolsDumpConntrack, "tools-dump-conntrack") \
  /* declared, registered by no area */ \
  X(InitEngine, "init-engine") \
  X(InitDataplane, "init-dataplane") \
  X(RecoverySave, "recovery-save") \
  X(CreateDatalink, "create-datalink") \
  X(DeleteDatalink, "delete-datalink") \
  X(GetDatalinks, "get-datalinks")

namespace corvane::usecase::types {

// Expands to one declaration per entry of CORVANE_USECASE_TYPES, `const objects::Type& fn();`,
// using the first argument and ignoring the name string. types.cpp feeds the same list through its
// own X macros to make a Table field, the Type built from the name, and the getter that returns
// it. A new entry added to the list therefore gets its declaration, storage and definition
// together, in the same order that All() returns. The helper macro is undefined right after, so it
// does not leak into files that include this header.
#define CORVANE_DECLARE_USECASE_TYPE(fn, name) const objects::Type& fn();
// Each accessor returns a reference into a Table built once on first use and kept for the whole
// process, so references and addresses can be held and compared, as the stage hook table does with
// Type pointers. Marker is made last and outside the X list, so it is not among All().
CORVANE_USECASE_TYPES(CORVANE_DECLARE_USECASE_TYPE)
#undef CORVANE_DECLARE_USECASE_TYPE

// The package marker (empty name, package "usecase").
const objects::Type& Marker();
// All 158 types in declaration order.
const std::vector<const objects::Type*>& All();

}  // namespace corvane::usecase::types
