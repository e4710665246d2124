// The few netlink requests the interface kinds make on the kernel's links
// and addresses, in the network namespace of the calling thread. Every call
// opens its own socket, so nothing is shared between threads. A name that
// no kernel link can have (empty or past 15 bytes) is refused before any
// request: the kernel would cut it and might act on another link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/net/ip.h"

namespace corvane::objects::interfaces::netlink {

// "Link not found": the link named or numbered does not exist.
const errors::Error& ErrLinkNotFound();

struct Link {
  int index = 0;
  std::string name;
  std::string kind;  // "veth", "tun", "openvswitch", ... or empty
  uint32_t mtu = 0;
  // The MTU range the kernel allows the link (IFLA_MIN_MTU, IFLA_MAX_MTU);
  // 0 where the kernel does not say.
  uint32_t min_mtu = 0;
  uint32_t max_mtu = 0;
  net::HardwareAddr mac;
  unsigned flags = 0;  // IFF_*
  uint8_t operstate = 0;
  int master = 0;
  std::string alias;
  int link = 0;  // IFLA_LINK: a veth end's peer index
  uint32_t promiscuity = 0;
  uint32_t num_rx_queues = 0;
  uint32_t num_tx_queues = 0;
  uint32_t num_vf = 0;
  int vlan_id = -1;  // a VLAN link's identifier
  std::vector<uint64_t> stats;  // the 23 counters of the 64-bit statistics
};

// A veth pair to create; zero and empty values are left to the kernel.
struct VethSpec {
  std::string name;
  uint32_t mtu = 0;
  // The MTU range the kernel allows the link (IFLA_MIN_MTU, IFLA_MAX_MTU);
  // 0 where the kernel does not say.
  uint32_t min_mtu = 0;
  uint32_t max_mtu = 0;
  net::HardwareAddr mac;
  bool up = false;
  uint32_t queues = 0;
  std::string peer_name;
  net::HardwareAddr peer_mac;
  uint32_t peer_txqlen = 0;
  uint32_t peer_queues = 0;
  uint32_t peer_mtu = 0;
};

// Refuses an empty name or one longer than 15 bytes.
void CheckName(std::string_view name);

Link LinkByName(std::string_view name);
Link LinkByIndex(int index);
std::vector<Link> ListLinks();
void SetUp(std::string_view name);
void SetDown(std::string_view name);
void SetMTU(std::string_view name, uint32_t mtu);
void SetHardwareAddr(std::string_view name, const net::HardwareAddr& mac);
void SetPromisc(std::string_view name, bool on);
// Moves the link into the namespace of the file descriptor.
void SetNsFd(std::string_view name, int fd);
void AddVeth(const VethSpec& spec);
void DelLink(std::string_view name);
// A VLAN link (802.1Q) on the parent's index, left down.
void AddVlan(std::string_view name, int parent, uint16_t vid);
// The link's addresses of every family, and one address added or removed.
std::vector<net::IPNet> AddrListAll(int index);
void AddrAdd(int index, const net::IPNet& addr);
void AddrDel(int index, const net::IPNet& addr);
// The link's IPv4 addresses, in the kernel's order.
std::vector<net::IPNet> AddrList4(int index);

}  // namespace corvane::objects::interfaces::netlink
