#include "internal/adapter/bird/static/static.h"

#include <fstream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/adapter/bird/route_listing.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird::static_ {

namespace {

struct Patterns {
  RE2 via{R"((?i)via\s(\d+\.\d+\.\d+\.\d+)\son\s(.+?)(\s.+?)*$)"};
  RE2 hostentry{R"((?i)via\s(\d+\.\d+\.\d+\.\d+)\s.+?$)"};
  // The static-protocol file the router objects write.
  RE2 file_route{R"(route\s(\d+\.\d+\.\d+\.\d+/\d+))"};
  RE2 file_hop{R"((recursive|via)\s(\d+\.\d+\.\d+\.\d+))"};
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

re2::StringPiece SP(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view SV(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

}  // namespace

struct RouteParser : RouteListing<StaticRoute, RouteParser> {
  void Begin(StaticRoute&) const {}
  bool Best(bool star) const { return star; }

  void Bracket(std::string_view group) {
    if (auto t = ParseRFC1123Z(group)) current->Date = *t;
  }

  // Captures are views into the line: a large table parses without an
  // allocation per group.
  void Via(std::string_view text) {
    re2::StringPiece a, b;
    if (RE2::PartialMatch(SP(text), P().via, &a, &b)) {
      auto ip = net::ParseIP(SV(a));
      if (!ip) return;
      auto words = Fields(SV(b));
      current->NextHop.push_back({*ip, words.empty() ? std::string() : std::string(words.front())});
    }
  }

  void Attribute(std::string_view text) {
    if (text.starts_with("preference:")) {
      if (auto v = ParseUint16(TrimSpace(text.substr(11)))) current->Distance = *v;
    } else if (text.starts_with("hostentry:")) {
      std::string a;
      if (RE2::PartialMatch(SP(text), P().hostentry, &a)) {
        if (auto ip = net::ParseIP(a)) {
          current->Recursive = true;
          current->Hostentry = *ip;
        }
      }
    }
  }
};

std::vector<std::shared_ptr<StaticRoute>> ParseRoutes(std::string_view raw, bool has_prefix,
                                                      std::chrono::system_clock::time_point now) {
  RouteParser p;
  p.has_prefix = has_prefix;
  p.now = now;
  WalkReply(raw, [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); });
  return std::move(p.result);
}

std::vector<std::shared_ptr<StaticRoute>> ShowRoute(const context::Context& ctx, const Client& client,
                                                    std::string_view table, const std::optional<net::IPNet>& prefix) {
  CheckSymbol("table", table);
  std::string cmd = fmt::format("show route all table {} where source = RTS_STATIC", table);
  if (prefix) {
    if (prefix->ip.empty() || prefix->mask.Size().second == 0) {
      throw errors::Errorf("prefix {}: not a network", prefix->String());
    }
    cmd += fmt::format(" for {}", prefix->String());
  }
  RouteParser p;
  p.has_prefix = prefix.has_value();
  p.now = std::chrono::system_clock::now();
  auto line = [&](std::optional<int64_t> code, std::string_view text) { p.Line(code, text); };
  client.Show(ctx, cmd, [&](std::string_view raw) { WalkLine(raw, line); });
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
    if (line.size() > kMaxLine) return std::nullopt;
    std::string text;
    if (RE2::PartialMatch(line, p.file_route, &text)) {
      if (auto cidr = net::ParseCIDR(text)) {
        current = text;
        auto& slot = routes[text];
        if (!slot) {
          slot = std::make_shared<StaticRoute>();
          // The address as written, not masked: the file is the caller's own.
          slot->Prefix = net::IPNet{cidr->first, cidr->second.mask};
        }
      }
    }
    std::string word, addr;
    if (current && RE2::PartialMatch(line, p.file_hop, &word, &addr)) {
      if (auto ip = net::ParseIP(addr)) routes[*current]->NextHop.push_back({*ip, ""});
    }
  }
  if (in.bad()) return std::nullopt;
  return routes;
}

}  // namespace corvane::adapter::bird::static_
