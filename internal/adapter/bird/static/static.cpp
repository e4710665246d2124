/*
 * Turns BIRD's static-route replies and a router's static-protocol file into StaticRoute objects.
 * RouteParser supplies the hooks that RouteListing calls for header, next-hop and attribute lines.
 * ParseRoutes feeds it a whole reply, and ShowRoute feeds it line by line as the client streams
 * the listing. ShowRoute then queries 'show static' once for each protocol seen in a header and
 * marks the routes StaticProtocolLine finds there as recursive. GetStaticRouteConfig reads the
 * file with regular expressions, collecting hops under the last route prefix seen.
 */
#include "internal/adapter/bird/static/static.h"

#include <fstream>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/adapter/bird/route_listing.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::static_ {

namespace {

struct Patterns {
  // Gateway address after 'via' and the text after 'on'. The interface capture may run on past the
  // interface, so Via keeps only its first field.
  RE2 via{R"((?i)via\s(\d+\.\d+\.\d+\.\d+)\son\s(.+?)(\s.+?)*$)"};
  // First dotted address after 'via' on a hostentry attribute line.
  RE2 hostentry{R"((?i)via\s(\d+\.\d+\.\d+\.\d+)\s.+?$)"};
  // The static-protocol file the router objects write.
  RE2 file_route{R"(route\s(\d+\.\d+\.\d+\.\d+/\d+))"};
  // A hop in the file: 'recursive' or 'via' and the address after it. PartialMatch yields only the
  // first one on a line.
  RE2 file_hop{R"((recursive|via)\s(\d+\.\d+\.\d+\.\d+))"};
};

// Compiled once on first use, then shared by every caller.
const Patterns& P() {
  static const Patterns p;
  return p;
}

re2::StringPiece SP(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view SV(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

}  // namespace

struct RouteParser : RouteListing<StaticRoute, RouteParser> {
  void Begin(StaticRoute&) const {}
  // The header's star is used as the best-route flag unchanged.
  bool Best(bool star) const { return star; }

  // Only a full dated bracket with a zone replaces the `now` stored when the route opened; a
  // clock-only bracket such as '12:00:00.000' leaves it.
  void Bracket(std::string_view group) {
    if (auto t = ParseRFC1123Z(group)) current->Date = *t;
  }

  // BIRD 2 names no host entry under a recursive route: the routes' static
  // protocols are asked afterwards ("show static"), so each route keeps the
  // protocol its header names.
  void Protocol(std::string_view name) { protocol_of[current.get()] = std::string(name); }
  // Keyed by route pointer, which stays valid while the result's shared_ptrs hold the routes.
  std::unordered_map<const StaticRoute*, std::string> protocol_of;

  // Captures are views into the line: a large table parses without an
  // allocation per group.
  void Via(std::string_view text) {
    // A device route ("dev eth0") has an interface and no gateway.
    if (auto words = Fields(text); words.size() >= 2 && words[0] == "dev") {
      // An empty address marks a device route, with only the interface set.
      current->NextHop.push_back({net::IP(), std::string(words[1])});
      return;
    }
    re2::StringPiece a, b;
    if (RE2::PartialMatch(SP(text), P().via, &a, &b)) {
      auto ip = net::ParseIP(SV(a));
      // A gateway that does not parse as an address adds no hop.
      if (!ip) return;
      auto words = Fields(SV(b));
      // The interface is the first word after 'on', or empty when nothing follows it.
      current->NextHop.push_back({*ip, words.empty() ? std::string() : std::string(words.front())});
    }
  }

  void Attribute(std::string_view text) {
    // substr(11) skips 'preference:'. A value that is not a number or is too large for uint16_t
    // leaves the Distance taken from the header.
    if (text.starts_with("preference:")) {
      if (auto v = ParseUint16(TrimSpace(text.substr(11)))) current->Distance = *v;
    } else if (text.starts_with("hostentry:")) {
      std::string a;
      // The address after 'via' becomes the host entry; a line that does not parse leaves the
      // route non-recursive.
      if (RE2::PartialMatch(SP(text), P().hostentry, &a)) {
        if (auto ip = net::ParseIP(a)) {
          current->Recursive = true;
          current->Hostentry = *ip;
        }
      }
    }
  }
};

// Parses a reply already held in memory; with has_prefix set, only the most specific completed
// route is kept.
std::vector<std::shared_ptr<StaticRoute>> ParseRoutes(std::string_view raw, bool has_prefix,
                                                      std::chrono::system_clock::time_point now) {
  RouteParser p;
  p.has_prefix = has_prefix;
  p.now = now;
  WalkReply(raw, [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); });
  return std::move(p.result);
}

std::map<std::string, net::IP> ParseStaticProtocol(std::string_view raw) {
  std::map<std::string, net::IP> out;
  std::optional<net::IPNet> net;
  // `net` carries the network from one line to the next, since a recursion line can follow the
  // line that names its network.
  WalkReply(raw, [&](std::optional<int64_t>, std::string_view text) { StaticProtocolLine(text, net, out); });
  return out;
}

void StaticProtocolLine(std::string_view text, std::optional<net::IPNet>& net, std::map<std::string, net::IP>& out) {
  auto words = Fields(text);
  size_t i = 0;
  if (!words.empty()) {
    if (auto cidr = net::ParseCIDR(words[0])) {
      net = cidr->second;
      i = 1;
    }
  }
  // Needs a known network plus two words from i on: 'recursive' and an address.
  if (!net || i + 2 > words.size() || words[i] != "recursive") return;
  if (auto ip = net::ParseIP(words[i + 1])) out[net->String()] = *ip;
}

std::vector<std::shared_ptr<StaticRoute>> ShowRoute(const context::Context& ctx, const Client& client,
                                                    std::string_view table, const std::optional<net::IPNet>& prefix) {
  // The table name must be a symbol before it is put into the command, so it cannot carry spaces
  // or line breaks.
  CheckSymbol("table", table);
  std::string cmd = fmt::format("show route all table {} where source = RTS_STATIC", table);
  if (prefix) {
    // A prefix with an empty address or a mask of size zero is refused before anything is sent.
    if (prefix->ip.empty() || prefix->mask.Size().second == 0) {
      throw errors::Errorf("prefix {}: not a network", prefix->String());
    }
    cmd += fmt::format(" for {}", prefix->String());
  }
  RouteParser p;
  p.has_prefix = prefix.has_value();
  p.now = std::chrono::system_clock::now();
  auto line = [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); };
  // Lines are parsed as they stream in rather than collected first; Show throws on a failure code
  // or a cut reply.
  client.Show(ctx, cmd, [&](std::string_view raw) { WalkLine(raw, line); });

  std::map<std::string, std::vector<StaticRoute*>> by_protocol;
  for (auto& r : p.result) {
    auto it = p.protocol_of.find(r.get());
    // Only protocols named by a valid symbol are queried, so header text cannot add a word or line
    // to the 'show static' command.
    if (it != p.protocol_of.end() && IsSymbol(it->second)) by_protocol[it->second].push_back(r.get());
  }
  for (auto& [protocol, routes] : by_protocol) {
    std::map<std::string, net::IP> recursive;
    // A fresh `net` for each protocol keeps one reply's network from carrying into the next.
    std::optional<net::IPNet> net;
    client.Show(ctx, "show static " + protocol,
                [&](std::string_view raw) { WalkLine(raw, [&](std::optional<int64_t>, std::string_view text) {
                                              StaticProtocolLine(text, net, recursive);
                                            }); });
    for (StaticRoute* r : routes) {
      if (auto it = recursive.find(r->Prefix.String()); it != recursive.end()) {
        r->Recursive = true;
        r->Hostentry = it->second;
      }
    }
  }
  return std::move(p.result);
}

std::optional<std::map<std::string, std::shared_ptr<StaticRoute>>> GetStaticRouteConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  const Patterns& p = P();
  std::map<std::string, std::shared_ptr<StaticRoute>> routes;
  std::optional<std::string> current;
  std::string line;
  while (std::getline(in, line)) {
    // A single line longer than kMaxLine makes the whole file count as unreadable.
    if (line.size() > kMaxLine) return std::nullopt;
    std::string text;
    if (RE2::PartialMatch(line, p.file_route, &text)) {
      if (auto cidr = net::ParseCIDR(text)) {
        current = text;
        // A prefix written twice shares one route, so the hops of both lines collect on it.
        auto& slot = routes[text];
        if (!slot) {
          slot = std::make_shared<StaticRoute>();
          // The address as written, not masked: the file is the caller's own.
          slot->Prefix = net::IPNet{cidr->first, cidr->second.mask};
        }
      }
    }
    std::string word, addr;
    // A hop counts only after some route prefix has been seen. 'recursive' is stored as a plain
    // next hop without setting Recursive.
    if (current && RE2::PartialMatch(line, p.file_hop, &word, &addr)) {
      if (auto ip = net::ParseIP(addr)) routes[*current]->NextHop.push_back({*ip, ""});
    }
  }
  // A read error, as opposed to the end of the file, also gives nullopt.
  if (in.bad()) return std::nullopt;
  return routes;
}

}  // namespace corvane::adapter::bird::static_
