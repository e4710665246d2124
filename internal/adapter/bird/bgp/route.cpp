// ShowRoute: "show route all table <T> where source = RTS_BGP ..." into
// BGPRoute records.
//
// BIRD prints a route as a header section (code 1007: prefix, type, the
// bracket with protocol, time and "from", the star of the preferred route,
// the preference in parentheses; then "via ... on <if>" lines), a type line
// (1008) and an attribute section (1012). The first route of a table follows
// the "Table X:" title as a continuation line of its 1007 section.
#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/adapter/bird/bgp/bgp.h"
#include "internal/adapter/bird/route_listing.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::bgp {

namespace {

struct Patterns {
  RE2 via{R"((?i)via\s\d+\.\d+\.\d+\.\d+\son\s(.+?)$)"};
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

// Captures are views into the line: a large table parses without an
// allocation per group.
using Piece = re2::StringPiece;
bool Match(std::string_view text, const RE2& re, Piece* a) {
  return RE2::PartialMatch(Piece(text.data(), text.size()), re, a);
}
std::string_view SV(Piece p) { return std::string_view(p.data(), p.size()); }

// Attribute lines: the names BIRD 2 prints, and the older bgp_* names.
enum class Attr { kPreference, kFrom, kPath, kOrigin, kNextHop, kLocalPref, kMed, kCommunity, kExt, kLarge };
struct AttrName {
  std::string_view prefix;
  Attr attr;
};
constexpr AttrName kAttrs[] = {
    {"preference:", Attr::kPreference},
    {"from:", Attr::kFrom},
    {"bgp_path:", Attr::kPath},
    {"BGP.as_path:", Attr::kPath},
    {"bgp_origin:", Attr::kOrigin},
    {"BGP.origin:", Attr::kOrigin},
    {"bgp_next_hop:", Attr::kNextHop},
    {"BGP.next_hop:", Attr::kNextHop},
    {"bgp_local_pref:", Attr::kLocalPref},
    {"BGP.local_pref:", Attr::kLocalPref},
    {"bgp_med:", Attr::kMed},
    {"BGP.med:", Attr::kMed},
    {"bgp_community:", Attr::kCommunity},
    {"BGP.community:", Attr::kCommunity},
    {"bgp_ext_community:", Attr::kExt},
    {"BGP.ext_community:", Attr::kExt},
    {"bgp_large_community:", Attr::kLarge},
    {"BGP.large_community:", Attr::kLarge},
};

}  // namespace

struct RouteParser : RouteListing<BGPRoute, RouteParser> {
  bool filtered = false;

  void Begin(BGPRoute& r) const { r.Hidden = filtered; }
  bool Best(bool star) const { return !current->Hidden && star; }

  // The bracket's text after the protocol name: the time, then " from X"
  // when the route was learnt from another address than its next hop.
  void Bracket(std::string_view group) {
    size_t from = group.find(" from ");
    if (from != std::string_view::npos) {
      if (auto ip = net::ParseIP(TrimSpace(group.substr(from + 6)))) current->From = *ip;
      group = group.substr(0, from);
    }
    if (auto t = ParseRFC1123Z(group)) current->Date = *t;
  }

  void Via(std::string_view text) {
    Piece iface;
    if (Match(text, P().via, &iface)) current->Interface = std::string(SV(iface));
  }

  void Attribute(std::string_view text) {
    for (const AttrName& a : kAttrs) {
      if (!text.starts_with(a.prefix)) continue;
      std::string_view rest = TrimSpace(text.substr(a.prefix.size()));
      BGPRoute& r = *current;
      switch (a.attr) {
        case Attr::kPreference:
          if (auto v = ParseUint16(rest)) r.Distance = *v;
          break;
        case Attr::kFrom:
          r.From = net::ParseIP(rest).value_or(net::IP());
          break;
        case Attr::kPath:
          for (auto piece : SplitOn(rest, " "))
            if (auto v = ParseUint32(piece)) r.AsPath.push_back(*v);
          break;
        case Attr::kOrigin:
          r.Origin = OriginFromString(rest);
          break;
        case Attr::kNextHop:
          r.NextHop = net::ParseIP(rest).value_or(net::IP());
          break;
        case Attr::kLocalPref:
          if (auto v = ParseUint32(rest)) r.LocalPref = *v;
          break;
        case Attr::kMed:
          if (auto v = ParseUint32(rest)) r.Med = *v;
          break;
        case Attr::kCommunity:
        case Attr::kExt:
        case Attr::kLarge: {
          auto& list = a.attr == Attr::kCommunity ? r.Community : a.attr == Attr::kExt ? r.ExtCommunity : r.LargeCommunity;
          for (auto piece : SplitOn(rest, ") (")) list.push_back(PrepareCommunity(piece));
          break;
        }
      }
      return;
    }
  }
};

std::vector<std::shared_ptr<BGPRoute>> ParseRoutes(std::string_view raw, bool has_prefix, bool filtered,
                                                   std::chrono::system_clock::time_point now) {
  RouteParser p;
  p.has_prefix = has_prefix;
  p.now = now;
  p.filtered = filtered;
  WalkReply(raw, [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); });
  return std::move(p.result);
}

std::string RouteCommand(std::string_view table, const std::optional<net::IPNet>& prefix, RouteDirection direction,
                         std::string_view peer, bool filtered) {
  std::string cmd = fmt::format("show route all table {} where source = RTS_BGP", table);
  if (prefix) cmd += fmt::format(" for {}", prefix->String());
  if (!peer.empty()) {
    if (direction == 1) cmd += fmt::format(" protocol {}", peer);
    if (direction == 2) cmd += fmt::format(" export {}", peer);
  }
  if (filtered && direction != 2) cmd += " filtered";
  return cmd;
}

std::vector<std::shared_ptr<BGPRoute>> ShowRoute(const context::Context& ctx, const Client& client,
                                                 std::string_view table, const std::optional<net::IPNet>& prefix,
                                                 RouteDirection direction, std::string_view peer, bool filtered) {
  CheckSymbol("table", table);
  if (!peer.empty()) CheckSymbol("protocol", peer);
  if (prefix && (prefix->ip.empty() || prefix->mask.Size().second == 0)) {
    throw errors::Errorf("prefix {}: not a network", prefix->String());
  }
  RouteParser p;
  p.has_prefix = prefix.has_value();
  p.now = std::chrono::system_clock::now();
  p.filtered = filtered;
  auto line = [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); };
  client.Show(ctx, RouteCommand(table, prefix, direction, peer, filtered), [&](std::string_view raw) { WalkLine(raw, line); });
  return std::move(p.result);
}

}  // namespace corvane::adapter::bird::bgp
