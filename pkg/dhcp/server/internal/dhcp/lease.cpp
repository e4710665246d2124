/*
 * Holds the DHCP server's leases in memory, with every table keyed by a shared network's Option82
 * uuid. avail_ marks each pool address free or in use and keeps a used counter. declined_ holds
 * declines with their expiry. leases_ and rev_ find a lease by IPv4 key or by hardware key.
 * LoadLeaseDatabase builds these tables from the configuration's pools, then merges valid rows of
 * lease.csv, then lets static leases replace any lease on the same address or hardware address,
 * and publishes the result for Current. Save writes leases_ back as CSV through a temporary file.
 */
#include "pkg/dhcp/server/internal/dhcp/lease.h"

#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/dhcp/server/internal/dhcp/csv.h"
#include "pkg/dhcp/server/internal/log/log.h"

namespace corvane::dhcp::server::dhcp {

using configuration::Quote;

namespace {

// Orders the reads and writes of lease.csv within the process: a load that
// saves the empty file, and every Save, replace the file whole.
std::mutex& FileMutex() {
  static std::mutex m;
  return m;
}

// CurrentSlot holds the database from the last load, or its empty copy after a failed load, which
// Current hands out.
std::mutex& CurrentMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<LeaseDB>& CurrentSlot() {
  static std::shared_ptr<LeaseDB> db;  // guarded by CurrentMutex()
  return db;
}

int64_t Now() { return static_cast<int64_t>(::time(nullptr)); }

int Compare16(const net::IP& a, const net::IP& b) {
  return std::memcmp(a.To16().data(), b.To16().data(), 16);
}

// Turns an AddressKey back into an address, for example 0x0A000002 → 10.0.0.2.
net::IP FromKey(uint32_t k) { return net::IP::V4(uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)); }

std::string LocalTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  // Static leases show their marker value as a plain number instead of a date.
  if (t == kStaticExpires || !::localtime_r(&tt, &tm)) return std::to_string(t);
  char buf[64];
  ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return buf;
}

}  // namespace

uint32_t AddressKey(const net::IP& ip) {
  net::IP v4 = ip.To4();
  if (v4.empty()) return 0;
  return uint32_t(v4[0]) << 24 | uint32_t(v4[1]) << 16 | uint32_t(v4[2]) << 8 | uint32_t(v4[3]);
}

uint64_t HardwareKey(const net::HardwareAddr& hw) {
  uint64_t k = 0;
  // Uses the first six bytes, so aa:bb:cc:dd:ee:ff becomes 0xaabbccddeeff. A shorter address is
  // padded with zero bytes, and bytes past the sixth are ignored.
  for (size_t i = 0; i < 6; ++i) k = k << 8 | (i < hw.size() ? hw[i] : 0);
  return k;
}

// ---- Lease ----

bool Lease::IsExpired() const { return Expires < Now(); }

void Lease::Update(const uuid::UUID& option82, const net::IP& address, const net::HardwareAddr& hwaddr,
                   const std::string& hostname, int64_t expires, bool reserved) {
  Option82 = option82;
  Address = address;
  Hwaddr = hwaddr;
  Hostname = hostname.empty() ? "Unknown" : hostname;
  Expires = expires;
  reserved_ = reserved;
}

std::string Lease::String() const {
  return fmt::format("Option82: {}; IP: {}; Hwaddr: {}; Hostname: {}, Expires: {}; Reserved: {}", Option82.String(),
                     Address.String(), Hwaddr.String(), Hostname, LocalTime(Expires), reserved_);
}

// Stops as soon as `yield` returns false.
void LeaseTable::Iterator(const std::function<bool(const configuration::LeaseTableItem&)>& yield) const {
  for (const auto& l : leases) {
    if (!yield(*l)) return;
  }
}

// ---- availability and declines ----

void LeaseDB::Set(const uuid::UUID& network, const net::IP& address) {
  auto it = avail_.find(network);
  if (it == avail_.end()) return;
  uint32_t key = AddressKey(address);
  // try_emplace inserts an unknown address as free, so the free-to-used test below also works for
  // addresses outside the pool.
  auto [entry, added] = it->second.table.try_emplace(key, true);
  // Only a pool address going from free to in use counts: a second Set of
  // the same address, or a static lease outside the pool, must not move the
  // counter (which Available = total - used relies on).
  if (entry->second && it->second.InPool(key)) it->second.used++;
  entry->second = false;
}

void LeaseDB::Unset(const uuid::UUID& network, const net::IP& address) {
  auto it = avail_.find(network);
  if (it == avail_.end()) return;
  uint32_t key = AddressKey(address);
  auto [entry, added] = it->second.table.try_emplace(key, true);
  // The counter moves only when a pool address goes from used to free, so repeated Unsets leave it
  // unchanged.
  if (!entry->second && it->second.InPool(key)) it->second.used--;
  entry->second = true;
}

bool LeaseDB::IsAvailable(const uuid::UUID& network, const net::IP& address) const {
  auto it = avail_.find(network);
  if (it == avail_.end()) return false;
  auto e = it->second.table.find(AddressKey(address));
  // Only addresses already in the table can be available; unknown networks and unseen addresses
  // are not.
  return e != it->second.table.end() && e->second;
}

// The pointer refers into avail_ and is null for an unknown network.
const AvailAddressesInfo* LeaseDB::Avail(const uuid::UUID& network) const {
  auto it = avail_.find(network);
  return it == avail_.end() ? nullptr : &it->second;
}

void LeaseDB::Decline(const uuid::UUID& network, const net::IP& address, int64_t until) {
  // This also creates the network's decline map when it does not exist yet.
  declined_[network][AddressKey(address)] = DeclinedAddressesInfo{true, until};
}

void LeaseDB::UnsetDeclined(const uuid::UUID& network, const net::IP& address) {
  declined_[network][AddressKey(address)] = DeclinedAddressesInfo{};
}

bool LeaseDB::IsDeclined(const uuid::UUID& network, const net::IP& address) {
  auto it = declined_.find(network);
  if (it == declined_.end()) return false;
  auto e = it->second.find(AddressKey(address));
  if (e == it->second.end() || !e->second.flag) return false;
  // A decline counts only until its expiry. After that it is cleared here on the first check,
  // which is why this method is not const.
  if (e->second.expires > Now()) return true;
  e->second = DeclinedAddressesInfo{};
  return false;
}

// ---- leases ----

LeasePtr LeaseDB::FindLeaseByIp(const uuid::UUID& network, const net::IP& address) const {
  auto it = leases_.find(network);
  if (it == leases_.end()) return nullptr;
  auto l = it->second.find(AddressKey(address));
  return l == it->second.end() ? nullptr : l->second;
}

LeasePtr LeaseDB::FindLeaseByMac(const uuid::UUID& network, const net::HardwareAddr& hwaddr) const {
  auto it = rev_.find(network);
  if (it == rev_.end()) return nullptr;
  auto l = it->second.find(HardwareKey(hwaddr));
  return l == it->second.end() ? nullptr : l->second;
}

// A lease whose network was not loaded is ignored. Otherwise it takes its address key and hardware
// key in the network, replacing whatever is there, and its address is marked used.
void LeaseDB::SetLease(const LeasePtr& lease) {
  auto it = leases_.find(lease->Option82);
  if (it == leases_.end()) return;
  it->second[AddressKey(lease->Address)] = lease;
  rev_[lease->Option82][HardwareKey(lease->Hwaddr)] = lease;
  Set(lease->Option82, lease->Address);
}

void LeaseDB::UnsetLease(const LeasePtr& lease) {
  auto it = leases_.find(lease->Option82);
  if (it == leases_.end()) return;
  it->second.erase(AddressKey(lease->Address));
  rev_[lease->Option82].erase(HardwareKey(lease->Hwaddr));
  Unset(lease->Option82, lease->Address);
}

// This frees the address but leaves the lease in leases_ and rev_, so it can still be found by
// address or hardware address.
void LeaseDB::Release(const Lease& lease) { Unset(lease.Option82, lease.Address); }

// A new lease is reserved for 30 seconds. It takes, in this order: the requested address if it is
// free and not declined; the first free, undeclined address in the table's iteration order; or the
// address of the expired lease with the earliest expiry. Otherwise it throws.
LeasePtr LeaseDB::AllocateLease(const uuid::UUID& network, const std::optional<net::IP>& requested,
                                const net::HardwareAddr& hwaddr, const std::string& hostname) {
  int64_t now = Now();
  auto lease = std::make_shared<Lease>();
  lease->Option82 = network;
  lease->Hwaddr = hwaddr;
  lease->Hostname = hostname.empty() ? "Unknown" : hostname;
  lease->Expires = now + 30;
  lease->reserved_ = true;
  auto take = [&](const net::IP& address) {
    // Any lease already on the address is dropped first, so its hardware-key entry does not keep
    // pointing at this address.
    if (auto old = FindLeaseByIp(network, address)) UnsetLease(old);
    lease->Address = address;
    lease->Expires = now + 30;
    SetLease(lease);
    return lease;
  };
  if (requested && IsAvailable(network, *requested) && !IsDeclined(network, *requested)) {
    log::Logger().Debug(fmt::format("Requested IP {} is available", requested->String()));
    return take(*requested);
  }
  auto av = avail_.find(network);
  if (av != avail_.end()) {
    LeasePtr candidate;
    // Starting the bound at now + 30 admits every expired lease (Expires < now). Each later
    // candidate must have expired earlier still: of leases expired at 100 and 90, the one at 90 is
    // chosen.
    int64_t bound = now + 30;
    for (const auto& [key, free] : av->second.table) {
      net::IP ip = FromKey(key);
      if (free && !IsDeclined(network, ip)) return take(ip);
      auto old = FindLeaseByIp(network, ip);
      if (old && old->IsExpired() && old->Expires < bound) {
        candidate = old;
        bound = old->Expires;
      }
    }
    if (candidate) {
      net::IP ip = candidate->Address;
      UnsetLease(candidate);
      lease->Address = ip;
      SetLease(lease);
      return lease;
    }
  }
  throw errors::Errorf("no available IP address");
}

// Copies the lease pointers of one network; an unknown network gives an empty table.
std::unique_ptr<configuration::LeaseTable> LeaseDB::SharedNetworkLeaseTable(const uuid::UUID& network) {
  auto t = std::make_unique<LeaseTable>();
  if (auto it = leases_.find(network); it != leases_.end()) {
    for (const auto& [_, l] : it->second) t->leases.push_back(l);
  }
  return t;
}

std::string LeaseDB::String() const {
  std::string out;
  for (const auto& [network, table] : leases_) {
    const AvailAddressesInfo* a = Avail(network);
    uint32_t total = a ? a->total : 0, used = a ? a->used : 0;
    out += fmt::format("{} [Total: {}; Used: {}: Available: {}]:\n", network.String(), total, used,
                       uint32_t(total - used));
    for (const auto& [_, l] : table) out += "  " + l->String() + "\n";
  }
  return out;
}

void LeaseDB::Save() {
  std::vector<std::vector<std::string>> rows = {{"option82", "address", "hwaddr", "expire", "hostname"}};
  for (const auto& [network, table] : leases_) {
    for (const auto& [_, l] : table) {
      rows.push_back({l->Option82.String(), l->Address.String(), l->Hwaddr.String(),
                      std::to_string(l->static_ ? 0 : l->Expires), l->Hostname});
    }
  }
  std::string text = csv::Write(rows);
  std::lock_guard lock(FileMutex());
  // Replaced whole, and readable by its owner's group only: the rows name
  // clients' hardware addresses and host names.
  std::optional<atomicfile::TempFile> tmp;
  try {
    // The temporary file is made in the lease file's directory so that Commit can put it in place
    // of path_.
    tmp.emplace(atomicfile::Dir(path_), ".lease.csv.tmp-*");
    tmp->Chmod(0640);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("failed to open DHCP lease database {}: {}", Quote(path_), e.Message());
  }
  try {
    tmp->Write(text);
    // Sync before Commit ensures the contents reach the disk before the new file takes the old
    // one's place.
    tmp->Sync();
    tmp->Close();
    tmp->Commit(path_);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("failed to write DHCP lease database {}: {}", Quote(path_), e.Message());
  }
}

// ---- load ----

namespace {

// A lease is kept only when its network is configured. A static lease must fall in the subnet, and
// a subnet that fails CheckSubnet rejects it. Any other lease must lie within the pool bounds,
// both ends included.
bool Valid(const configuration::Configuration& config, const Lease& l) {
  for (const auto& s : config.SharedNetwork) {
    if (s.Option82 != l.Option82) continue;
    if (l.IsStatic()) {
      configuration::Subnet sub = s.Subnet;
      try {
        return configuration::CheckSubnet(sub).Contains(l.Address);
      } catch (const errors::Error&) {
        return false;
      }
    }
    return Compare16(l.Address, s.Pool.From) >= 0 && Compare16(l.Address, s.Pool.To) <= 0;
  }
  return false;
}

}  // namespace

std::shared_ptr<LeaseDB> LoadLeaseDatabase(const configuration::Configuration& config, const std::string& path) {
  auto db = std::make_shared<LeaseDB>();
  db->path_ = path;
  for (const auto& s : config.SharedNetwork) {
    db->leases_[s.Option82];
    db->rev_[s.Option82];
    AvailAddressesInfo& a = db->avail_[s.Option82];
    auto& declined = db->declined_[s.Option82];
    uint64_t from = AddressKey(s.Pool.From), to = AddressKey(s.Pool.To);
    a.first = uint32_t(from);
    a.last = uint32_t(to);
    for (uint64_t k = from; k <= to; ++k) {
      a.table[uint32_t(k)] = true;
      declined[uint32_t(k)] = DeclinedAddressesInfo{};
      a.total++;
    }
  }
  // This is called before any lease is added, so the copy holds only the empty pool tables. It is
  // published as Current and then the error is thrown. The return type only lets callers write
  // `return fail(...)`.
  auto fail = [&](errors::Error err) -> std::shared_ptr<LeaseDB> {
    // A failed load leaves the empty tables, never a part of the file.
    auto empty = std::make_shared<LeaseDB>(*db);
    std::lock_guard lock(CurrentMutex());
    CurrentSlot() = empty;
    throw err;
  };

  struct stat st {};
  // A missing file is created as a header-only CSV. If that fails, the open below reports the
  // reason.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    try {
      db->Save();
    } catch (const errors::Error&) {
      // not reported: the read below fails with the reason
    }
  }
  std::string text;
  {
    std::lock_guard lock(FileMutex());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return fail(errors::Errorf("failed to open DHCP lease database {}: {}", Quote(path), std::strerror(errno)));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }

  std::vector<LeasePtr> stored;
  try {
    auto rows = csv::Read(text);
    std::map<std::string, size_t> col;
    if (!rows.empty()) {
      // Columns are found by header name, so their order in the file does not matter. A missing
      // column reads as an empty string.
      for (size_t i = 0; i < rows[0].size(); ++i) col[rows[0][i]] = i;
    }
    auto field = [&](const std::vector<std::string>& row, const char* name) -> std::string {
      auto it = col.find(name);
      return it == col.end() ? std::string() : row[it->second];
    };
    for (size_t r = 1; r < rows.size(); ++r) {
      auto l = std::make_shared<Lease>();
      l->Option82 = uuid::UUID::Parse(field(rows[r], "option82"));
      std::string addr = field(rows[r], "address");
      auto ip = net::ParseIP(addr);
      if (!ip) throw errors::Errorf("invalid ip address {}", addr);
      l->Address = *ip;
      std::string hw = field(rows[r], "hwaddr");
      auto mac = net::ParseMAC(hw);
      if (!mac) throw errors::Errorf("address {}: invalid MAC address", hw);
      l->Hwaddr = *mac;
      std::string exp = field(rows[r], "expire");
      try {
        size_t used = 0;
        // The whole field must be a number, so "12x" is rejected because stoll stops before the x.
        l->Expires = std::stoll(exp, &used);
        if (used != exp.size()) throw std::invalid_argument(exp);
      } catch (const std::exception&) {
        throw errors::Errorf("strconv.ParseInt: parsing {}: invalid syntax", Quote(exp));
      }
      std::string host = field(rows[r], "hostname");
      l->Hostname = host.empty() ? "Unknown" : host;
      // Rows that fail Valid are dropped silently, while a row that fails to parse fails the whole
      // load.
      if (Valid(config, *l)) stored.push_back(l);
    }
  } catch (const errors::Error& e) {
    return fail(errors::Errorf("failed to load DHCP lease database {}: {}", Quote(path), e.Message()));
  }

  std::vector<LeasePtr> statics;
  for (const auto& s : config.SharedNetwork) {
    for (const auto& sl : s.StaticLeases) {
      auto mac = net::ParseMAC(sl.Hwaddr);
      // One static lease with an unparsable MAC address fails the whole load.
      if (!mac) return fail(errors::Errorf("invalid MAC address: {}", sl.Hwaddr));
      auto l = std::make_shared<Lease>();
      l->Option82 = s.Option82;
      l->Address = sl.Address;
      l->Hwaddr = *mac;
      l->Hostname = sl.Options.OptionHostname.empty() ? "Unknown" : sl.Options.OptionHostname;
      l->Expires = kStaticExpires;
      l->static_ = true;
      if (Valid(config, *l)) statics.push_back(l);
    }
  }
  // Stored leases go in first, so a static lease then replaces any stored lease holding its
  // address or its hardware address in the same network.
  for (const auto& l : stored) db->SetLease(l);
  for (const auto& l : statics) {
    if (auto old = db->FindLeaseByIp(l->Option82, l->Address)) db->UnsetLease(old);
    if (auto old = db->FindLeaseByMac(l->Option82, l->Hwaddr)) db->UnsetLease(old);
    db->SetLease(l);
  }
  std::lock_guard lock(CurrentMutex());
  // Only a complete load reaches this point and is published for Current.
  CurrentSlot() = db;
  return db;
}

std::shared_ptr<LeaseDB> Current() {
  std::lock_guard lock(CurrentMutex());
  return CurrentSlot();
}

}  // namespace corvane::dhcp::server::dhcp
