// Builders of the DHCP request messages that the dhcp commands fill: plain
// records whose Build() makes the message holding exactly their values.
// Empty texts and zero numbers read as unset in the message; nothing is
// checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dhcp/lease.pb.h"
#include "dhcp/relay.pb.h"
#include "dhcp/server.pb.h"

namespace corvane::protobuf::dhcp_relay {

// Aggregate initialisation fills the fields in declaration order, so {id, server} sets
// NetworkMgmtId and then DhcpServer. Build copies each field into the message.
struct CreateRequest_builder {
  std::string NetworkMgmtId;
  std::string DhcpServer;
  ::dhcp_relay::CreateRequest Build() const {
    ::dhcp_relay::CreateRequest m;
    m.set_network_mgmt_id(NetworkMgmtId);
    m.set_dhcp_server(DhcpServer);
    return m;
  }
};

// Build gives a default message with no fields set; the test expects it to serialise to zero
// bytes.
struct GetRequest_builder {
  ::dhcp_relay::GetRequest Build() const { return {}; }
};

struct DeleteRequest_builder {
  ::dhcp_relay::DeleteRequest Build() const { return {}; }
};

}  // namespace corvane::protobuf::dhcp_relay

namespace corvane::protobuf::dhcp_server {

// Zero times are left off the wire. For example, {"eth0", 0, 0, 0} serialises as the interface
// alone.
struct CreateRequest_builder {
  std::string Interface;
  uint32_t LeaseTime = 0;
  uint32_t RenewTime = 0;
  uint32_t RebindTime = 0;
  ::dhcp_server::CreateRequest Build() const {
    ::dhcp_server::CreateRequest m;
    m.set_interface(Interface);
    m.set_lease_time(LeaseTime);
    m.set_renew_time(RenewTime);
    m.set_rebind_time(RebindTime);
    return m;
  }
};

struct GetRequest_builder {
  ::dhcp_server::GetRequest Build() const { return {}; }
};

struct DeleteRequest_builder {
  ::dhcp_server::DeleteRequest Build() const { return {}; }
};

// A Subnet is built on its own and then handed to Option_OptionClasslessStaticRoutes_builder as
// its Prefix.
struct Subnet_builder {
  std::string Network;
  std::string Mask;
  ::dhcp_server::Subnet Build() const {
    ::dhcp_server::Subnet m;
    m.set_network(Network);
    m.set_mask(Mask);
    return m;
  }
};

struct SharedNetwork_Pool_builder {
  std::string From;
  std::string To;
  ::dhcp_server::SharedNetwork::Pool Build() const {
    ::dhcp_server::SharedNetwork::Pool m;
    m.set_from(From);
    m.set_to(To);
    return m;
  }
};

struct StaticLease_builder {
  std::string Address;
  std::string Hwaddr;
  std::optional<::dhcp_server::Option> Option;  // absent: no option message
  ::dhcp_server::StaticLease Build() const {
    ::dhcp_server::StaticLease m;
    m.set_address(Address);
    m.set_hwaddr(Hwaddr);
    // Copies the option into the message and leaves the builder's own copy unchanged, so Build can
    // be called again with the same result.
    if (Option) *m.mutable_option() = *Option;
    return m;
  }
};

struct DeleteSharedNetworkRequest_builder {
  std::string Option82;
  ::dhcp_server::DeleteSharedNetworkRequest Build() const {
    ::dhcp_server::DeleteSharedNetworkRequest m;
    m.set_option82(Option82);
    return m;
  }
};

struct Option_OptionStaticRoutingTable_builder {
  std::string Ip;
  std::string Nexthop;
  ::dhcp_server::Option::OptionStaticRoutingTable Build() const {
    ::dhcp_server::Option::OptionStaticRoutingTable m;
    m.set_ip(Ip);
    m.set_nexthop(Nexthop);
    return m;
  }
};

struct Option_OptionClasslessStaticRoutes_builder {
  std::optional<::dhcp_server::Subnet> Prefix;
  std::string Router;
  ::dhcp_server::Option::OptionClasslessStaticRoutes Build() const {
    ::dhcp_server::Option::OptionClasslessStaticRoutes m;
    // An absent Prefix leaves prefix unset. A present but default Subnet still marks prefix as
    // set.
    if (Prefix) *m.mutable_prefix() = *Prefix;
    m.set_router(Router);
    return m;
  }
};

}  // namespace corvane::protobuf::dhcp_server

namespace corvane::protobuf::dhcp_lease {

// Each static lease is copied in vector order; an empty vector sends no leases.
struct CreateStaticLeaseRequest_builder {
  std::string NetworkUuid;
  std::vector<::dhcp_server::StaticLease> Lease;
  ::dhcp_lease::CreateStaticLeaseRequest Build() const {
    ::dhcp_lease::CreateStaticLeaseRequest m;
    m.set_network_uuid(NetworkUuid);
    for (const auto& l : Lease) *m.add_lease() = l;
    return m;
  }
};

// Records are copied in order, so record(0) is the first one given. Each record may hold an
// address, a hardware address or neither.
struct DeleteStaticLeaseRequest_builder {
  std::string NetworkUuid;
  std::vector<::dhcp_lease::DeleteStaticLeaseRequest::lease> Record;
  ::dhcp_lease::DeleteStaticLeaseRequest Build() const {
    ::dhcp_lease::DeleteStaticLeaseRequest m;
    m.set_network_uuid(NetworkUuid);
    for (const auto& r : Record) *m.add_record() = r;
    return m;
  }
};

// One lease named by address or hardware address; given both, the hardware
// address is the one kept (the second assignment of the one-of wins).
struct DeleteStaticLeaseRequestLease_builder {
  // These are optionals rather than plain strings, so an empty string can still be set as the
  // one-of's value, while nullopt leaves it unset.
  std::optional<std::string> Address;
  std::optional<std::string> Hwaddr;
  ::dhcp_lease::DeleteStaticLeaseRequest::lease Build() const {
    ::dhcp_lease::DeleteStaticLeaseRequest::lease m;
    if (Address) m.set_address(*Address);
    if (Hwaddr) m.set_hwaddr(*Hwaddr);
    return m;
  }
};

}  // namespace corvane::protobuf::dhcp_lease
