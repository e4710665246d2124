// The BGP model and its file: Render writes the file byte for byte,
// ReadConfig reads it back line by line.
#include "internal/objects/router/router_entry_bgp.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <regex>

#include <fmt/format.h>

#include "internal/objects/router/router_entry_virtual_router.h"

namespace corvane::objects::router {

using namespace std::chrono_literals;

// Any value other than the three named kinds prints as Other. The text is part of the template and
// protocol names in the file.
std::string String(PeerGroupType t) {
  switch (t) {
    case PeerGroupType::Uplink: return "Uplink";
    case PeerGroupType::Downlink: return "Downlink";
    case PeerGroupType::Mesh: return "Mesh";
    default: return "Other";
  }
}

// The inverse of String. Any unknown text, including a different letter case, maps to Other.
PeerGroupType PeerGroupTypeFromString(std::string_view s) {
  if (s == "Uplink") return PeerGroupType::Uplink;
  if (s == "Downlink") return PeerGroupType::Downlink;
  if (s == "Mesh") return PeerGroupType::Mesh;
  return PeerGroupType::Other;
}

// --- durations --------------------------------------------------------------

namespace {

// ".ddd" of the lowest `prec` digits of v without trailing zeros ("" when
// they are all zero); v keeps the rest.
std::string Fraction(uint64_t& v, int prec) {
  // Works from the lowest digit up, skipping zeros until the first nonzero digit and keeping every
  // digit after it. For example, v = 1050000 with prec 6 gives ".05" and leaves v = 1.
  std::string digits;
  bool nonzero = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    nonzero = nonzero || d != 0;
    if (nonzero) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  return digits.empty() ? "" : "." + digits;
}

}  // namespace

// Below one second, it uses ns, µs or ms by size, with the fraction from Fraction. From one second
// up, the value splits into hours, minutes and seconds, dropping only leading zero units: 1500000
// ns → "1.5ms", 90 s → "1m30s", 3600 s → "1h0m0s", 3661.5 s → "1h1m1.5s".
std::string DurationText(std::chrono::nanoseconds d) {
  if (d == 0ns) return "0s";
  const bool neg = d < 0ns;
  uint64_t u = neg ? static_cast<uint64_t>(-d.count()) : static_cast<uint64_t>(d.count());
  std::string out;
  if (u < 1'000'000'000ull) {
    if (u < 1'000ull) {
      out = fmt::format("{}ns", u);
    } else if (u < 1'000'000ull) {
      std::string f = Fraction(u, 3);
      out = fmt::format("{}{}\u00b5s", u, f);
    } else {
      std::string f = Fraction(u, 6);
      out = fmt::format("{}{}ms", u, f);
    }
  } else {
    std::string f = Fraction(u, 9);
    uint64_t secs = u % 60, mins = (u / 60) % 60, hours = u / 3600;
    if (hours > 0) {
      out = fmt::format("{}h{}m{}{}s", hours, mins, secs, f);
    } else if (mins > 0) {
      out = fmt::format("{}m{}{}s", mins, secs, f);
    } else {
      out = fmt::format("{}{}s", secs, f);
    }
  }
  return neg ? "-" + out : out;
}

// Reads an optional sign, then one or more number-and-unit pairs, each number with an optional
// fraction. It sums them in long double and rounds half up to a nanosecond: "1m30.5s" → 60e9 +
// 30.5e9 = 90500000000 ns. A bare "0" is the only text allowed without a unit. Empty text, a sign
// alone, a number without digits, an unknown unit or a total above int64's maximum give nothing.
std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view s) {
  if (s == "0") return 0ns;
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '-' || s.front() == '+') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    static const std::pair<std::string_view, long double> kUnits[] = {
        {"ns", 1}, {"us", 1e3L}, {"\u00b5s", 1e3L}, {"\u03bcs", 1e3L}, {"ms", 1e6L},
        {"s", 1e9L}, {"m", 6e10L}, {"h", 3.6e12L}};
    const std::pair<std::string_view, long double>* unit = nullptr;
    for (const auto& u : kUnits) {
      // "ms" before "m", "ns"/"us" before "s": take the longest unit that fits.
      if (s.starts_with(u.first) && (unit == nullptr || u.first.size() > unit->first.size())) unit = &u;
    }
    if (unit == nullptr) return std::nullopt;
    s.remove_prefix(unit->first.size());
    total += value * unit->second;
  }
  if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  auto ns = std::chrono::nanoseconds(static_cast<int64_t>(total + 0.5L));
  return neg ? -ns : ns;
}

// --- model ------------------------------------------------------------------

std::string BGPPeer::Addr() const {
  std::string a = Address.String();
  std::replace(a.begin(), a.end(), '.', '_');
  return a;
}

std::string BGPPeer::Name() const {
  uint32_t vrf = PeerGroup && PeerGroup->Bgp ? PeerGroup->Bgp->VrfId() : 0;
  return fmt::format("Peer{}{}_{}", String(PeerGroup ? PeerGroup->Type : PeerGroupType::Other), vrf, Addr());
}

net::IP BGPPeerGroup::RealNextHop() const { return Bgp ? Bgp->RealNextHop() : net::IP(); }

// Peers and groups live in unique_ptrs, so the returned reference and the back pointers stay valid
// as more are added. ReadConfig keeps such raw pointers across later additions.
BGPPeer& BGPPeerGroup::AddPeer(const net::IP& address) {
  auto p = std::make_unique<BGPPeer>();
  p->PeerGroup = this;
  p->Address = address;
  Peer.push_back(std::move(p));
  return *Peer.back();
}

BGPPeerGroup& BGP::AddPeerGroup(PeerGroupType type) {
  auto g = std::make_unique<BGPPeerGroup>();
  g->Bgp = this;
  g->Type = type;
  PeerGroup.push_back(std::move(g));
  return *PeerGroup.back();
}

// A virtual router the instance holds itself comes first; otherwise the bound one is used, which
// is null once it has expired.
std::shared_ptr<VirtualRouter> BGP::GetVirtualRouter() const {
  if (owned_vr_) return owned_vr_;
  return bound_vr_.lock();
}

// Used where a path is needed: without a router there is no datalink directory to place the file
// in.
std::shared_ptr<VirtualRouter> BGP::needRouter() const {
  auto vr = GetVirtualRouter();
  if (!vr) throw errors::New("bgp instance has no virtual router");
  return vr;
}

uint32_t BGP::VrfId() const {
  auto vr = GetVirtualRouter();
  return vr ? vr->VrfId() : 0;
}

namespace {
std::shared_ptr<objects::Interface> SviOf(const std::shared_ptr<VirtualRouter>& vr) {
  if (!vr || !vr->DatalinkNetwork()) return nullptr;
  return vr->DatalinkNetwork()->SVI();
}
}  // namespace

std::string BGP::Interface() const {
  auto svi = SviOf(GetVirtualRouter());
  return svi ? svi->GetName() : "";
}

// The SVI's address is the next hop that uplink and downlink groups export. It is empty when the
// router, its datalink network, the SVI or the address is missing, which CheckComplete refuses for
// those groups.
net::IP BGP::RealNextHop() const {
  auto svi = SviOf(GetVirtualRouter());
  if (!svi) return net::IP();
  auto a = svi->GetAddress();
  return a ? a->ip : net::IP();
}

// The entry is keyed by the prefix's text as passed, while the stored prefix has its host bits
// cleared. The same key from another owner replaces both the entry and its owner.
void BGP::AddNetwork(const net::IPNet& prefix, const uuid::UUID& owner) {
  net::IPNet cleared{net::Mask(prefix.ip, prefix.mask), prefix.mask};
  Network[prefix.String()] = BGPNetwork{cleared, owner};
}

// Erases only when the owner matches, so one owner cannot withdraw another's prefix.
void BGP::DeleteNetwork(const net::IPNet& prefix, const uuid::UUID& owner) {
  auto it = Network.find(prefix.String());
  if (it != Network.end() && it->second.Network == owner) Network.erase(it);
}

std::vector<net::IPNet> BGP::GetNetwork(const uuid::UUID& owner) const {
  std::vector<net::IPNet> out;
  for (const auto& [key, n] : Network) {
    if (n.Network == owner) out.push_back(n.Prefix);
  }
  return out;
}

// Peer groups and peers are rebuilt through AddPeerGroup and AddPeer, so their back pointers point
// into the copy. A peer copies only its address, not its name or state. The virtual router
// pointers are shared.
std::shared_ptr<BGP> BGP::DeepCopy() const {
  auto c = std::make_shared<BGP>();
  c->attrs_ = attrs_;
  c->settings_ = settings_;
  c->owned_vr_ = owned_vr_;
  c->bound_vr_ = bound_vr_;
  c->LocalASN = LocalASN;
  c->PrefixLimit = PrefixLimit;
  c->Multihop = Multihop;
  c->BFD = BFD;
  c->virtual_router_id_ = virtual_router_id_;
  for (const auto& g : PeerGroup) {
    auto& cg = c->AddPeerGroup(g->Type);
    cg.PeerASN = g->PeerASN;
    cg.PrefixLimit = g->PrefixLimit;
    cg.RouteReflector = g->RouteReflector;
    cg.LocalAddress = g->LocalAddress;
    for (const auto& p : g->Peer) cg.AddPeer(p->Address);
  }
  c->Network = Network;
  return c;
}

// --- the file ---------------------------------------------------------------

std::string BGP::Render() const {
  const uint32_t v = VrfId();
  const std::string vrf = fmt::format("\tvrf \"vrf{}\";\n", v);
  const std::string table = fmt::format("table Table{};", v);
  std::string out = "\n";
  out += fmt::format("protocol static Bgp{} {{\n", v);
  out += vrf;
  out += "\tipv4 {\n\t\t" + table + "\n\t};\n";
  for (const auto& [key, n] : Network) {
    out += fmt::format("\troute {} blackhole {{ preference = 500; }}; # {}\n", n.Prefix.String(), n.Network.String());
  }
  out += "}\n";
  if (BFD.Enabled) {
    // The same timers are written for the interface and the multihop sessions, and the reader
    // keeps the last ones it sees.
    const std::string timers = fmt::format(
        "\t\tmin rx interval {};\n\t\tmin tx interval {};\n\t\tidle tx interval {};\n\t\tmultiplier {};\n",
        DurationText(BFD.MinRxInterval), DurationText(BFD.MinTxInterval), DurationText(BFD.IdleTxInterval),
        BFD.Multiplier);
    out += fmt::format("protocol bfd Bfd{} {{\n", v);
    out += vrf;
    out += "\taccept ipv4;\n";
    out += fmt::format("\tinterface \"{}\" {{\n", Interface()) + timers + "\t};\n";
    out += "\tmultihop {\n" + timers + "\t};\n";
    out += "}\n";
  }
  for (const auto& g : PeerGroup) {
    const std::string t = String(g->Type);
    out += fmt::format("template bgp PeerGroup{}{} {{\n", t, v);
    out += vrf;
    out += fmt::format("\tlocal {} as {};\n", g->LocalAddress.String(), LocalASN);
    out += fmt::format("\tneighbor as {};\n", g->PeerASN);
    // Multihop is written for uplinks only, and only above 1. A file without it reads back with
    // Multihop left as it was.
    if (g->IsUplink() && Multihop > 1) out += fmt::format("\tmultihop {};\n", Multihop);
    if (g->RouteReflector.Enable) {
      out += "\trr client;\n";
      out += fmt::format("\trr cluster id {};\n",
                         g->RouteReflector.ClusterID ? g->RouteReflector.ClusterID->String() : net::IP().String());
    }
    if (BFD.Enabled) out += "\tbfd on;\n";
    out += "\tipv4 {\n\t\t" + table + "\n";
    // The limit is written for uplinks only, and only above 1. ReadConfig copies an uplink's limit
    // back into the instance's PrefixLimit.
    if (g->IsUplink() && g->PrefixLimit > 1) {
      out += fmt::format("\t\treceive limit {} action restart;\n", g->PrefixLimit);
    }
    out += "\t\timport keep filtered;\n";
    out += fmt::format("\t\timport filter {}Import;\n", t);
    if (g->IsUplink() || g->IsDownlink()) {
      // Uplink and downlink export through a function given the SVI address as next hop; other
      // groups use a plain filter.
      out += fmt::format("\t\texport where {}Export({});\n", t, g->RealNextHop().String());
    } else {
      out += fmt::format("\t\texport filter {}Export;\n", t);
    }
    out += "\t};\n}\n\n";
  }
  for (const auto& g : PeerGroup) {
    for (const auto& p : g->Peer) {
      out += fmt::format("protocol bgp {} from PeerGroup{}{} {{\n", p->Name(), String(g->Type), v);
      out += fmt::format("\tneighbor {};\n", p->Address.String());
      out += "}\n";
    }
    out += "\n";
  }
  out += "\n";
  return out;
}

// Throws through needRouter when the instance has no virtual router.
std::string BGP::file() const { return ObjectFile(settings_, needRouter()->DatalinkID(), attrs_.ID, kBgpSuffix); }

// Checks run group by group in order, so the first failing group names the error, and peers are
// checked only after every group passes. Nothing is written when it throws, since WriteConfig
// calls it first.
void BGP::CheckComplete() const {
  for (const auto& g : PeerGroup) {
    const std::string group = "peer group " + String(g->Type);
    if (g->LocalAddress.empty()) throw errors::Errorf("{}: no local address", group);
    if (g->RouteReflector.Enable && (!g->RouteReflector.ClusterID || g->RouteReflector.ClusterID->empty())) {
      throw errors::Errorf("{}: route reflector without a cluster id", group);
    }
    if ((g->IsUplink() || g->IsDownlink()) && g->RealNextHop().empty()) {
      throw errors::Errorf("{}: the datalink's SVI has no address to export as next hop", group);
    }
  }
  for (const auto& g : PeerGroup) {
    for (const auto& p : g->Peer) {
      if (p->Address.empty()) throw errors::Errorf("peer group {}: a peer without an address", String(g->Type));
    }
  }
}

void BGP::WriteConfig(TreeChange& change) const {
  CheckComplete();
  change.Write(file(), Render());
}

// Inside the commit, the stored file is read again, this owner's entries are dropped and the new
// prefixes added, so prefixes other owners wrote since this object was read survive. Only the
// networks come from the file; the rest of the object stays as it is in memory. An empty list
// withdraws all of this owner's prefixes.
void BGP::SetNetworks(const context::Context& ctx, const uuid::UUID& owner, const std::vector<net::IPNet>& prefixes) {
  commitUpdate(ctx, [&](TreeChange& change) {
    BGP stored;
    stored.ReadConfig(file());
    std::map<std::string, BGPNetwork> merged = std::move(stored.Network);
    std::erase_if(merged, [&](const auto& entry) { return entry.second.Network == owner; });
    Network = std::move(merged);
    for (const auto& prefix : prefixes) AddNetwork(prefix, owner);
    WriteConfig(change);
  });
}

namespace {

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A decimal that saturates at T's largest value.
template <typename T>
T Saturating(const std::string& digits) {
  uint64_t v = 0;
  for (char c : digits) {
    if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::numeric_limits<T>::max();
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

// A text net::ParseIP rejects, or one with no IPv4 form, gives the empty IP.
net::IP ParseAddress(const std::string& text) {
  auto ip = net::ParseIP(text);
  return ip ? ip->To4() : net::IP();
}

}  // namespace

// Called just after the "protocol bfd" line, so depth starts at 1 for that block. It counts nested
// blocks and returns once the protocol's closing brace is read. A timer that does not parse, or a
// multiplier that is not a run of at most ten digits within uint32, leaves the field unchanged.
void BGP::readBGPBFDConfig(std::istream& in) {
  int depth = 1;
  std::string raw;
  while (depth > 0 && std::getline(in, raw)) {
    std::string_view line = Trim(raw);
    auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!line.starts_with(prefix)) return std::nullopt;
      std::string_view rest = line.substr(prefix.size());
      if (rest.ends_with(';')) rest.remove_suffix(1);
      return rest;
    };
    if (auto v = value("min rx interval ")) {
      if (auto d = ParseDurationText(*v)) BFD.MinRxInterval = *d;
    } else if (auto v2 = value("min tx interval ")) {
      if (auto d = ParseDurationText(*v2)) BFD.MinTxInterval = *d;
    } else if (auto v3 = value("idle tx interval ")) {
      if (auto d = ParseDurationText(*v3)) BFD.IdleTxInterval = *d;
    } else if (auto v4 = value("multiplier ")) {
      std::string digits(*v4);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          digits.size() <= 10) {
        uint64_t m = std::stoull(digits);
        if (m <= std::numeric_limits<uint32_t>::max()) BFD.Multiplier = static_cast<uint32_t>(m);
      }
    }
    if (line.find('{') != std::string_view::npos) ++depth;
    if (line == "}" || line == "};") --depth;
  }
}

// Fills the object in one pass over the file, appending to its peer groups, so a fresh object
// reads the file back as written. group is the last template seen and takes the group-scoped
// lines; peer is the last peer protocol, waiting for its neighbor line. Lines matching no pattern
// are ignored, and the VRF is not read back.
void BGP::ReadConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw errors::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  static const std::regex kBfd(R"(protocol bfd Bfd\d+)");
  static const std::regex kRoute(
      R"(route (\d+\.\d+\.\d+\.\d+/\d+) blackhole \{ preference = 500; \}; # (\w{8}-\w{4}-\w{4}-\w{4}-\w{12}))");
  static const std::regex kTemplate(R"(template bgp PeerGroup(\w+?)\d+)");
  static const std::regex kLocal(R"(local (\d+\.\d+\.\d+\.\d+) as (\d+);)");
  static const std::regex kNeighborAS(R"(neighbor as (\d+);)");
  static const std::regex kMultihop(R"(multihop (\d+);)");
  static const std::regex kClusterID(R"(rr cluster id (\d+\.\d+\.\d+\.\d+);)");
  static const std::regex kLimit(R"(receive limit (\d+) action restart;)");
  static const std::regex kPeer(R"(protocol bgp (Peer\w+?\d_\d+_\d+_\d+_\d+) from PeerGroup(\w+?)\d)");
  static const std::regex kNeighbor(R"(neighbor (\d+\.\d+\.\d+\.\d+);)");

  BGPPeerGroup* group = nullptr;
  BGPPeer* peer = nullptr;
  std::string raw;
  std::smatch m;
  while (std::getline(in, raw)) {
    const std::string line(Trim(raw));
    if (std::regex_search(line, kBfd)) {
      BFD.Enabled = true;
      readBGPBFDConfig(in);
      continue;
    }
    // A route line needs a parsable prefix and owner ID, or it is skipped. No continue follows,
    // but a route line matches none of the later patterns.
    if (std::regex_search(line, m, kRoute)) {
      auto cidr = net::ParseCIDR(m[1].str());
      std::optional<uuid::UUID> owner;
      try {
        owner = uuid::UUID::Parse(m[2].str());
      } catch (const errors::Error&) {
      }
      if (cidr && owner) {
        net::IPNet prefix = cidr->second;  // the network, host bits cleared
        Network[prefix.String()] = BGPNetwork{prefix, *owner};
      }
    }
    // The lazy \w+? stops before the VRF digits, so PeerGroupUplink7 gives Uplink.
    if (std::regex_search(line, m, kTemplate)) {
      group = &AddPeerGroup(PeerGroupTypeFromString(m[1].str()));
      continue;
    }
    // Group-scoped lines only count after a template. The local line also sets the instance's ASN,
    // and any group's multihop line sets the instance's multihop.
    if (group != nullptr) {
      if (std::regex_search(line, m, kLocal)) {
        group->LocalAddress = ParseAddress(m[1].str());
        LocalASN = Saturating<uint32_t>(m[2].str());
        continue;
      }
      if (std::regex_search(line, m, kNeighborAS)) {
        group->PeerASN = Saturating<uint32_t>(m[1].str());
        continue;
      }
      if (std::regex_search(line, m, kMultihop)) {
        Multihop = Saturating<uint8_t>(m[1].str());
        continue;
      }
      if (line.find("rr client") != std::string::npos) {
        group->RouteReflector.Enable = true;
        continue;
      }
      if (std::regex_search(line, m, kClusterID)) {
        net::IP id = ParseAddress(m[1].str());
        group->RouteReflector.ClusterID = id.empty() ? std::nullopt : std::optional<net::IP>(id);
        continue;
      }
      if (std::regex_search(line, m, kLimit)) {
        group->PrefixLimit = Saturating<uint32_t>(m[1].str());
        if (group->IsUplink()) PrefixLimit = group->PrefixLimit;
        continue;
      }
    }
    // A peer joins the first group whose type text matches, and its address waits for the neighbor
    // line that follows.
    if (std::regex_search(line, m, kPeer)) {
      const std::string name = m[1].str();
      const std::string type = m[2].str();
      for (const auto& g : PeerGroup) {
        if (String(g->Type) != type) continue;
        peer = &g->AddPeer(net::IP());
        peer->name = name;
        break;
      }
      continue;
    }
    // Clearing peer after its address is set keeps later neighbor lines from overwriting it.
    if (peer != nullptr && line.find("neighbor") != std::string::npos) {
      if (std::regex_search(line, m, kNeighbor)) {
        peer->Address = ParseAddress(m[1].str());
        peer = nullptr;
      }
    }
  }
}

}  // namespace corvane::objects::router
