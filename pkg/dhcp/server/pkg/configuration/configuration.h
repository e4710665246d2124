// The DHCP server's configuration file (server.yaml): the serving
// interface, default lease times and the shared networks behind the relay
// agent, each keyed by the UUID that the relay puts into option 82.
//
// The DHCP server use cases read it, add and remove shared networks and
// replace their static leases; the lease database (pkg/dhcp/server/internal/
// dhcp) is built from a configuration read here and implements the
// lease-table interfaces declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"
#include "pkg/strconv/quote.h"

namespace corvane::dhcp::server::configuration {

inline constexpr const char* kConfigPath = "/etc/corvane/dhcp/server.yaml";

// "no reconfig required"
const errors::Error& ErrNoReconfigRequired();

struct Subnet {
  net::IP Network;  // key `network`
  net::IP Mask;     // key `mask`, an IPv4 netmask in dotted form
  friend bool operator==(const Subnet&, const Subnet&) = default;
};

struct Pool {
  net::IP From;  // key `from`
  net::IP To;    // key `to`
  friend bool operator==(const Pool&, const Pool&) = default;
};

struct ClasslessStaticRoute {
  Subnet Destination;  // key `prefix`
  net::IP Router;      // key `router`
  friend bool operator==(const ClasslessStaticRoute&, const ClasslessStaticRoute&) = default;
};

// The DHCP options; a field with its empty value is not set (and not
// written). The keys and kinds are listed once, in ForEachField.
struct Option {
  std::vector<net::IP> OptionRouters;
  std::vector<net::IP> OptionDNS;
  std::vector<net::IP> OptionNTP;
  std::vector<net::IP> OptionTimeServers;
  std::vector<net::IP> OptionNameServers;
  std::vector<net::IP> OptionNetBIOSOverTCPIPNameServer;
  std::vector<std::pair<net::IP, net::IP>> OptionStaticRoutingTable;  // destination, router
  std::vector<ClasslessStaticRoute> OptionClasslessStaticRoutes;
  std::string OptionHostname;
  std::string OptionDomainName;
  std::string OptionTFTPServerName;
  std::string OptionBootFileName;
  std::vector<std::string> OptionDNSDomainSearchList;
  uint8_t OptionDefaultIPTTL = 0;
  uint8_t OptionDefaultTCPTTL = 0;
  uint16_t OptionInterfaceMTU = 0;
  bool OptionTCPKeepaliveGarbabe = false;
  uint32_t OptionPathMTUAgingTimeout = 0;
  uint32_t OptionARPCacheTimeout = 0;
  uint32_t OptionTCPKeepaliveInterval = 0;
  std::vector<uint16_t> OptionPathMTUPlateauTable;

  // Fills every empty field from `other`; nothing when there is none.
  void Set(const Option* other);
  friend bool operator==(const Option&, const Option&) = default;
};

// The option keys, once: calls f(key, member pointer) for each field, in
// declaration order.
template <typename F>
void ForEachOptionField(F&& f) {
  f("option-routers", &Option::OptionRouters);
  f("option-dns", &Option::OptionDNS);
  f("option-ntp", &Option::OptionNTP);
  f("option-time-servers", &Option::OptionTimeServers);
  f("option-name-servers", &Option::OptionNameServers);
  f("option-netbios-tcp-ip-nameservers", &Option::OptionNetBIOSOverTCPIPNameServer);
  f("option-static-routing-table", &Option::OptionStaticRoutingTable);
  f("option-classless-static-routes", &Option::OptionClasslessStaticRoutes);
  f("option-hostname", &Option::OptionHostname);
  f("option-domain-name", &Option::OptionDomainName);
  f("option-tftp-server-name", &Option::OptionTFTPServerName);
  f("option-boot-file-name", &Option::OptionBootFileName);
  f("option-dns-domain-search-list", &Option::OptionDNSDomainSearchList);
  f("option-default-ip-ttl", &Option::OptionDefaultIPTTL);
  f("option-default-tcp-ttl", &Option::OptionDefaultTCPTTL);
  f("option-interface-mtu", &Option::OptionInterfaceMTU);
  f("option-tcp-keepalive-garbage", &Option::OptionTCPKeepaliveGarbabe);
  f("option-path-mtu-aging-timeout", &Option::OptionPathMTUAgingTimeout);
  f("option-arp-cache-timeout", &Option::OptionARPCacheTimeout);
  f("option-tcp-keepalive-interval", &Option::OptionTCPKeepaliveInterval);
  f("option-path-mtu-plateau-table", &Option::OptionPathMTUPlateauTable);
}

// A static lease of server.yaml.
struct Lease {
  net::IP Address;     // key `address`
  std::string Hwaddr;  // key `hwaddr`, checked when the lease database loads
  Option Options;      // inline option keys
  friend bool operator==(const Lease&, const Lease&) = default;
};

struct SharedNetwork {
  std::string Name;          // key `name`
  uuid::UUID Option82;       // key `option82`
  configuration::Subnet Subnet;  // key `subnet`
  configuration::Pool Pool;      // key `pool`
  Option Options;            // inline option keys
  std::vector<Lease> StaticLeases;  // key `static-leases`
  uint32_t LeaseTime = 0;    // key `lease`, 0 = the document's
  uint32_t RenewTime = 0;    // key `renew`
  uint32_t RebindTime = 0;   // key `rebind`

  // The options of the first static lease at `address`, else the network's.
  Option LookupOptionsByLeaseAddress(const net::IP& address) const;
  friend bool operator==(const SharedNetwork&, const SharedNetwork&) = default;
};

// One lease as the lease listing reads it.
class LeaseTableItem {
 public:
  virtual ~LeaseTableItem() = default;
  virtual net::IP GetAddress() const = 0;
  virtual int64_t GetExpires() const = 0;
  virtual std::string GetHostname() const = 0;
  virtual net::HardwareAddr GetHwaddr() const = 0;
  virtual uuid::UUID GetOption82() const = 0;
  virtual bool IsStatic() const = 0;
};

class LeaseTable {
 public:
  virtual ~LeaseTable() = default;
  // Calls `yield` with each lease until it returns false.
  virtual void Iterator(const std::function<bool(const LeaseTableItem&)>& yield) const = 0;
};

class LeaseDatabase {
 public:
  virtual ~LeaseDatabase() = default;
  virtual std::unique_ptr<LeaseTable> SharedNetworkLeaseTable(const uuid::UUID& option82) = 0;
};

struct Configuration {
  std::string Interface;   // key `interface`
  uint32_t LeaseTime = 0;  // key `lease`
  uint32_t RenewTime = 0;  // key `renew`
  uint32_t RebindTime = 0; // key `rebind`
  std::vector<configuration::SharedNetwork> SharedNetwork;  // key `shared-network`, omitted when empty

  // Sets the address from the serving interface's first address.
  void ResolveInterfaceAddress();
  const net::IP& Address() const { return address; }
  void SetAddress(const net::IP& ip) { address = ip; }

  // The process-wide lease-table mutex, with its log records.
  void Lock(const std::string& owner) const;
  void Unlock(const std::string& owner) const;
  // From the index of the latest read; throws "shared network with DHCP
  // Option 82 does not exists".
  std::shared_ptr<const configuration::SharedNetwork> LookupSharedNetwork(const uuid::UUID& option82) const;

  friend bool operator==(const Configuration&, const Configuration&) = default;

 private:
  net::IP address;  // never written to the file
};

// Reads, resolves and checks the file. Throws errors::Error.
Configuration GetConfiguration(const std::string& path = kConfigPath);
// Appends the network (new option82) or replaces the static leases of the
// one with that option82; with none removes it (ErrNoReconfigRequired when
// absent). The result must pass the read's checks, else nothing is written.
// The file is replaced whole.
void ChangeConfiguration(const std::optional<SharedNetwork>& sharedNetwork, const uuid::UUID& option82,
                         const std::string& path = kConfigPath);

// The subnet's network (normalising `subnet` in place).
net::IPNet CheckSubnet(Subnet& subnet);
// Most addresses a pool may hold (a /16's worth): the lease tables hold an
// entry for each, built again at every load.
inline constexpr uint64_t kMaxPoolAddresses = 65536;
void CheckPool(Subnet subnet, const Pool& pool);
void CheckRouter(Subnet subnet, const net::IP& address);

// The document as text, and back (no checks, no resolution).
std::string MarshalConfiguration(const Configuration& c);
Configuration ParseConfiguration(const std::string& text, const std::string& path);

// Go-style %q of a path.
using ::corvane::strconv::Quote;

}  // namespace corvane::dhcp::server::configuration
