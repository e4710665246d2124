// Address, route and rule entries: one table of words per kind drives the
// line renderer, the reader and Equals; the block writers wrap the lines.
#include <fmt/format.h>

#include <functional>
#include <unordered_map>

#include "internal/adapter/keepalived/types.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

// One field of an entry line: the keyword(s) that read it, the words it
// writes, its comparison and its word check.
template <class R>
struct WordRow {
  // Words that select this row in WordTable::Find. An empty list leaves the row out of the index,
  // so it is written and compared but never read by keyword. The leading address of an Address and
  // the leading "nexthop" of a NextHop are such rows.
  std::vector<std::string_view> keywords;
  // Appends this field's words, or nothing when the field is unset, so an unset field leaves no
  // trace on the line.
  std::function<void(Words& out, const R& r)> render;
  // Reads the field from w[i] (its keyword) onwards; returns the index of
  // the next unread word.
  std::function<size_t(R& r, const Words& w, size_t i)> parse;
  // WordTable::Equal needs this to hold for every row, so each field takes part in Equals.
  std::function<bool(const R& a, const R& b)> equal;
  // Optional. When set, it appends a message for each word of the field that wordProblem rejects,
  // led by the field's name.
  std::function<void(const R& r, std::vector<std::string>& out)> words;
};

// Holds the rows of one entry kind in writing order, plus an index from each keyword to its row.
template <class R>
class WordTable {
 public:
  // index_ keeps pointers into rows_ and views of the keywords, so rows_ must not change after
  // this body runs; rows_ has already been moved in when the loop starts. A keyword listed by two
  // rows maps to the first one, because emplace keeps an existing key.
  explicit WordTable(std::vector<WordRow<R>> rows) : rows_(std::move(rows)) {
    for (const auto& row : rows_) {
      for (auto kw : row.keywords) index_.emplace(kw, &row);
    }
  }
  // Rows write in table order, so the order of the rows is the order of the words on the line.
  std::string Render(const R& r) const {
    Words w;
    for (const auto& row : rows_) row.render(w, r);
    return joinWords(w);
  }
  bool Equal(const R& a, const R& b) const {
    for (const auto& row : rows_) {
      if (!row.equal(a, b)) return false;
    }
    return true;
  }
  // Returns null for a word no row claims; the readers turn that into an "invalid ... option"
  // error.
  const WordRow<R>* Find(std::string_view kw) const {
    auto it = index_.find(kw);
    return it == index_.end() ? nullptr : it->second;
  }
  // Rows without a words check are skipped.
  void WordProblems(const R& r, std::vector<std::string>& out) const {
    for (const auto& row : rows_) {
      if (row.words) row.words(r, out);
    }
  }

 private:
  std::vector<WordRow<R>> rows_;
  std::unordered_map<std::string_view, const WordRow<R>*> index_;
};

// What a value keyword does when it is the last word: an address entry
// fails with its own message, routes and rules stop reading quietly.
struct Missing {
  const char* message = nullptr;  // null: stop reading
};

// Returns the index of the value word after keyword w[i]. When the keyword is the last word, it
// throws the entry's message or returns w.size(); a parser then returns past the end and the
// reading loop stops. Example: w = {"dev"}, i = 0, no message: 1 < 1 fails, it returns 1, and the
// parser returns 2.
size_t valueOrEnd(const Words& w, size_t i, Missing m) {
  if (i + 1 < w.size()) return i + 1;
  if (m.message) throw errors::Error(m.message);
  return w.size();
}

// Adds a message made of the field name and wordProblem's text, such as "dev " followed by that
// text.
void checkWord(std::vector<std::string>& out, std::string_view what, std::string_view w) {
  if (auto p = wordProblem(w, false)) out.push_back(std::string(what) + " " + *p);
}

// Boolean field, written as the bare keyword when true. Reading it sets true and consumes only the
// keyword. The first name is the written form and aliases are only read, so "nodad" reads in and
// writes back as "-nodad".
template <class R>
WordRow<R> WFlag(std::string_view kw, bool R::*f, std::vector<std::string_view> alias = {}) {
  alias.insert(alias.begin(), kw);
  return {alias, [kw, f](Words& out, const R& r) { if (r.*f) out.emplace_back(kw); },
          [f](R& r, const Words&, size_t i) { r.*f = true; return i + 1; },
          [f](const R& a, const R& b) { return a.*f == b.*f; }, {}};
}

// String field, written as "keyword value" only when non-empty. A keyword with no value after it
// either throws the Missing message or leaves the field as it was.
template <class R>
WordRow<R> WText(std::string_view kw, std::string R::*f, Missing m = {}) {
  return {{kw},
          [kw, f](Words& out, const R& r) {
            if (!(r.*f).empty()) {
              out.emplace_back(kw);
              out.push_back(r.*f);
            }
          },
          [f, m](R& r, const Words& w, size_t i) {
            size_t v = valueOrEnd(w, i, m);
            if (v < w.size()) r.*f = w[v];
            return v + 1;
          },
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [kw, f](const R& r, std::vector<std::string>& out) { checkWord(out, kw, r.*f); }};
}

// Address field, written only when it is not unspecified. An unreadable value stores an empty
// net::IP, which the writer then skips, so the word is dropped rather than rejected.
template <class R>
WordRow<R> WAddr(std::string_view kw, net::IP R::*f, Missing m = {}, std::vector<std::string_view> alias = {}) {
  alias.insert(alias.begin(), kw);
  return {alias,
          [kw, f](Words& out, const R& r) {
            if (!isIPUnspecified(r.*f)) {
              out.emplace_back(kw);
              out.push_back(ipText(r.*f));
            }
          },
          [f, m](R& r, const Words& w, size_t i) {
            size_t v = valueOrEnd(w, i, m);
            if (v < w.size()) r.*f = readIP(w[v]).value_or(net::IP());
            return v + 1;
          },
          [f](const R& a, const R& b) { return equalIP(a.*f, b.*f); }, {}};
}

// Optional integer, written when present; aliases are only read, as with WFlag.
template <class R>
WordRow<R> WOptInt(std::string_view kw, std::optional<int64_t> R::*f, std::vector<std::string_view> alias = {}) {
  alias.insert(alias.begin(), kw);
  return {alias,
          [kw, f](Words& out, const R& r) {
            if (r.*f) {
              out.emplace_back(kw);
              out.push_back(std::to_string(*(r.*f)));
            }
          },
          [f](R& r, const Words& w, size_t i) {
            size_t v = valueOrEnd(w, i, {});
            if (v < w.size()) r.*f = readInt(w[v]);  // unreadable: absent
            return v + 1;
          },
          [f](const R& a, const R& b) { return equalPtr(a.*f, b.*f); }, {}};
}

// "default" and "all" are 0.0.0.0/0; "a/n" keeps the address as written; a
// bare address gets its full prefix.
net::IPNet parseIPNet(std::string_view w) {
  if (w == "default" || w == "all") return {net::IP::V4(0, 0, 0, 0), net::IPMask::CIDRMask(0, 32)};
  if (w.find('/') != std::string_view::npos) {
    auto c = net::ParseCIDR(w);
    // A malformed prefix throws here rather than being dropped like other unreadable values.
    if (!c) throw errors::Error(fmt::format("invalid CIDR address: {}", w));
    return {c->first, c->second.mask};
  }
  auto ip = readIP(w);
  if (!ip) throw errors::Error(fmt::format("invalid ip: {}", w));
  bool v4 = ip->IsV4();
  return {v4 ? ip->To4() : *ip, net::IPMask::CIDRMask(v4 ? 32 : 128, v4 ? 32 : 128)};
}

template <class R>
WordRow<R> WOptNet(std::string_view kw, std::optional<net::IPNet> R::*f) {
  return {{kw},
          [kw, f](Words& out, const R& r) {
            if (r.*f) {
              out.emplace_back(kw);
              out.push_back(formatIPNet(*(r.*f)));
            }
          },
          [f](R& r, const Words& w, size_t i) {
            size_t v = valueOrEnd(w, i, {});
            if (v < w.size()) r.*f = parseIPNet(w[v]);
            return v + 1;
          },
          [f](const R& a, const R& b) { return equalIPNetPtr(a.*f, b.*f); }, {}};
}

// ---- Address ----
const WordTable<Address>& addressTable() {
  using A = Address;
  // Built on first use and kept for the life of the process. The first row writes the address with
  // no keyword; parseAddressFields reads it from the first word, not through the index.
  static const WordTable<A> t({
      {{}, [](Words& out, const A& a) { out.push_back(formatIPNet(a.IP)); }, {},
       [](const A& a, const A& b) { return equalIPNet(a.IP, b.IP); }, {}},
      WAddr<A>("brd", &A::Broadcast, {"broadcast address missing"}, {"broadcast"}),
      WText<A>("dev", &A::Dev, {"dev is missing"}),
      WFlag<A>("use_vmac", &A::UseVMAC),
      WText<A>("scope", &A::Scope, {"scope is missing"}),
      WText<A>("label", &A::Label, {"label is missing"}),
      WAddr<A>("peer", &A::Peer, {"peer is missing"}),
      WFlag<A>("home", &A::Home),
      WFlag<A>("-nodad", &A::NoDAD, {"nodad"}),
      WFlag<A>("mngtmpaddr", &A::ManageTempAddr),
      WFlag<A>("noprefixroute", &A::NoPrefixRoute),
      WFlag<A>("autojoin", &A::AutoJoin),
      WFlag<A>("no_track", &A::NoTrack),
      {{"preferred_lft"},
       [](Words& out, const A& a) {
         if (a.PreferredLft) {
           out.emplace_back("preferred_lft");
           out.push_back(*a.PreferredLft);
         }
       },
       [](A& a, const Words& w, size_t i) {
         // Unlike the other optional values, a missing preferred_lft value throws, so w[v] below
         // is always in range.
         size_t v = valueOrEnd(w, i, {"preferred_lft value is missing"});
         a.PreferredLft = w[v];
         return v + 1;
       },
       [](const A& a, const A& b) { return equalPtr(a.PreferredLft, b.PreferredLft); },
       [](const A& a, std::vector<std::string>& out) {
         if (a.PreferredLft) checkWord(out, "preferred_lft", *a.PreferredLft);
       }},
      WText<A>("track_group", &A::TrackGroup, {"track_group is missing"}),
  });
  return t;
}

// ---- NextHop ----
const WordTable<NextHop>& nextHopTable() {
  using H = NextHop;
  // The keyword-less first row writes the "nexthop" word that starts each hop, and it counts as
  // equal for any two hops.
  static const WordTable<H> t({
      {{}, [](Words& out, const H&) { out.emplace_back("nexthop"); }, {}, [](const H&, const H&) { return true; }, {}},
      WAddr<H>("via", &H::Via),
      WText<H>("dev", &H::Dev),
      WFlag<H>("onlink", &H::Onlink),
      WOptInt<H>("weight", &H::Weight),
  });
  return t;
}

// ---- Route ----
const WordTable<Route>& routeTable() {
  using R = Route;
  // Family and type are single bare words, each read through several keywords. The destination is
  // written with no keyword, and the features and nexthop rows are read by parseRouteFields.
  static const WordTable<R> t({
      {{"inet", "inet6"}, [](Words& out, const R& r) { if (!r.Family.empty()) out.push_back(r.Family); },
       [](R& r, const Words& w, size_t i) { r.Family = w[i]; return i + 1; },
       [](const R& a, const R& b) { return a.Family == b.Family; },
       [](const R& r, std::vector<std::string>& out) { checkWord(out, "family", r.Family); }},
      {{"blackhole", "unreachable", "prohibit", "throw"},
       [](Words& out, const R& r) { if (!r.Type.empty()) out.push_back(r.Type); },
       [](R& r, const Words& w, size_t i) { r.Type = w[i]; return i + 1; },
       [](const R& a, const R& b) { return a.Type == b.Type; },
       [](const R& r, std::vector<std::string>& out) { checkWord(out, "type", r.Type); }},
      WAddr<R>("src", &R::Src),
      {{"to"},
       [](Words& out, const R& r) { if (r.Dst) out.push_back(formatIPNet(*r.Dst)); },
       [](R& r, const Words& w, size_t i) {
         // "to NET" reads the destination, but the writer puts the network down bare;
         // parseRouteFields reads a bare network back into Dst.
         size_t v = valueOrEnd(w, i, {});
         if (v < w.size()) r.Dst = parseIPNet(w[v]);
         return v + 1;
       },
       [](const R& a, const R& b) { return equalIPNetPtr(a.Dst, b.Dst); }, {}},
      {{"via", "gw", "or"},
       [](Words& out, const R& r) {
         // The first gateway is written as "via" and later ones as "or". Reading appends on via,
         // gw or or, so "via A or B" comes back as two entries in the same order.
         for (size_t k = 0; k < r.Via.size(); ++k) {
           out.emplace_back(k == 0 ? "via" : "or");
           out.push_back(ipText(r.Via[k]));
         }
       },
       [](R& r, const Words& w, size_t i) {
         size_t v = valueOrEnd(w, i, {});
         if (v < w.size()) {
           // An unreadable gateway is skipped without an error.
           if (auto ip = readIP(w[v])) r.Via.push_back(*ip);
         }
         return v + 1;
       },
       [](const R& a, const R& b) {
         // Gateways compare in order, so [A, B] and [B, A] differ.
         if (a.Via.size() != b.Via.size()) return false;
         for (size_t k = 0; k < a.Via.size(); ++k) {
           if (!equalIP(a.Via[k], b.Via[k])) return false;
         }
         return true;
       },
       {}},
      WText<R>("dev", &R::Dev),
      WText<R>("scope", &R::Scope),
      WText<R>("table", &R::Table),
      WText<R>("tos", &R::Tos),
      WText<R>("protocol", &R::Protocol),
      WOptInt<R>("priority", &R::Priority),
      WOptInt<R>("mtu", &R::MTU),
      WOptInt<R>("hoplimit", &R::HopLimit),
      WOptInt<R>("advmss", &R::AdvMSS),
      WOptInt<R>("rtt", &R::RTT),
      WOptInt<R>("rttvar", &R::RTTVar),
      WOptInt<R>("reordering", &R::Reordering),
      WOptInt<R>("window", &R::Window),
      WOptInt<R>("cwnd", &R::Cwnd),
      WOptInt<R>("ssthresh", &R::Ssthresh),
      WOptInt<R>("lock", &R::Lock),
      WText<R>("realms", &R::Realms),
      WOptInt<R>("rto_min", &R::RtoMin),
      WOptInt<R>("initcwnd", &R::InitCwnd),
      WOptInt<R>("initrwnd", &R::InitRwnd),
      WText<R>("vrf", &R::VRF),
      {{"features"},
       [](Words& out, const R& r) {
         // Features are written as "features f1 f2" with no end marker; the reader stops at the
         // next route keyword.
         if (r.Features.empty()) return;
         out.emplace_back("features");
         for (const auto& f : r.Features) out.push_back(f);
       },
       {},  // read by the route reader: the list runs up to the next keyword
       [](const R& a, const R& b) { return a.Features == b.Features; },
       [](const R& r, std::vector<std::string>& out) {
         for (const auto& f : r.Features) checkWord(out, "features", f);
       }},
      WFlag<R>("append", &R::Append),
      WFlag<R>("onlink", &R::Onlink),
      WOptInt<R>("weight", &R::Weight),
      {{"nexthop"},
       [](Words& out, const R& r) {
         // Each hop's words come from renderNextHop, and each hop starts with "nexthop".
         for (const auto& h : r.Nexthops) {
           for (auto& w : renderNextHop(h)) out.push_back(std::move(w));
         }
       },
       {},  // read by the route reader
       [](const R& a, const R& b) { return equalList(a.Nexthops, b.Nexthops); },
       [](const R& r, std::vector<std::string>& out) {
         // Only the device of each hop goes through the word check.
         for (const auto& h : r.Nexthops) checkWord(out, "nexthop dev", h.Dev);
       }},
      WText<R>("track_group", &R::TrackGroup),
      WFlag<R>("no_track", &R::NoTrack),
  });
  return t;
}

// Words that end a features list in parseRouteFields. The keys view string literals, so they stay
// valid for the life of the process.
bool isRouteKeyword(std::string_view w) {
  static const std::unordered_map<std::string_view, bool> kWords = [] {
    std::unordered_map<std::string_view, bool> m;
    for (auto k : {"gw", "or", "to", "dev", "mtu", "rtt", "src", "tos", "via", "vrf", "cwnd", "inet", "lock",
                   "inet6", "scope", "table", "advmss", "append", "onlink", "realms", "rttvar", "weight", "window",
                   "nexthop", "rto_min", "features", "hoplimit", "initcwnd", "initrwnd", "no_track", "priority",
                   "protocol", "ssthresh", "reordering", "track_group"}) {
      m.emplace(k, true);
    }
    return m;
  }();
  return kWords.count(w) != 0;
}

// ---- Rule ----
std::optional<uint32_t> parseMarkPart(std::string_view s) {
  std::string digits;
  int base = 10;
  std::string_view body = s;
  // Prefix rules, in either case: "0x" is hex, "0o" octal, "0b" binary, and any other leading 0
  // means octal. A lone "0" stays decimal because the check needs two characters. Example: "010"
  // is 8, "0X10" is 16.
  if (body.size() > 1 && body[0] == '0') {
    char p = static_cast<char>(body[1] | 0x20);
    if (p == 'x') {
      base = 16;
      body.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      body.remove_prefix(2);
    } else if (p == 'b') {
      base = 2;
      body.remove_prefix(2);
    } else {
      base = 8;
      body.remove_prefix(1);
    }
  }
  for (size_t i = 0; i < body.size(); ++i) {
    // An underscore is dropped only when it has a character on both sides, so "1_000" is 1000. A
    // leading or trailing underscore is kept and then fails the digit test below.
    if (body[i] == '_' && i > 0 && i + 1 < body.size()) continue;
    digits.push_back(body[i]);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // A digit at or above the base fails, so "0b2" and "09" both return nullopt.
    if (d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so v stays within 32 bits before the next multiply and the 64-bit
    // value cannot wrap. "0x100000000" fails.
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Throws on any unreadable mark, so a bad fwmark fails the whole rule read.
uint32_t parseMark(std::string_view s) {
  auto v = parseMarkPart(s);
  if (!v) throw errors::Error(fmt::format("strconv.ParseUint: parsing \"{}\": invalid syntax", s));
  return *v;
}

// Example: "1000" gives {1000, 1000}, "1000-2000" gives {1000, 2000}, and "-5-3" splits at the
// second dash into {-5, 3}.
std::pair<int64_t, int64_t> parseRange(std::string_view w) {
  auto dash = w.find('-', 1);  // a leading minus sign belongs to the start
  if (dash == std::string_view::npos) {
    int64_t v = parseIntStrict(w);
    return {v, v};
  }
  return {parseIntStrict(w.substr(0, dash)), parseIntStrict(w.substr(dash + 1))};
}

// Range field: a start with an optional end, written through renderRange as "start" or
// "start-end".
template <class R>
WordRow<R> WRange(std::string_view kw, std::optional<int64_t> R::*start, std::optional<int64_t> R::*end) {
  return {{kw},
          [kw, start, end](Words& out, const R& r) {
            // Nothing is written without a start, even when an end is set; Rule::Check reports
            // that case.
            if (!(r.*start)) return;
            out.emplace_back(kw);
            out.push_back(renderRange(*(r.*start), r.*end));
          },
          [start, end](R& r, const Words& w, size_t i) {
            size_t v = valueOrEnd(w, i, {});
            if (v < w.size()) {
              auto [s, e] = parseRange(w[v]);
              // Reading always sets both ends, so "5" reads back as 5-5.
              r.*start = s;
              r.*end = e;
            }
            return v + 1;
          },
          // A range whose end is absent is written, and read back, as the
          // range start-start: the two are one range.
          [start, end](const R& a, const R& b) {
            if (!equalPtr(a.*start, b.*start)) return false;
            if (!(a.*start)) return equalPtr(a.*end, b.*end);
            return (a.*end).value_or(*(a.*start)) == (b.*end).value_or(*(b.*start));
          },
          {}};
}

// Every row here has a parse callback, which parseRuleFields relies on when it calls row->parse
// directly.
const WordTable<Rule>& ruleTable() {
  using R = Rule;
  static const WordTable<R> t({
      {{"inet", "inet6"}, [](Words& out, const R& r) { if (!r.Family.empty()) out.push_back(r.Family); },
       [](R& r, const Words& w, size_t i) { r.Family = w[i]; return i + 1; },
       [](const R& a, const R& b) { return a.Family == b.Family; },
       [](const R& r, std::vector<std::string>& out) { checkWord(out, "family", r.Family); }},
      WOptNet<R>("from", &R::From),
      WOptNet<R>("to", &R::To),
      WText<R>("table", &R::Table),
      WText<R>("iif", &R::IIF),
      WText<R>("oif", &R::OIF),
      WText<R>("tos", &R::Tos),
      {{"fwmark"},
       [](Words& out, const R& r) {
         if (!r.FWMarkValue) return;
         out.emplace_back("fwmark");
         // Written in decimal as "value" or "value/mask", whatever base it was read in. Example:
         // "0x10/0xff" is written back as "16/255".
         out.push_back(std::to_string(*r.FWMarkValue) + (r.FWMarkMask ? "/" + std::to_string(*r.FWMarkMask) : ""));
       },
       [](R& r, const Words& w, size_t i) {
         size_t v = valueOrEnd(w, i, {});
         if (v < w.size()) {
           std::string_view s = w[v];
           auto slash = s.find('/');
           r.FWMarkValue = parseMark(s.substr(0, slash));
           // A later fwmark word without a slash clears the mask that an earlier one set.
           r.FWMarkMask = std::nullopt;
           if (slash != std::string_view::npos) r.FWMarkMask = parseMark(s.substr(slash + 1));
         }
         return v + 1;
       },
       [](const R& a, const R& b) {
         return equalPtr(a.FWMarkValue, b.FWMarkValue) && equalPtr(a.FWMarkMask, b.FWMarkMask);
       },
       {}},
      WOptInt<R>("preference", &R::Preference, {"priority"}),
      WText<R>("realms", &R::Realms),
      WOptInt<R>("goto", &R::Goto),
      WRange<R>("uidrange", &R::UIDStart, &R::UIDEnd),
      WFlag<R>("l3mdev", &R::L3MDev),
      WOptInt<R>("protocol", &R::Protocol),
      WText<R>("ip_proto", &R::IPProto),
      WRange<R>("sport", &R::SportStart, &R::SportEnd),
      WRange<R>("dport", &R::DportStart, &R::DportEnd),
      WText<R>("track_group", &R::TrackGroup),
      WFlag<R>("no_track", &R::NoTrack),
  });
  return t;
}

}  // namespace

// ---- Address ----
std::string renderAddress(const Address& a) { return addressTable().Render(a); }
// The comparison covers every table row, including the leading address.
bool Address::Equals(const Address& o) const { return addressTable().Equal(*this, o); }
std::vector<std::string> Address::Check() const {
  std::vector<std::string> m;
  // An empty IP.ip means no address was given. The word checks still run, so all problems come
  // back together.
  if (IP.ip.empty()) m.emplace_back("address ip is required");
  addressTable().WordProblems(*this, m);
  return m;
}

// The first word is always the address and goes through parseIPNet, which throws on a malformed
// one; the remaining words are options led by keywords.
void parseAddressFields(Address& a, const Words& w) {
  if (w.empty()) throw errors::Error("empty address entry");
  auto ip = parseIPNet(w[0]);
  // a is reset only after the address has been read, so a bad first word leaves the earlier value
  // in place.
  a = Address();
  a.IP = ip;
  const auto& t = addressTable();
  for (size_t i = 1; i < w.size();) {
    const auto* row = t.Find(w[i]);
    // Keyword-less rows are never found. This guards keyword rows that have no parse callback.
    if (!row || !row->parse) throw errors::Error(fmt::format("invalid address option: {}", w[i]));
    // Each parse returns the index of the next keyword, so a value word is never looked up as a
    // keyword.
    i = row->parse(a, w, i);
  }
}

// ---- NextHop ----
std::vector<std::string> renderNextHop(const NextHop& h) {
  Words w;
  std::string line = nextHopTable().Render(h);
  size_t start = 0;
  // The <= lets the loop take the last word, which has no space after it, when sp falls back to
  // line.size().
  while (start <= line.size()) {
    size_t sp = line.find(' ', start);
    if (sp == std::string::npos) sp = line.size();
    w.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  return w;
}
bool NextHop::Equals(const NextHop& o) const { return nextHopTable().Equal(*this, o); }
std::vector<std::string> NextHop::Check() const {
  // A hop needs a gateway or a device; this is its only check.
  if (isIPUnspecified(Via) && Dev.empty()) return {"nexthop requires via or dev"};
  return {};
}

// ---- Route ----
std::string renderRoute(const Route& r) { return routeTable().Render(r); }
bool Route::Equals(const Route& o) const { return routeTable().Equal(*this, o); }
std::vector<std::string> Route::Check() const {
  std::vector<std::string> m;
  // Only a destination that is present gets checked; a route may have none.
  if (Dst && Dst->ip.empty()) m.emplace_back("route destination ip is required");
  for (const auto& v : Via) {
    // One message, however many gateways are unspecified.
    if (isIPUnspecified(v)) {
      m.emplace_back("route via address is required");
      break;
    }
  }
  for (const auto& h : Nexthops) {
    for (auto& e : h.Check()) m.push_back(e);
  }
  // A route that writes no word is an empty line, which no reader keeps.
  if (renderRoute(*this).empty()) m.emplace_back("route entry is empty");
  routeTable().WordProblems(*this, m);
  return m;
}

void parseRouteFields(Route& r, const Words& w) {
  if (w.empty()) throw errors::Error("empty route entry");
  r = Route();
  const auto& t = routeTable();
  const auto& hops = nextHopTable();
  for (size_t i = 0; i < w.size();) {
    const std::string& word = w[i];
    if (word == "features") {
      // A features list runs until a word that isRouteKeyword knows, or the end of the line.
      for (++i; i < w.size() && !isRouteKeyword(w[i]); ++i) r.Features.push_back(w[i]);
      continue;
    }
    if (word == "nexthop") {
      NextHop h;
      // A hop takes every word up to the next "nexthop". Any word that is not a hop keyword
      // throws, so route keywords cannot follow the hops on a line.
      for (++i; i < w.size() && w[i] != "nexthop";) {
        const auto* row = hops.Find(w[i]);
        if (!row) throw errors::Error(fmt::format("invalid nexthop option: {}", w[i]));
        i = row->parse(h, w, i);
      }
      r.Nexthops.push_back(std::move(h));
      continue;
    }
    if (const auto* row = t.Find(word); row && row->parse) {
      i = row->parse(r, w, i);
      continue;
    }
    // Only one bare destination is allowed; a second unknown word is an error.
    if (r.Dst) throw errors::Error(fmt::format("invalid route option: {}", word));
    try {
      r.Dst = parseIPNet(word);
    } catch (const errors::Error&) {
      throw errors::Error(fmt::format("invalid route option: {}", word));
    }
    ++i;
  }
}

// ---- Rule ----
std::string renderRange(int64_t start, const std::optional<int64_t>& end) {
  // Example: (5, none) and (5, 5) both give "5"; (5, 9) gives "5-9".
  if (!end || *end == start) return std::to_string(start);
  return fmt::format("{}-{}", start, *end);
}
std::string renderRule(const Rule& r) { return ruleTable().Render(r); }
bool Rule::Equals(const Rule& o) const { return ruleTable().Equal(*this, o); }
// Each condition adds its own message, so one rule can report several problems; an unset end is
// never compared with its start.
std::vector<std::string> Rule::Check() const {
  std::vector<std::string> m;
  if (From && From->ip.empty()) m.emplace_back("rule from ip is required");
  if (To && To->ip.empty()) m.emplace_back("rule to ip is required");
  if (FWMarkMask && !FWMarkValue) m.emplace_back("rule fwmark value is required when mask set");
  if (UIDEnd && !UIDStart) m.emplace_back("rule uidrange start is required when end set");
  if (SportEnd && !SportStart) m.emplace_back("rule sport start is required when end set");
  if (DportEnd && !DportStart) m.emplace_back("rule dport start is required when end set");
  if (UIDStart && UIDEnd && *UIDEnd < *UIDStart) m.emplace_back("rule uidrange end must be >= start");
  if (SportStart && SportEnd && *SportEnd < *SportStart) m.emplace_back("rule sport end must be >= start");
  if (DportStart && DportEnd && *DportEnd < *DportStart) m.emplace_back("rule dport end must be >= start");
  // A rule that writes no word would be an empty line.
  if (renderRule(*this).empty()) m.emplace_back("rule entry is empty");
  ruleTable().WordProblems(*this, m);
  return m;
}

// Every word must start a rule row. Unlike routes, a bare network is not accepted, so from and to
// need their keywords.
void parseRuleFields(Rule& r, const Words& w) {
  if (w.empty()) throw errors::Error("empty rule entry");
  r = Rule();
  const auto& t = ruleTable();
  for (size_t i = 0; i < w.size();) {
    const auto* row = t.Find(w[i]);
    if (!row) throw errors::Error(fmt::format("invalid rule option: {}", w[i]));
    i = row->parse(r, w, i);
  }
}

// ---- blocks ----
namespace {
// An empty list writes nothing, not even the keyword. Entries are written one per line, one level
// deeper than the braces.
template <class T>
void renderBlock(std::string& out, int level, std::string_view keyword, const std::vector<T>& l,
                 std::string (*line)(const T&)) {
  if (l.empty()) return;
  writeLine(out, level, std::string(keyword) + " {");
  for (const auto& e : l) writeLine(out, level + 1, line(e));
  writeLine(out, level, "}");
}
}  // namespace

void renderAddressBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Address>& l) {
  renderBlock(out, level, keyword, l, renderAddress);
}
void renderRouteBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Route>& l) {
  renderBlock(out, level, keyword, l, renderRoute);
}
void renderRuleBlockIndent(std::string& out, int level, std::string_view keyword, const std::vector<Rule>& l) {
  renderBlock(out, level, keyword, l, renderRule);
}

}  // namespace corvane::adapter::keepalived
