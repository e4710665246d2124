// Checks the API's services against the method table that clients are
// written from: a missing or misnamed method, or a wrong request or
// response type, would otherwise only show at run time as UNIMPLEMENTED or
// a decoding failure.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::protobuf {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

// One row of the method table: the full gRPC path, and the fully qualified names of the request
// and response messages as the descriptor pool reports them. The views point at string literals,
// which lets the table be constexpr.
struct MethodRow {
  std::string_view path;  // "/service.<Service>/<Method>"
  // The package comes first, as in "dhcp_lease.CreateStaticLeaseRequest", or
  // "google.protobuf.Empty" for a method that takes or gives nothing.
  std::string_view request;
  std::string_view response;
};

// Every method of the API in declaration order, service by service.
constexpr MethodRow kMethods[] = {
    // service.Nat
    {"/service.Nat/FloatingCreate", "floating.CreateRequest", "floating.CreateResponse"},
    {"/service.Nat/FloatingDelete", "floating.DeleteRequest", "floating.DeleteResponse"},
    {"/service.Nat/MasqueradeCreate", "masquerade.CreateRequest", "masquerade.CreateResponse"},
    {"/service.Nat/MasqueradeDelete", "masquerade.DeleteRequest", "masquerade.DeleteResponse"},
    {"/service.Nat/LoadBalanceCreate", "loadbalance.CreateRequest", "loadbalance.CreateResponse"},
    {"/service.Nat/LoadBalanceDelete", "loadbalance.DeleteRequest", "loadbalance.DeleteResponse"},
    {"/service.Nat/LoadBalanceUpdate", "loadbalance.UpdateRequest", "loadbalance.UpdateResponse"},
    // service.Networks
    {"/service.Networks/MgmtCreate", "mgmt.CreateRequest", "mgmt.CreateResponse"},
    {"/service.Networks/MgmtGet", "mgmt.GetRequest", "network.GetResponse"},
    {"/service.Networks/MgmtDelete", "mgmt.DeleteRequest", "google.protobuf.Empty"},
    {"/service.Networks/MgmtUpdate", "mgmt.UpdateRequest", "mgmt.UpdateResponse"},
    {"/service.Networks/StorageCreate", "storage.CreateRequest", "storage.CreateResponse"},
    {"/service.Networks/StorageGet", "storage.GetRequest", "network.GetResponse"},
    {"/service.Networks/StorageDelete", "storage.DeleteRequest", "storage.DeleteResponse"},
    {"/service.Networks/DatalinkCreate", "datalinkNetwork.CreateRequest", "datalinkNetwork.CreateResponse"},
    {"/service.Networks/DatalinkGet", "datalinkNetwork.GetRequest", "network.GetResponse"},
    {"/service.Networks/DatalinkDelete", "datalinkNetwork.DeleteRequest", "datalinkNetwork.DeleteResponse"},
    {"/service.Networks/DatalinkUpdate", "datalinkNetwork.UpdateRequest", "datalinkNetwork.UpdateResponse"},
    {"/service.Networks/ExternalCreate", "external.CreateRequest", "external.CreateResponse"},
    {"/service.Networks/ExternalDelete", "external.DeleteRequest", "external.DeleteResponse"},
    {"/service.Networks/ExternalGet", "external.GetRequest", "network.GetResponse"},
    {"/service.Networks/ExternalChangeUplink", "external.ChangeUplink", "google.protobuf.Empty"},
    {"/service.Networks/L2Create", "l2.CreateRequest", "l2.CreateResponse"},
    {"/service.Networks/L2Delete", "l2.DeleteRequest", "l2.DeleteResponse"},
    {"/service.Networks/L2Get", "l2.GetRequest", "network.GetResponse"},
    {"/service.Networks/L2CCreate", "l2c.CreateRequest", "l2c.CreateResponse"},
    {"/service.Networks/L2CDelete", "l2c.DeleteRequest", "l2c.DeleteResponse"},
    {"/service.Networks/L2CGet", "l2c.GetRequest", "network.GetResponse"},
    {"/service.Networks/L3Create", "l3.CreateRequest", "l3.CreateResponse"},
    {"/service.Networks/L3Delete", "l3.DeleteRequest", "l3.DeleteResponse"},
    {"/service.Networks/L3Get", "l3.GetRequest", "network.GetResponse"},
    {"/service.Networks/L3UpdateBGP", "l3.UpdateBGPRequest", "l3.UpdateBGPResponse"},
    {"/service.Networks/L3UpdateDhcpRelay", "l3.UpdateDhcpRelayRequest", "l3.UpdateDhcpRelayResponse"},
    {"/service.Networks/BlackholeCreate", "blackhole.CreateRequest", "blackhole.CreateResponse"},
    {"/service.Networks/BlackholeDelete", "blackhole.DeleteRequest", "blackhole.DeleteResponse"},
    {"/service.Networks/BlackholeGet", "blackhole.GetRequest", "network.GetResponse"},
    {"/service.Networks/GetNetworks", "network.GetRequest", "network.GetResponse"},
    {"/service.Networks/AddRemoveVTEPs", "network.AddRemoveVTEPs", "google.protobuf.Empty"},
    {"/service.Networks/AddRemoveVLANs", "network.AddRemoveVLANs", "google.protobuf.Empty"},
    {"/service.Networks/UpdateVNI", "network.UpdateVNI", "google.protobuf.Empty"},
    {"/service.Networks/UpdateMTU", "network.UpdateMTU", "google.protobuf.Empty"},
    {"/service.Networks/GetFDB", "network.GetFDBRequest", "network.GetFDBResponse"},
    {"/service.Networks/FlushFDB", "network.FlushFDBRequest", "network.FlushFDBResponse"},
    // service.Router
    {"/service.Router/RouterCreate", "router.CreateRequest", "router.CreateResponse"},
    {"/service.Router/RouterGet", "router.GetRequest", "router.GetResponse"},
    {"/service.Router/RouterDelete", "router.DeleteRequest", "router.DeleteResponse"},
    // service.Bgp
    {"/service.Bgp/BgpCreate", "bgp.CreateRequest", "bgp.CreateResponse"},
    {"/service.Bgp/BgpGet", "bgp.GetRequest", "bgp.GetResponse"},
    {"/service.Bgp/BgpDelete", "bgp.DeleteRequest", "bgp.DeleteResponse"},
    {"/service.Bgp/BgpSet", "bgp.SetRequest", "bgp.SetResponse"},
    {"/service.Bgp/BgpRouteGet", "route.GetRequest", "route.GetResponse"},
    // service.Static
    {"/service.Static/StaticCreate", "static.CreateRequest", "static.CreateResponse"},
    {"/service.Static/StaticDelete", "static.DeleteRequest", "static.DeleteResponse"},
    {"/service.Static/StaticRouteGet", "route.GetRequest", "route.GetResponse"},
    // service.Interfaces
    {"/service.Interfaces/BondGet", "bond.GetRequest", "bond.GetResponse"},
    {"/service.Interfaces/BondAddInterface", "bond.AddInterfaceRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/BondDeleteInterface", "bond.DeleteInterfaceRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/BondUpdateConfig", "bond.UpdateConfigRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/DeviceGet", "device.GetRequest", "device.GetResponse"},
    {"/service.Interfaces/DeviceAddIPAddress", "device.AddIPAddressRequest", "device.AddIPAddressResponse"},
    {"/service.Interfaces/DeviceDeleteIPAddress", "device.DeleteIPAddressRequest", "device.DeleteIPAddressResponse"},
    {"/service.Interfaces/DeviceAddVlan", "device.AddVlanRequest", "device.AddVlanResponse"},
    {"/service.Interfaces/DeviceDeleteVlan", "device.DeleteVlanRequest", "device.DeleteVlanResponse"},
    {"/service.Interfaces/DeviceEnable", "device.StateRequest", "device.StateResponse"},
    {"/service.Interfaces/DeviceDisable", "device.StateRequest", "device.StateResponse"},
    {"/service.Interfaces/DeviceListVlan", "device.GetVlanRequest", "device.GetVlanResponse"},
    {"/service.Interfaces/DeviceSetMTU", "device.SetMTURequest", "google.protobuf.Empty"},
    {"/service.Interfaces/DeviceSetPromiscMode", "device.SetPromiscRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtCreate", "libvirt.CreateRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtGet", "libvirt.GetRequest", "libvirt.GetResponse"},
    {"/service.Interfaces/LibvirtAttach", "libvirt.AttachRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtUpdate", "libvirt.UpdateRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtDetach", "libvirt.DetachRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtDelete", "libvirt.DeleteRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtEnable", "libvirt.EnableRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/LibvirtDisable", "libvirt.DisableRequest", "google.protobuf.Empty"},
    {"/service.Interfaces/StorageInterfaceGet", "iface_storage.GetRequest", "iface_storage.GetResponse"},
    {"/service.Interfaces/StorageInterfaceCreate", "iface_storage.CreateRequest", "iface_storage.CreateResponse"},
    {"/service.Interfaces/StorageInterfaceDelete", "iface_storage.DeleteRequest", "iface_storage.DeleteResponse"},
    // service.SRIOV
    {"/service.SRIOV/EnableSRIOV", "sriov.EnableRequest", "sriov.EnableResponse"},
    {"/service.SRIOV/DisableSRIOV", "sriov.DisableRequest", "sriov.DisableResponse"},
    // service.Tools
    {"/service.Tools/Trace", "tools.TraceRequest", "tools.TraceResponse"},
    {"/service.Tools/Connections", "tools.ConnectionsRequest", "tools.ConnectionsResponse"},
    // service.Mirror
    {"/service.Mirror/CreateSpan", "span.CreateRequest", "google.protobuf.Empty"},
    {"/service.Mirror/GetSpan", "span.GetRequest", "span.GetResponse"},
    {"/service.Mirror/ListSpan", "google.protobuf.Empty", "span.ListResponse"},
    {"/service.Mirror/AddSourceSpan", "span.AddSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteSourceSpan", "span.DeleteSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteSpan", "span.DeleteRequest", "google.protobuf.Empty"},
    {"/service.Mirror/CreateRspan", "rspan.CreateRequest", "google.protobuf.Empty"},
    {"/service.Mirror/GetRspan", "rspan.GetRequest", "rspan.GetResponse"},
    {"/service.Mirror/ListRspan", "google.protobuf.Empty", "rspan.ListResponse"},
    {"/service.Mirror/AddSourceRspan", "rspan.AddSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteSourceRspan", "rspan.DeleteSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteRspan", "rspan.DeleteRequest", "google.protobuf.Empty"},
    {"/service.Mirror/CreateErspan", "erspan.CreateRequest", "google.protobuf.Empty"},
    {"/service.Mirror/GetErspan", "erspan.GetRequest", "erspan.GetResponse"},
    {"/service.Mirror/ListErspan", "google.protobuf.Empty", "erspan.ListResponse"},
    {"/service.Mirror/AddSourceErspan", "erspan.AddSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteSourceErspan", "erspan.DeleteSourceRequest", "google.protobuf.Empty"},
    {"/service.Mirror/DeleteErspan", "erspan.DeleteRequest", "google.protobuf.Empty"},
    // service.QoS
    {"/service.QoS/QoSEgressCreate", "qos_egress.CreateRequest", "qos_egress.CreateResponse"},
    {"/service.QoS/QoSEgressDelete", "qos_egress.DeleteRequest", "google.protobuf.Empty"},
    {"/service.QoS/QoSEgressGet", "qos_egress.GetRequest", "qos_egress.GetResponse"},
    {"/service.QoS/QoSIngressCreate", "qos_ingress.CreateRequest", "qos_ingress.CreateResponse"},
    {"/service.QoS/QoSIngressDelete", "qos_ingress.DeleteRequest", "google.protobuf.Empty"},
    {"/service.QoS/QoSIngressGet", "qos_ingress.GetRequest", "qos_ingress.GetResponse"},
    // service.Firewall
    {"/service.Firewall/AddOpenFlowBulk", "openflow.AddBulkRequest", "openflow.AddBulkResponse"},
    {"/service.Firewall/DeleteOpenFlowBulk", "openflow.DeleteBulkRequest", "openflow.DeleteBulkResponse"},
    {"/service.Firewall/GetOpenFlow", "openflow.GetRequest", "openflow.GetResponse"},
    {"/service.Firewall/ApplyOpenFlow", "openflow.ApplyRequest", "openflow.ApplyResponse"},
    {"/service.Firewall/DumpNftables", "nftables.GetRequest", "nftables.GetResponse"},
    {"/service.Firewall/AddNftablesBulk", "nftables.AddBulkRequest", "nftables.AddBulkResponse"},
    {"/service.Firewall/DeleteNftablesBulk", "nftables.DeleteBulkRequest", "nftables.DeleteBulkResponse"},
    {"/service.Firewall/Commit", "service.CommitRequest", "google.protobuf.Empty"},
    {"/service.Firewall/Rollback", "service.RollbackRequest", "google.protobuf.Empty"},
    // service.FirewallLoggingService
    {"/service.FirewallLoggingService/CreateCollector", "logging.CreateCollectorRequest", "logging.CreateCollectorResponse"},
    {"/service.FirewallLoggingService/GetCollector", "logging.GetCollectorRequest", "logging.GetCollectorResponse"},
    {"/service.FirewallLoggingService/UpdateCollector", "logging.UpdateCollectorRequest", "logging.UpdateCollectorResponse"},
    {"/service.FirewallLoggingService/DeleteCollector", "logging.DeleteCollectorRequest", "logging.DeleteCollectorResponse"},
    {"/service.FirewallLoggingService/AttachCollector", "logging.AttachCollectorRequest", "logging.AttachCollectorResponse"},
    {"/service.FirewallLoggingService/DetachCollector", "logging.DetachCollectorRequest", "logging.DetachCollectorResponse"},
    // service.Dhcp
    {"/service.Dhcp/DhcpRelayCreate", "dhcp_relay.CreateRequest", "dhcp_relay.CreateResponse"},
    {"/service.Dhcp/DhcpRelayDelete", "dhcp_relay.DeleteRequest", "dhcp_relay.DeleteResponse"},
    {"/service.Dhcp/DhcpRelayGet", "dhcp_relay.GetRequest", "dhcp_relay.GetResponse"},
    {"/service.Dhcp/DhcpServerCreate", "dhcp_server.CreateRequest", "dhcp_server.CreateResponse"},
    {"/service.Dhcp/DhcpServerDelete", "dhcp_server.DeleteRequest", "dhcp_server.DeleteResponse"},
    {"/service.Dhcp/DhcpServerGet", "dhcp_server.GetRequest", "dhcp_server.GetResponse"},
    {"/service.Dhcp/DhcpServerSharedNetworkCreate", "dhcp_server.CreateSharedNetworkRequest", "dhcp_server.CreateSharedNetworkResponse"},
    {"/service.Dhcp/DhcpServerSharedNetworkDelete", "dhcp_server.DeleteSharedNetworkRequest", "dhcp_server.DeleteSharedNetworkResponse"},
    {"/service.Dhcp/DhcpServerStaticLeaseCreate", "dhcp_lease.CreateStaticLeaseRequest", "dhcp_lease.CreateStaticLeaseResponse"},
    {"/service.Dhcp/DhcpServerStaticLeaseDelete", "dhcp_lease.DeleteStaticLeaseRequest", "dhcp_lease.DeleteStaticLeaseResponse"},
    {"/service.Dhcp/DhcpServerLeaseGet", "dhcp_lease.GetRequest", "dhcp_lease.GetResponse"},
    // service.Engine
    {"/service.Engine/Stop", "engine.StopRequest", "engine.StopResponse"},
    {"/service.Engine/Reconfig", "engine.ReconfigRequest", "engine.ReconfigResponse"},
    {"/service.Engine/RecoveryRestore", "engine.RecoveryRestoreRequest", "engine.RecoveryRestoreResponse"},
    {"/service.Engine/Flush", "engine.FlushRequest", "engine.FlushResponse"},
    // service.Dumper
    {"/service.Dumper/CreateDumper", "dumper.CreateRequest", "dumper.CreateResponse"},
    {"/service.Dumper/DeleteDumper", "dumper.DeleteRequest", "dumper.DeleteResponse"},
    {"/service.Dumper/GetDumper", "dumper.GetRequest", "dumper.GetResponse"},
    {"/service.Dumper/Merge", "dumper.MergeRequest", "dumper.MergeResponse"},
    {"/service.Dumper/GetMerge", "dumper.GetMergeRequest", "dumper.GetMergeResponse"},
    // service.HostsManagerService
    {"/service.HostsManagerService/GetEntry", "resolver.GetEntryRequest", "resolver.GetEntryResponse"},
    {"/service.HostsManagerService/ListEntries", "resolver.ListEntriesRequest", "resolver.ListEntriesResponse"},
    {"/service.HostsManagerService/AddEntry", "resolver.AddEntryRequest", "google.protobuf.Empty"},
    {"/service.HostsManagerService/RemoveEntry", "resolver.RemoveEntryRequest", "google.protobuf.Empty"},
    {"/service.HostsManagerService/UpdateEntry", "resolver.UpdateRequest", "google.protobuf.Empty"},
    {"/service.HostsManagerService/AddAliases", "resolver.AliasesRequest", "google.protobuf.Empty"},
    {"/service.HostsManagerService/RemoveAliases", "resolver.AliasesRequest", "google.protobuf.Empty"},
    // service.DNSService
    {"/service.DNSService/GetConfig", "google.protobuf.Empty", "resolver.GetConfigResponse"},
    {"/service.DNSService/SetConfig", "resolver.SetConfigRequest", "google.protobuf.Empty"},
    {"/service.DNSService/FlushConfig", "google.protobuf.Empty", "google.protobuf.Empty"},
};

// The schema file that declares each service; reflection reports these.
const std::map<std::string, std::string> kServiceFiles = {
    {"service.Nat", "nat/service.proto"},
    {"service.Networks", "networks/service.proto"},
    {"service.Router", "router/service.proto"},
    {"service.Bgp", "router/service.proto"},
    {"service.Static", "router/service.proto"},
    {"service.Interfaces", "interfaces/service.proto"},
    {"service.SRIOV", "sriov/service.proto"},
    {"service.Tools", "tools/service.proto"},
    {"service.Mirror", "mirror/service.proto"},
    {"service.QoS", "qos/service.proto"},
    {"service.Firewall", "firewall/service.proto"},
    {"service.FirewallLoggingService", "firewall/service.proto"},
    {"service.Dhcp", "dhcp/service.proto"},
    {"service.Engine", "engine/service.proto"},
    {"service.Dumper", "dumper/service.proto"},
    {"service.HostsManagerService", "resolver/service.proto"},
    {"service.DNSService", "resolver/service.proto"},
};

// The service and method names of one path, held as owned strings so they can key maps and go to
// the pool's lookups.
struct SplitPath {
  std::string service;
  std::string method;
};

// Expects "/<service>/<method>", with the service name fully qualified.
SplitPath Split(std::string_view path) {
  // The search starts at 1 to skip the leading slash. For "/service.Dhcp/DhcpRelayGet", the second
  // slash is at 13, so the service is substr(1, 12) = "service.Dhcp" and the method is everything
  // after it, "DhcpRelayGet".
  auto slash = path.find('/', 1);
  return {std::string(path.substr(1, slash - 1)), std::string(path.substr(slash + 1))};
}

// Method names of each service in table order.
std::map<std::string, std::vector<std::string>> TableByService() {
  // std::map orders the services by name, while each vector keeps the table's order of methods.
  // Only the order within each service is compared with the schema.
  std::map<std::string, std::vector<std::string>> by_service;
  for (const auto& row : kMethods) {
    auto [service, method] = Split(row.path);
    // operator[] creates a service's list on its first row. A method listed twice appears twice
    // here and makes the order test fail.
    by_service[service].push_back(method);
  }
  return by_service;
}

// For each row: the service and method must exist in the generated pool, the path rebuilt from
// their names must equal the row, both message types must match, and the method must be unary.
TEST(ApiDescriptorTest, EveryMethodHasItsPathTypesAndIsUnary) {
  // The generated pool holds the descriptors of the generated code linked into this test, so a
  // service whose code is not linked is reported as missing.
  const auto* pool = DescriptorPool::generated_pool();
  for (const auto& row : kMethods) {
    // Adds the row's path to every failure in this iteration, so the report names the method at
    // fault.
    SCOPED_TRACE(std::string(row.path));
    auto [service_name, method_name] = Split(row.path);
    const ServiceDescriptor* service = pool->FindServiceByName(service_name);
    // ASSERT returns from the whole test at the first missing service or method, because the
    // checks below would dereference null.
    ASSERT_NE(service, nullptr) << "service missing";
    const MethodDescriptor* method = service->FindMethodByName(method_name);
    ASSERT_NE(method, nullptr) << "method missing";
    // The path a gRPC client calls is built from these two names.
    EXPECT_EQ("/" + service->full_name() + "/" + method->name(), row.path);
    // full_name includes the package, so a message of the same name in another package fails. For
    // example, Bgp and Static use route.GetRequest, not bgp.GetRequest or static.GetRequest.
    EXPECT_EQ(method->input_type()->full_name(), row.request);
    EXPECT_EQ(method->output_type()->full_name(), row.response);
    // A streaming method has a different stub signature and would not fit the method pointer that
    // Call takes.
    EXPECT_FALSE(method->client_streaming());
    EXPECT_FALSE(method->server_streaming());
  }
}

// Checks completeness in the other direction: each service declares exactly the table's methods,
// in the same order, with none added.
TEST(ApiDescriptorTest, ServicesHoldExactlyTheTableMethodsInOrder) {
  const auto* pool = DescriptorPool::generated_pool();
  auto by_service = TableByService();
  // The counts pin the table to 17 distinct services and 152 rows. A row or service added without
  // updating them fails here, before the per-service comparison.
  ASSERT_EQ(by_service.size(), 17u);
  ASSERT_EQ(std::size(kMethods), 152u);
  for (const auto& [service_name, methods] : by_service) {
    SCOPED_TRACE(service_name);
    const ServiceDescriptor* service = pool->FindServiceByName(service_name);
    ASSERT_NE(service, nullptr);
    std::vector<std::string> declared;
    // method(i) follows the schema's declaration order, so a method that is reordered or added
    // makes the vectors differ even when their sets match.
    for (int i = 0; i < service->method_count(); ++i) {
      declared.push_back(service->method(i)->name());
    }
    // Vector equality compares both length and order, and the failure prints both lists.
    EXPECT_EQ(declared, methods);
  }
}

// Checks the file map in both directions. Every mapped service must be in the table, both must
// hold the same services, and each file must declare only services mapped to that same file.
TEST(ApiDescriptorTest, ServiceFilesDeclareOnlyTableServices) {
  const auto* pool = DescriptorPool::generated_pool();
  auto by_service = TableByService();
  // A set, because several services share one file; Router, Bgp and Static all map to
  // router/service.proto, which is then checked once.
  std::set<std::string> files;
  for (const auto& [service, file] : kServiceFiles) {
    // count gives 0 or 1, so a mapped service missing from the table stops the test and names that
    // service.
    ASSERT_TRUE(by_service.count(service)) << service;
    files.insert(file);
  }
  // Every map key has been found in the table, and keys are unique in both, so equal sizes mean
  // the two hold exactly the same services.
  ASSERT_EQ(kServiceFiles.size(), by_service.size());
  for (const auto& file_name : files) {
    SCOPED_TRACE(file_name);
    // Files are looked up by the name they were compiled under, so a file built under another path
    // is not found.
    const FileDescriptor* file = pool->FindFileByName(file_name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "service");
    // Proto3 leaves unset scalar fields off the wire, which the zero-size checks on the DHCP
    // builders depend on.
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    for (int i = 0; i < file->service_count(); ++i) {
      const std::string& name = file->service(i)->full_name();
      // A service declared in a file but left out of the map stops the test here.
      ASSERT_TRUE(kServiceFiles.count(name)) << "service not in the table: " << name;
      // at() comes after the count check above, so the key is present.
      EXPECT_EQ(kServiceFiles.at(name), file_name) << name;
    }
  }
}

// Reflection names schema files by their path under the import root, and
// every file's imports resolve under the same names.
TEST(ApiDescriptorTest, SchemaFilesAreKnownByTheirImportPaths) {
  const auto* pool = DescriptorPool::generated_pool();
  // Pairs each file with the package it must declare. Files in different directories may share a
  // package: both common.proto files declare "common", and both mirror.proto files declare
  // "mirror".
  const std::map<std::string, std::string> packages = {
      {"networks/common.proto", "common"},      {"interfaces/common.proto", "common"},
      {"networks/datalink.proto", "datalinkNetwork"},
      {"networks/network.proto", "network"},     {"interfaces/storage.proto", "iface_storage"},
      {"networks/storage.proto", "storage"},     {"interfaces/mirror.proto", "mirror"},
      {"mirror/mirror.proto", "mirror"},         {"router/static.proto", "static"},
      {"router/route.proto", "route"},           {"ethtool.proto", "ethtool"},
      {"qos/egress.proto", "qos_egress"},        {"dhcp/lease.proto", "dhcp_lease"},
      {"firewall/logging.proto", "logging"},     {"grpc/health/v1/health.proto", "grpc.health.v1"},
  };
  // The loop goes in file-name order; ASSERT stops the test at the first file not found, so later
  // files go unchecked in that run.
  for (const auto& [name, package] : packages) {
    const FileDescriptor* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->package(), package) << name;
  }
  // libvirt's imports must use the same import-root names, in the schema's order. dependency(i)
  // gives the imported file, whose name is the path it was imported by.
  const FileDescriptor* libvirt = pool->FindFileByName("interfaces/libvirt.proto");
  ASSERT_NE(libvirt, nullptr);
  std::vector<std::string> imports;
  for (int i = 0; i < libvirt->dependency_count(); ++i) {
    imports.push_back(libvirt->dependency(i)->name());
  }
  // The parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(imports, (std::vector<std::string>{"interfaces/common.proto",
                                               "interfaces/mirror.proto", "ethtool.proto"}));
}

// The C++ names were mended for the build; the schema names must not move.
TEST(ApiDescriptorTest, MendedNamesKeepTheirSchemaNames) {
  const auto* pool = DescriptorPool::generated_pool();
  // Message types are found by their full schema name, package first.
  const auto* filter = pool->FindMessageTypeByName("route.DirectionFilter");
  ASSERT_NE(filter, nullptr);
  // The enum is nested in the message, so its full name carries the message's name in front.
  ASSERT_EQ(filter->enum_type_count(), 1);
  EXPECT_EQ(filter->enum_type(0)->full_name(), "route.DirectionFilter.direction");
  // The field keeps its capitalised schema name, and json_name must keep the same spelling,
  // because JSON clients use that name.
  ASSERT_NE(filter->FindFieldByName("Direction"), nullptr);
  EXPECT_EQ(filter->FindFieldByName("Direction")->json_name(), "Direction");
  // Descriptors are unique within a pool, so comparing pointers checks that the field's type is
  // this nested enum and not another enum of the same name.
  EXPECT_EQ(filter->FindFieldByName("Direction")->enum_type(), filter->enum_type(0));
  for (const char* name : {"static.Route", "static.CreateRequest", "static.CreateResponse",
                           "static.DeleteRequest", "static.DeleteResponse"}) {
    // Each of these must exist under the "static" package, named as in the schema.
    EXPECT_NE(pool->FindMessageTypeByName(name), nullptr) << name;
  }
}

TEST(ApiDescriptorTest, HealthServiceIsTheStandardOne) {
  const auto* pool = DescriptorPool::generated_pool();
  // The health client depends on the standard service: Check must take and give the standard
  // messages, and Watch must exist.
  const ServiceDescriptor* health = pool->FindServiceByName("grpc.health.v1.Health");
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->file()->name(), "grpc/health/v1/health.proto");
  const MethodDescriptor* check = health->FindMethodByName("Check");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->input_type()->full_name(), "grpc.health.v1.HealthCheckRequest");
  EXPECT_EQ(check->output_type()->full_name(), "grpc.health.v1.HealthCheckResponse");
  const MethodDescriptor* watch = health->FindMethodByName("Watch");
  ASSERT_NE(watch, nullptr);
  // Watch is server-streaming, so it cannot go through Call. Health is not in kMethods, so its
  // shape is checked only here.
  EXPECT_TRUE(watch->server_streaming());
}

}  // namespace
}  // namespace corvane::protobuf
