// The DHCP lease database: lease.csv and the static leases of server.yaml
// in memory, looked up by address and by hardware address, with the
// allocation of addresses from a shared network's pool.
//
// The engine's lease listing loads it (creating lease.csv when missing) and
// walks one network's table; a DHCP server process also allocates, releases
// and saves. Every use of one database runs under the lease-table mutex of
// the configuration package (Configuration::Lock), which callers hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "pkg/dhcp/server/pkg/configuration/configuration.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace corvane::dhcp::server::dhcp {

inline constexpr const char* kLeasePath = "/etc/corvane/dhcp/lease.csv";
inline constexpr int64_t kStaticExpires = INT64_MAX;

class LeaseDB;
std::shared_ptr<LeaseDB> LoadLeaseDatabase(const configuration::Configuration& config, const std::string& path);

class Lease : public configuration::LeaseTableItem {
 public:
  uuid::UUID Option82;
  net::IP Address;
  net::HardwareAddr Hwaddr;
  int64_t Expires = 0;
  std::string Hostname;

  net::IP GetAddress() const override { return Address; }
  int64_t GetExpires() const override { return Expires; }
  std::string GetHostname() const override { return Hostname; }
  net::HardwareAddr GetHwaddr() const override { return Hwaddr; }
  uuid::UUID GetOption82() const override { return Option82; }
  bool IsStatic() const override { return static_; }
  bool IsReserved() const { return reserved_; }
  bool IsExpired() const;
  void Update(const uuid::UUID& option82, const net::IP& address, const net::HardwareAddr& hwaddr,
              const std::string& hostname, int64_t expires, bool reserved);
  std::string String() const;

 private:
  friend class LeaseDB;
  friend std::shared_ptr<LeaseDB> LoadLeaseDatabase(const configuration::Configuration&, const std::string&);
  bool static_ = false;
  bool reserved_ = false;
};

using LeasePtr = std::shared_ptr<Lease>;

class LeaseTable : public configuration::LeaseTable {
 public:
  std::vector<LeasePtr> leases;
  void Iterator(const std::function<bool(const configuration::LeaseTableItem&)>& yield) const override;
};

struct AvailAddressesInfo {
  uint32_t total = 0;
  uint32_t used = 0;                 // pool addresses marked in use
  std::map<uint32_t, bool> table;    // address key -> free
  uint32_t first = 1, last = 0;      // the pool's address keys (empty when first > last)
  bool InPool(uint32_t key) const { return key >= first && key <= last; }
};

struct DeclinedAddressesInfo {
  bool flag = false;
  int64_t expires = 0;
};

class LeaseDB : public configuration::LeaseDatabase {
 public:
  LeasePtr AllocateLease(const uuid::UUID& network, const std::optional<net::IP>& requested,
                         const net::HardwareAddr& hwaddr, const std::string& hostname);
  LeasePtr FindLeaseByIp(const uuid::UUID& network, const net::IP& address) const;
  LeasePtr FindLeaseByMac(const uuid::UUID& network, const net::HardwareAddr& hwaddr) const;
  void Save();
  void SetLease(const LeasePtr& lease);
  void UnsetLease(const LeasePtr& lease);
  void Release(const Lease& lease);
  std::unique_ptr<configuration::LeaseTable> SharedNetworkLeaseTable(const uuid::UUID& network) override;
  std::string String() const;

  // AvailAddresses operations.
  void Set(const uuid::UUID& network, const net::IP& address);
  void Unset(const uuid::UUID& network, const net::IP& address);
  bool IsAvailable(const uuid::UUID& network, const net::IP& address) const;
  // DeclinedAddresses operations.
  void Decline(const uuid::UUID& network, const net::IP& address, int64_t until);
  void UnsetDeclined(const uuid::UUID& network, const net::IP& address);
  bool IsDeclined(const uuid::UUID& network, const net::IP& address);

  const AvailAddressesInfo* Avail(const uuid::UUID& network) const;

 private:
  friend std::shared_ptr<LeaseDB> LoadLeaseDatabase(const configuration::Configuration&, const std::string&);
  std::string path_;
  std::map<uuid::UUID, std::map<uint32_t, LeasePtr>> leases_;         // LeaseDatabase
  std::map<uuid::UUID, std::unordered_map<uint64_t, LeasePtr>> rev_;  // RevLeaseDatabase
  std::map<uuid::UUID, AvailAddressesInfo> avail_;                    // AvailAddresses
  std::map<uuid::UUID, std::map<uint32_t, DeclinedAddressesInfo>> declined_;  // DeclinedAddresses
};

// Loads lease.csv with the static leases of `config`; the result also
// becomes the process-wide database (Current). Throws errors::Error.
std::shared_ptr<LeaseDB> LoadLeaseDatabase(const configuration::Configuration& config,
                                           const std::string& path = kLeasePath);
// The database of the latest successful load, or null.
std::shared_ptr<LeaseDB> Current();

// The 32-bit key of an IPv4 address, and the 64-bit key of a hardware
// address (its first six bytes).
uint32_t AddressKey(const net::IP& ip);
uint64_t HardwareKey(const net::HardwareAddr& hw);

}  // namespace corvane::dhcp::server::dhcp
