// The readers of ovs-vswitchd's text replies (fdb/show, ovs/route/lookup,
// ovs/route/show). Lines they do not understand are skipped: the daemon's
// layouts are its own, and a heading or a new column must not fail a call.
#include <algorithm>
#include <charconv>

#include "internal/adapter/ovs/application/client.h"

namespace corvane::adapter::ovs::application {

namespace {

constexpr size_t kMaxLine = 64 * 1024;

// Calls `fn` with each line (line feed removed, one carriage return before it
// dropped). A line longer than kMaxLine stops the reading with an error.
template <typename Fn>
std::optional<errors::Error> ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() > kMaxLine) return errors::Error("bufio.Scanner: token too long");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::vector<std::string_view> Fields(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  size_t i = 0;
  while ((i = s.find_first_not_of(ws, i)) != std::string_view::npos) {
    size_t e = s.find_first_of(ws, i);
    out.push_back(s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    if (e == std::string_view::npos) break;
    i = e;
  }
  return out;
}

template <typename T>
std::optional<T> ParseUnsigned(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<net::IP> IPOf(std::string_view s) { return net::ParseIP(s); }

// The blanks between the columns of fdb/show: space, tab, line feed, form
// feed and carriage return.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Six pairs of hexadecimal digits, each pair but the last followed by ':' or
// '-' (which one is checked later).
bool LooksLikeMac(std::string_view s) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2) {
      if (s[i] != ':' && s[i] != '-') return false;
    } else if (!IsHex(s[i])) {
      return false;
    }
  }
  return true;
}

// The columns of one fdb/show line: port ("LOCAL" or digits), VLAN, address
// and age ("static" or digits), separated by runs of blanks. Blanks may lead
// the line but not end it. One pass over the line and no backtracking, so
// the length of a line (it may reach 64 KiB) costs time in proportion only.
struct FDBColumns {
  std::string_view port, vlan, mac, age;
};

std::optional<FDBColumns> SplitFDBLine(std::string_view line) {
  if (!line.empty() && IsBlank(line.back())) return std::nullopt;
  std::string_view fields[4];
  size_t n = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (n == 4) return std::nullopt;
    fields[n++] = line.substr(start, i - start);
  }
  if (n != 4) return std::nullopt;
  FDBColumns c{fields[0], fields[1], fields[2], fields[3]};
  if (c.port != "LOCAL" && !AllDigits(c.port)) return std::nullopt;
  if (!AllDigits(c.vlan) || !LooksLikeMac(c.mac)) return std::nullopt;
  if (c.age != "static" && !AllDigits(c.age)) return std::nullopt;
  return c;
}

}  // namespace

struct FDBReader {
  static void Set(Mac& m, uint64_t age, bool is_static) {
    m.age_ = age;
    m.static_ = is_static;
  }
};

std::pair<std::vector<Mac>, std::optional<errors::Error>> parseLookupFDB(const std::string& bridge,
                                                                        std::string_view text) {
  std::vector<Mac> out;
  auto err = ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    auto cols = SplitFDBLine(line);
    if (!cols) return;
    Mac mac;
    mac.Bridge = bridge;
    if (cols->port == "LOCAL") {
      mac.OfPort = Mac::kLocalPort;
    } else if (auto p = ParseUnsigned<uint32_t>(cols->port)) {
      mac.OfPort = *p;
    } else {
      return;
    }
    auto vlan = ParseUnsigned<uint16_t>(cols->vlan);
    if (!vlan) return;
    mac.Vlan = *vlan;
    std::string addr(cols->mac);
    // One separator throughout: the colon form or the hyphen form.
    if (addr.find(':') != std::string::npos && addr.find('-') != std::string::npos) return;
    auto hw = net::ParseMAC(addr);
    if (!hw || hw->size() != 6) return;
    mac.Mac = *hw;
    if (cols->age == "static") {
      FDBReader::Set(mac, Mac::kStaticAge, true);
    } else if (auto age = ParseUnsigned<uint64_t>(cols->age)) {
      FDBReader::Set(mac, *age, false);
    } else {
      return;
    }
    out.push_back(std::move(mac));
  });
  return {std::move(out), std::move(err)};
}

Route& parseLookupRoute(std::string_view text, Route& route) {
  (void)ForEachLine(text, [&](std::string_view raw) {
    auto f = Fields(Trim(raw));
    if (f.size() != 2) return;
    if (f[0] == "dev") {
      route.Dev = std::string(f[1]);
    } else if (f[0] == "src") {
      route.Src = IPOf(f[1]);
    } else if (f[0] == "gateway") {
      route.Gateway = IPOf(f[1]);
    }
  });
  return route;
}

std::pair<std::vector<Route>, std::optional<errors::Error>> parseShowRoutes(std::string_view text, uint32_t mark) {
  std::vector<Route> out;
  auto err = ForEachLine(text, [&](std::string_view raw) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.starts_with("Route Table")) return;
    auto f = Fields(line);
    if (f.size() < 4 || f.size() % 2 != 0) return;
    Route r;
    if (f[0].starts_with("Cached:")) {
      r.Source = "Cached";
    } else if (f[0].starts_with("User:")) {
      r.Source = "User";
    }
    auto cidr = net::ParseCIDR(f[1]);
    if (!cidr) return;
    r.Dst = cidr->second;
    for (size_t i = 2; i < f.size(); ++i) {
      const std::string_view k = f[i];
      // A keyword in the last field has no value: it is passed over.
      const bool has_value = i + 1 < f.size();
      if (k == "local") {
        r.Local = true;
      } else if (!has_value) {
        continue;
      } else if (k == "GW") {
        r.Gateway = IPOf(f[++i]);
      } else if (k == "SRC") {
        r.Src = IPOf(f[++i]);
      } else if (k == "dev") {
        r.Dev = std::string(f[++i]);
      } else if (k == "MARK") {
        std::string_view v = f[++i];
        uint64_t value = 0;
        bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
          auto parsed = ParseUnsigned<uint64_t>(v);
          value = parsed && *parsed <= UINT32_MAX ? *parsed : UINT32_MAX;
        }
        if (value != mark) return;
        r.Mark = static_cast<uint32_t>(value);
      }
    }
    out.push_back(std::move(r));
  });
  return {std::move(out), std::move(err)};
}

}  // namespace corvane::adapter::ovs::application
