/*
 * Reads server.yaml into a Configuration, checks and normalises every shared network, and writes
 * changes back. GetConfiguration reads the whole file, decodes the YAML node by node (options
 * through OptionCodec), resolves the interface address, runs checkSharedNetworks, and replaces the
 * process-wide Option 82 index that LookupSharedNetwork reads. ChangeConfiguration holds FileMutex
 * while it reads again, adds or removes one shared network or replaces its static leases, runs the
 * checks on a copy, and replaces the file through atomicfile. Decoding, emitting and Option::Set
 * all walk the option fields through ForEachOptionField. Lock and Unlock guard the lease tables
 * with one mutex for the whole process.
 */
#include "pkg/dhcp/server/pkg/configuration/configuration.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/dhcp/server/internal/log/log.h"

namespace corvane::dhcp::server::configuration {

// Every call returns the same object. ChangeConfiguration throws it when asked to remove a network
// that is not in the file.
const errors::Error& ErrNoReconfigRequired() {
  static const errors::Error e = errors::New("no reconfig required");
  return e;
}

namespace {

// The lease-table mutex of Lock/Unlock: one for the process, whatever the
// receiver.
std::mutex& LeaseTablesMutex() {
  static std::mutex m;
  return m;
}

// Orders the read-edit-rewrite of ChangeConfiguration against every other
// change in this process (the use cases take no lock of their own).
std::mutex& FileMutex() {
  static std::mutex m;
  return m;
}

// option82 -> shared network of the latest read.
std::mutex& IndexMutex() {
  static std::mutex m;
  return m;
}
std::map<uuid::UUID, std::shared_ptr<const SharedNetwork>>& Index() {
  // The index holds pointers to const copies, so a network returned by LookupSharedNetwork stays
  // valid after a later read replaces the index.
  static std::map<uuid::UUID, std::shared_ptr<const SharedNetwork>> m;  // guarded by IndexMutex()
  return m;
}

// ---- decoding ----

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing or null node gives "", so absent keys decode as empty or zero values. A mapping or a
// sequence where a scalar belongs throws, naming the key.
std::string Scalar(const YAML::Node& n, std::string_view key) {
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) throw DecodeError(fmt::format("{}: expected a scalar", key));
  return n.Scalar();
}

net::IP DecodeIP(const YAML::Node& n, std::string_view key) {
  std::string t = Scalar(n, key);
  // Empty text gives an empty IP, not an error.
  if (t.empty()) return net::IP();
  auto ip = net::ParseIP(t);
  if (!ip) throw DecodeError(fmt::format("{}: invalid IP address {}", key, Quote(t)));
  return *ip;
}

// Accepts decimal digits only, so "-1", "+1" and "0x10" are refused. More than 20 characters is
// refused before stoull runs. A 20-digit value above 2^64-1 throws out_of_range inside stoull. A
// value above max is also out of range; for example, lease "4294967296" with max 0xffffffff fails.
uint64_t DecodeUint(const YAML::Node& n, std::string_view key, uint64_t max) {
  std::string t = Scalar(n, key);
  if (t.empty()) return 0;
  uint64_t v = 0;
  bool digits = t.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || t.size() > 20) throw DecodeError(fmt::format("{}: cannot unmarshal {} into an unsigned integer", key, Quote(t)));
  try {
    v = std::stoull(t);
  } catch (const std::exception&) {
    throw DecodeError(fmt::format("{}: value {} out of range", key, t));
  }
  if (v > max) throw DecodeError(fmt::format("{}: value {} out of range", key, t));
  return v;
}

template <typename T>
void DecodeSeq(const YAML::Node& n, std::string_view key, std::vector<T>& out,
               const std::function<T(const YAML::Node&)>& item) {
  // The vector is cleared first, so an absent key leaves it empty. The first bad element aborts
  // the whole decode.
  out.clear();
  if (!n || n.IsNull()) return;
  if (!n.IsSequence()) throw DecodeError(fmt::format("{}: expected a sequence", key));
  for (const auto& e : n) out.push_back(item(e));
}

Subnet DecodeSubnet(const YAML::Node& n, std::string_view key) {
  Subnet s;
  if (!n || n.IsNull()) return s;
  if (!n.IsMap()) throw DecodeError(fmt::format("{}: expected a mapping", key));
  s.Network = DecodeIP(n["network"], "network");
  s.Mask = DecodeIP(n["mask"], "mask");
  return s;
}

// Each option kind once: how it is read, written and tested for empty.
struct OptionCodec {
  // node is the mapping that holds the options: a shared network, or one static lease. Option keys
  // therefore sit beside keys such as name or address.
  const YAML::Node* node;
  void operator()(std::string_view key, std::vector<net::IP>& v) const {
    DecodeSeq<net::IP>((*node)[std::string(key)], key, v, [&](const YAML::Node& e) { return DecodeIP(e, key); });
  }
  void operator()(std::string_view key, std::vector<std::pair<net::IP, net::IP>>& v) const {
    DecodeSeq<std::pair<net::IP, net::IP>>((*node)[std::string(key)], key, v, [&](const YAML::Node& e) {
      // Each pair must be a sequence of exactly two addresses.
      if (!e.IsSequence() || e.size() != 2) throw DecodeError(fmt::format("{}: expected pairs of addresses", key));
      return std::make_pair(DecodeIP(e[0], key), DecodeIP(e[1], key));
    });
  }
  void operator()(std::string_view key, std::vector<ClasslessStaticRoute>& v) const {
    DecodeSeq<ClasslessStaticRoute>((*node)[std::string(key)], key, v, [&](const YAML::Node& e) {
      if (!e.IsMap()) throw DecodeError(fmt::format("{}: expected a mapping", key));
      return ClasslessStaticRoute{DecodeSubnet(e["prefix"], "prefix"), DecodeIP(e["router"], "router")};
    });
  }
  void operator()(std::string_view key, std::string& v) const { v = Scalar((*node)[std::string(key)], key); }
  void operator()(std::string_view key, std::vector<std::string>& v) const {
    DecodeSeq<std::string>((*node)[std::string(key)], key, v, [&](const YAML::Node& e) { return Scalar(e, key); });
  }
  void operator()(std::string_view key, std::vector<uint16_t>& v) const {
    DecodeSeq<uint16_t>((*node)[std::string(key)], key, v,
                        [&](const YAML::Node& e) { return uint16_t(DecodeUint(e, key, 0xffff)); });
  }
  void operator()(std::string_view key, bool& v) const {
    std::string t = Scalar((*node)[std::string(key)], key);
    // Only "true", "false" or an absent key are accepted; "yes" is refused.
    if (t.empty() || t == "false") {
      v = false;
    } else if (t == "true") {
      v = true;
    } else {
      throw DecodeError(fmt::format("{}: cannot unmarshal {} into a boolean", key, Quote(t)));
    }
  }
  template <typename U>
    requires std::is_unsigned_v<U>
  void operator()(std::string_view key, U& v) const {
    // The remaining unsigned fields are bounded by their own type's maximum; for a uint8_t field,
    // 256 fails.
    v = U(DecodeUint((*node)[std::string(key)], key, std::numeric_limits<U>::max()));
  }
};

Option DecodeOption(const YAML::Node& n) {
  Option o;
  OptionCodec codec{&n};
  // member is a pointer to a member, so o.*member picks out the field and overload resolution
  // picks the codec for its type.
  ForEachOptionField([&](std::string_view key, auto member) { codec(key, o.*member); });
  return o;
}

void EmitOption(YAML::Emitter& out, const Option& o);

Configuration Decode(const YAML::Node& root) {
  Configuration c;
  // An empty document gives a default Configuration.
  if (!root || root.IsNull()) return c;
  if (!root.IsMap()) throw DecodeError("the document is not a mapping");
  c.Interface = Scalar(root["interface"], "interface");
  c.LeaseTime = uint32_t(DecodeUint(root["lease"], "lease", 0xffffffff));
  c.RenewTime = uint32_t(DecodeUint(root["renew"], "renew", 0xffffffff));
  c.RebindTime = uint32_t(DecodeUint(root["rebind"], "rebind", 0xffffffff));
  DecodeSeq<SharedNetwork>(root["shared-network"], "shared-network", c.SharedNetwork, [](const YAML::Node& n) {
    if (!n.IsMap()) throw DecodeError("shared-network: expected a mapping");
    SharedNetwork s;
    s.Name = Scalar(n["name"], "name");
    std::string id = Scalar(n["option82"], "option82");
    // Without option82 the network keeps the default UUID. A parse error is thrown again with the
    // "option82:" prefix.
    if (!id.empty()) {
      try {
        s.Option82 = uuid::UUID::Parse(id);
      } catch (const errors::Error& e) {
        throw DecodeError(fmt::format("option82: {}", e.Message()));
      }
    }
    s.Subnet = DecodeSubnet(n["subnet"], "subnet");
    YAML::Node pool = n["pool"];
    if (pool && !pool.IsNull()) {
      if (!pool.IsMap()) throw DecodeError("pool: expected a mapping");
      s.Pool = Pool{DecodeIP(pool["from"], "from"), DecodeIP(pool["to"], "to")};
    }
    // Options are read from the same mapping as name and subnet.
    s.Options = DecodeOption(n);
    DecodeSeq<Lease>(n["static-leases"], "static-leases", s.StaticLeases, [](const YAML::Node& l) {
      if (!l.IsMap()) throw DecodeError("static-leases: expected a mapping");
      // The hardware address is kept as text here; this file does not parse it.
      return Lease{DecodeIP(l["address"], "address"), Scalar(l["hwaddr"], "hwaddr"), DecodeOption(l)};
    });
    s.LeaseTime = uint32_t(DecodeUint(n["lease"], "lease", 0xffffffff));
    s.RenewTime = uint32_t(DecodeUint(n["renew"], "renew", 0xffffffff));
    s.RebindTime = uint32_t(DecodeUint(n["rebind"], "rebind", 0xffffffff));
    return s;
  });
  return c;
}

// ---- encoding ----

void EmitIP(YAML::Emitter& out, const net::IP& ip) {
  // An empty IP is written as "" so the key is still there and decodes back to an empty IP.
  if (ip.empty()) {
    out << YAML::DoubleQuoted << "";
  } else {
    out << ip.String();
  }
}

void EmitSubnet(YAML::Emitter& out, const Subnet& s) {
  out << YAML::BeginMap << YAML::Key << "network" << YAML::Value;
  EmitIP(out, s.Network);
  out << YAML::Key << "mask" << YAML::Value;
  EmitIP(out, s.Mask);
  out << YAML::EndMap;
}

// Mirrors OptionCodec, but leaves out every empty value. Omitted keys decode back to the same
// empty values.
struct OptionEmitter {
  YAML::Emitter* out;
  void Key(std::string_view key) const { *out << YAML::Key << std::string(key) << YAML::Value; }
  void operator()(std::string_view key, const std::vector<net::IP>& v) const {
    if (v.empty()) return;
    Key(key);
    *out << YAML::BeginSeq;
    for (const auto& ip : v) EmitIP(*out, ip);
    *out << YAML::EndSeq;
  }
  void operator()(std::string_view key, const std::vector<std::pair<net::IP, net::IP>>& v) const {
    if (v.empty()) return;
    Key(key);
    *out << YAML::BeginSeq;
    for (const auto& [d, r] : v) {
      *out << YAML::BeginSeq;
      EmitIP(*out, d);
      EmitIP(*out, r);
      *out << YAML::EndSeq;
    }
    *out << YAML::EndSeq;
  }
  void operator()(std::string_view key, const std::vector<ClasslessStaticRoute>& v) const {
    if (v.empty()) return;
    Key(key);
    *out << YAML::BeginSeq;
    for (const auto& r : v) {
      *out << YAML::BeginMap << YAML::Key << "prefix" << YAML::Value;
      EmitSubnet(*out, r.Destination);
      *out << YAML::Key << "router" << YAML::Value;
      EmitIP(*out, r.Router);
      *out << YAML::EndMap;
    }
    *out << YAML::EndSeq;
  }
  void operator()(std::string_view key, const std::string& v) const {
    if (v.empty()) return;
    Key(key);
    *out << v;
  }
  void operator()(std::string_view key, const std::vector<std::string>& v) const {
    if (v.empty()) return;
    Key(key);
    *out << YAML::BeginSeq;
    for (const auto& s : v) *out << s;
    *out << YAML::EndSeq;
  }
  void operator()(std::string_view key, const std::vector<uint16_t>& v) const {
    if (v.empty()) return;
    Key(key);
    *out << YAML::BeginSeq;
    for (auto x : v) *out << unsigned(x);
    *out << YAML::EndSeq;
  }
  void operator()(std::string_view key, bool v) const {
    if (!v) return;
    Key(key);
    *out << YAML::TrueFalseBool << true;
  }
  template <typename U>
    requires std::is_unsigned_v<U>
  void operator()(std::string_view key, U v) const {
    if (v == 0) return;
    Key(key);
    *out << uint64_t(v);
  }
};

void EmitOption(YAML::Emitter& out, const Option& o) {
  OptionEmitter emit{&out};
  ForEachOptionField([&](std::string_view key, auto member) { emit(key, o.*member); });
}

void EmitTime(YAML::Emitter& out, const char* key, uint32_t v, bool omit_zero) {
  // Top-level times are always written. Per-network times are written only when non-zero, since a
  // zero there takes the top-level value during the checks.
  if (omit_zero && v == 0) return;
  out << YAML::Key << key << YAML::Value << uint64_t(v);
}

// ---- option merge ----

struct EmptyTest {
  // Uses the same meaning of empty as OptionEmitter: an empty vector or string, false, or zero.
  template <typename T>
  static bool Empty(const std::vector<T>& v) {
    return v.empty();
  }
  static bool Empty(const std::string& v) { return v.empty(); }
  static bool Empty(bool v) { return !v; }
  template <typename U>
    requires std::is_unsigned_v<U>
  static bool Empty(U v) {
    return v == 0;
  }
};

// ---- interface ----

[[noreturn]] void NoInterface(const std::string& name) {
  throw errors::Errorf("route ip+net: no such network interface {}", Quote(name));
}

}  // namespace

// Copies a field from other only where this field is empty; fields already set are kept. For
// example, a static lease with no routers takes the network's routers, while one with its own
// routers keeps them.
void Option::Set(const Option* other) {
  if (!other) return;
  ForEachOptionField([&](std::string_view, auto member) {
    if (EmptyTest::Empty(this->*member)) this->*member = other->*member;
  });
}

Option SharedNetwork::LookupOptionsByLeaseAddress(const net::IP& address) const {
  // The first static lease with an equal address wins; any other address gets the network's
  // options.
  for (const auto& l : StaticLeases) {
    if (l.Address.Equal(address)) return l.Options;
  }
  return Options;
}

namespace {
// The IPv4 address as a number (the subnet checks make every pool IPv4).
uint64_t Key4(const net::IP& ip) {
  net::IP v4 = ip.To4();
  // An address that is not IPv4 gives key 0.
  if (v4.empty()) return 0;
  auto b = v4.bytes();
  return (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | uint64_t(b[3]);
}
}  // namespace

net::IPNet CheckSubnet(Subnet& subnet) {
  net::IP m4 = subnet.Mask.To4();
  int ones = -1;
  if (!m4.empty()) {
    auto [o, bits] = net::IPMask(m4.bytes()).Size();
    if (bits == 32 && o > 0) ones = o;
  }
  if (ones < 0) throw errors::Errorf("invalid subnet mask {}", subnet.Mask.String());
  std::string text = fmt::format("{}/{}", subnet.Network.String(), ones);
  auto parsed = net::ParseCIDR(text);
  if (!parsed) throw errors::Errorf("invalid CIDR address: {}", text);
  subnet.Network = parsed->second.ip;
  subnet.Mask = net::IP(parsed->second.mask.bytes());
  return parsed->second;
}

// subnet is taken by value, so its normalisation does not reach the caller. From must not exceed
// To when their 16-byte forms are compared byte by byte.
void CheckPool(Subnet subnet, const Pool& pool) {
  net::IPNet n = CheckSubnet(subnet);
  if (!n.Contains(pool.From) || !n.Contains(pool.To)) {
    throw errors::Errorf("pool {}-{} must be part of subnet {}", pool.From.String(), pool.To.String(), n.String());
  }
  if (std::memcmp(pool.From.To16().data(), pool.To.To16().data(), 16) > 0) {
    throw errors::Errorf("invalid pool {}-{}", pool.From.String(), pool.To.String());
  }
  // Every load builds a table entry for each pool address: a pool of a /8
  // would cost seconds and gigabytes per load.
  uint64_t size = Key4(pool.To) - Key4(pool.From) + 1;
  if (size > kMaxPoolAddresses) {
    throw errors::Errorf("pool {}-{} holds {} addresses, more than {}", pool.From.String(), pool.To.String(), size,
                         kMaxPoolAddresses);
  }
}

void CheckRouter(Subnet subnet, const net::IP& address) {
  net::IPNet n = CheckSubnet(subnet);
  if (!n.Contains(address)) {
    throw errors::Errorf("router {} must be part of subnet {}", address.String(), n.String());
  }
}

void Configuration::ResolveInterfaceAddress() {
  // if_nametoindex returns 0 for an unknown name, so an empty or missing interface fails before
  // getifaddrs runs.
  if (Interface.empty() || ::if_nametoindex(Interface.c_str()) == 0) NoInterface(Interface);
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw atomicfile::LastError("getifaddrs", Interface);
  std::optional<net::IP> first;
  // Takes the first IPv4 or IPv6 address of the interface in getifaddrs order. Entries without an
  // address are skipped, and the loop stops at the first match.
  for (auto* a = list; a && !first; a = a->ifa_next) {
    if (!a->ifa_addr || Interface != a->ifa_name) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      first = net::IP(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      first = net::IP(std::span<const uint8_t>(sin6->sin6_addr.s6_addr, 16));
    }
  }
  ::freeifaddrs(list);
  if (!first) throw errors::Errorf("at least one IP address must attached to interface {}", Quote(Interface));
  address = *first;
}

// Logging before and after the wait makes a stuck caller show up as a "Try Lock" line with no
// "Successfully" line. std::mutex is not recursive, so a thread that already holds it must not
// call Lock again.
void Configuration::Lock(const std::string& owner) const {
  log::Logger().Debug(fmt::format("[{}] Try Lock DHCP Lease Tables...", owner));
  LeaseTablesMutex().lock();
  log::Logger().Debug(fmt::format("[{}] Successfully Locked DHCP Lease Tables", owner));
}

void Configuration::Unlock(const std::string& owner) const {
  // The mutex is released before the log write, so the write happens outside the lock. Calling
  // Unlock from a thread that does not hold the mutex is undefined for std::mutex.
  LeaseTablesMutex().unlock();
  log::Logger().Debug(fmt::format("[{}] Unlock DHCP Lease Tables", owner));
}

// Answers from the process-wide index of the latest read, whichever Configuration it is called on.
std::shared_ptr<const SharedNetwork> Configuration::LookupSharedNetwork(const uuid::UUID& option82) const {
  std::lock_guard lock(IndexMutex());
  auto it = Index().find(option82);
  if (it == Index().end()) throw errors::Errorf("shared network with DHCP Option 82 does not exists");
  return it->second;
}

Configuration ParseConfiguration(const std::string& text, const std::string& path) {
  try {
    return Decode(YAML::Load(text));
  } catch (const std::exception& e) {
    throw errors::Errorf("failed to parse config file {}: {}", Quote(path), e.what());
  }
}

std::string MarshalConfiguration(const Configuration& c) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << YAML::BeginMap;
  // The interface key is always written, even when it is empty.
  out << YAML::Key << "interface" << YAML::Value << c.Interface;
  EmitTime(out, "lease", c.LeaseTime, false);
  EmitTime(out, "renew", c.RenewTime, false);
  EmitTime(out, "rebind", c.RebindTime, false);
  if (!c.SharedNetwork.empty()) {
    out << YAML::Key << "shared-network" << YAML::Value << YAML::BeginSeq;
    for (const auto& s : c.SharedNetwork) {
      out << YAML::BeginMap;
      out << YAML::Key << "name" << YAML::Value << s.Name;
      out << YAML::Key << "option82" << YAML::Value << s.Option82.String();
      out << YAML::Key << "subnet" << YAML::Value;
      EmitSubnet(out, s.Subnet);
      out << YAML::Key << "pool" << YAML::Value << YAML::BeginMap << YAML::Key << "from" << YAML::Value;
      EmitIP(out, s.Pool.From);
      out << YAML::Key << "to" << YAML::Value;
      EmitIP(out, s.Pool.To);
      out << YAML::EndMap;
      EmitOption(out, s.Options);
      out << YAML::Key << "static-leases" << YAML::Value;
      if (s.StaticLeases.empty()) {
        // An empty list is written as [] in flow style, which decodes back to an empty vector.
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
      } else {
        out << YAML::BeginSeq;
        for (const auto& l : s.StaticLeases) {
          out << YAML::BeginMap << YAML::Key << "address" << YAML::Value;
          EmitIP(out, l.Address);
          out << YAML::Key << "hwaddr" << YAML::Value << l.Hwaddr;
          EmitOption(out, l.Options);
          out << YAML::EndMap;
        }
        out << YAML::EndSeq;
      }
      EmitTime(out, "lease", s.LeaseTime, true);
      EmitTime(out, "renew", s.RenewTime, true);
      EmitTime(out, "rebind", s.RebindTime, true);
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno from the failed open gives the reason in the message.
  if (!in) {
    throw errors::Errorf("failed to read config file {}: {}", Quote(path),
                         errors::Error(std::string(std::strerror(errno))));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The read's checks of every shared network, in their order, with the
// read's normalisation of `c`; returns the networks by Option 82.
std::map<uuid::UUID, std::shared_ptr<const SharedNetwork>> checkSharedNetworks(Configuration& c) {
  // Changes c in place: subnets are normalised, plateau tables sorted, network hostnames cleared,
  // times inherited, and options merged into static leases. It throws at the first failed check
  // and then returns no index, but the networks already visited keep their changes.
  std::map<uuid::UUID, std::shared_ptr<const SharedNetwork>> index;
  for (auto& s : c.SharedNetwork) {
    CheckSubnet(s.Subnet);                                      // 1
    CheckPool(s.Subnet, s.Pool);                                // 2
    for (const auto& r : s.Options.OptionRouters) CheckRouter(s.Subnet, r);  // 4
    uint16_t mtu = s.Options.OptionInterfaceMTU;                // 5
    // An MTU of 0 means unset and passes. Values 1 to 67 are refused; 68 is accepted.
    if (mtu >= 1 && mtu <= 67) throw errors::Errorf("DHCP option Interface MTU must be greater 67 octets");
    if (index.count(s.Option82)) {                              // 6
      throw errors::Errorf("shared network with DHCP Option 82 already exists");
    }
    for (const auto& [dest, router] : s.Options.OptionStaticRoutingTable) {  // 7
      if (dest.Equal(net::IP::V4(0, 0, 0, 0))) {
        throw errors::Errorf("destination address in DHCP option Static Routing Table must be not equal 0.0.0.0");
      }
      CheckRouter(s.Subnet, router);
    }
    for (const auto& r : s.Options.OptionClasslessStaticRoutes) {  // 8
      // The route is checked on a copy, so its stored prefix is not normalised.
      Subnet copy = r.Destination;
      CheckSubnet(copy);
      CheckRouter(s.Subnet, r.Router);
    }
    auto& plateau = s.Options.OptionPathMTUPlateauTable;  // 9
    if (!plateau.empty()) {
      // Sorting is kept in the configuration. After sorting, front is the smallest entry: [1500,
      // 576, 60] becomes [60, 576, 1500] and fails on 60.
      std::sort(plateau.begin(), plateau.end());
      if (plateau.front() < 68) {
        throw errors::Errorf("minimum value of DHCP option Path MTU Plateau Table must be greater 67 octets");
      }
    }
    // The network hostname is cleared before step 12, so static leases never take it over through
    // Option::Set.
    s.Options.OptionHostname.clear();  // 10
    // Zero takes the top-level value.
    if (s.LeaseTime == 0) s.LeaseTime = c.LeaseTime;  // 11
    if (s.RenewTime == 0) s.RenewTime = c.RenewTime;
    if (s.RebindTime == 0) s.RebindTime = c.RebindTime;
    for (auto& l : s.StaticLeases) {  // 12
      // A static address outside the subnet fails through CheckRouter, so the message calls it a
      // router.
      CheckRouter(s.Subnet, l.Address);
      l.Options.Set(&s.Options);
    }
    // The index stores a copy made after all the edits above.
    index[s.Option82] = std::make_shared<const SharedNetwork>(s);  // 13
  }
  return index;
}

Configuration newConfiguration(const std::string& path, bool resolve) {
  Configuration c = ParseConfiguration(ReadWhole(path), path);
  if (resolve) c.ResolveInterfaceAddress();
  std::lock_guard lock(IndexMutex());
  // The index is cleared before the checks run. A read that fails its checks leaves the index
  // empty, and LookupSharedNetwork then finds nothing.
  Index().clear();
  Index() = checkSharedNetworks(c);
  return c;
}

}  // namespace

Configuration GetConfiguration(const std::string& path) { return newConfiguration(path, true); }

void ChangeConfiguration(const std::optional<SharedNetwork>& sharedNetwork, const uuid::UUID& option82,
                         const std::string& path) {
  // FileMutex is held across the read, the edit and the write, so two changes in this process
  // cannot interleave. Other processes are not ordered by it.
  std::lock_guard file_lock(FileMutex());
  // This read replaces the index and needs the interface to exist. c comes back already
  // normalised, and those normalised values are what get written.
  Configuration c = GetConfiguration(path);
  auto it = std::find_if(c.SharedNetwork.begin(), c.SharedNetwork.end(),
                         [&](const SharedNetwork& s) { return s.Option82 == option82; });
  if (sharedNetwork) {
    if (it == c.SharedNetwork.end()) {
      c.SharedNetwork.push_back(*sharedNetwork);
    } else {
      // For an existing network only its static leases are replaced; every other field of the
      // argument is ignored.
      it->StaticLeases = sharedNetwork->StaticLeases;
    }
  } else {
    // Removing a network that is not in the file throws ErrNoReconfigRequired and writes nothing.
    if (it == c.SharedNetwork.end()) throw ErrNoReconfigRequired();
    c.SharedNetwork.erase(it);
  }
  // The result must pass the read's own checks: a file that every later
  // read refuses could not even be changed back.
  Configuration next = c;
  // The copy takes the normalisation, and its result is discarded. c, which is written next, keeps
  // an added network exactly as given, and the index is not updated until the next read.
  checkSharedNetworks(next);
  // Replaced, not truncated and rewritten: a failed write must not leave a
  // file that every later read refuses.
  atomicfile::ReplaceFile(path, MarshalConfiguration(c), 0644, ".server.yaml.tmp-*");
}

}  // namespace corvane::dhcp::server::configuration
