// The main file: root keys, the global_defs block and include lines.
#include <fmt/format.h>

#include "internal/adapter/keepalived/lines.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {
using G = Global;
using namespace rows;

// The table is built once on first use and shared by rendering, checking, comparing and parsing,
// so all of them see the same keys in the same order.
const Table<G>& rootTable() {
  static const Table<G> t({
      Text<G>("net_namespace", &G::NetNamespace),
      Text<G>("net_namespace_ipvs", &G::NetNamespaceIPVS),
      Flag<G>("namespace_with_ipsets", &G::NamespaceWithIPSets),
      Flag<G>("use_pid_dir", &G::UsePidDir),
      Text<G>("instance", &G::Instance),
      Int<G>("child_wait_time", &G::ChildWaitTime),
      Flag<G>("linkbeat_use_polling", &G::LinkbeatUsePolling),
  });
  return t;
}

constexpr std::string_view kIncludeModes[] = {"include", "includea", "includeb", "includem", "includer", "includew"};
constexpr std::string_view kIncludeTargets[] = {
    "vrrp_script",      "track_file",    "track_process", "bfd_instance",     "vrrp_sync_group",
    "garp_group",       "interface_up_down_delays",      "linkbeat_interfaces", "track_group",
    "static_ipaddress", "static_routes", "static_rules",  "vrrp_instance"};

// An empty string, or one of only whitespace, gives "".
std::string trimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name is lowercased after trimming, so " VRRP_Script " becomes "vrrp_script". A name outside
// kIncludeTargets gives "".
std::string normalizeIncludeTarget(std::string_view name) {
  std::string n = lower(trimSpace(name));
  return isIncludeTarget(n) ? n : std::string();
}

// Trailing commas and semicolons are cut, the rest is split on commas, and unknown names are
// dropped: "Track_File,foo,;" gives ["track_file"]. The loop ends once start passes the last
// comma.
std::vector<std::string> parseIncludeTargetsValue(std::string_view value) {
  while (!value.empty() && (value.back() == ',' || value.back() == ';')) value.remove_suffix(1);
  std::string v = trimSpace(value);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= v.size() && !v.empty()) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    if (auto t = normalizeIncludeTarget(std::string_view(v).substr(start, comma - start)); !t.empty()) {
      out.push_back(t);
    }
    start = comma + 1;
  }
  return out;
}

// Only the first word starting with target= or keepalived.target= (in any case) counts; 7 and 18
// are the lengths of those prefixes. A value naming no known target gives nullopt, and the caller
// then guesses from the path.
std::optional<std::vector<std::string>> parseIncludeTargetComment(std::string_view comment) {
  for (const auto& word : splitFields(comment)) {
    std::string l = lower(word);
    size_t key = 0;
    if (l.rfind("target=", 0) == 0) {
      key = 7;
    } else if (l.rfind("keepalived.target=", 0) == 0) {
      key = 18;
    } else {
      continue;
    }
    auto targets = parseIncludeTargetsValue(std::string_view(word).substr(key));
    if (targets.empty()) return std::nullopt;
    return targets;
  }
  return std::nullopt;
}

// The last directory of the lowercased path is tried first, then the file name without ".conf". So
// "/etc/keepalived/vrrp_instance/a.conf" gives ["vrrp_instance"], and
// "/etc/keepalived/conf.d/track_file.conf" gives ["track_file"].
std::vector<std::string> inferIncludeTargets(std::string_view path) {
  if (path.empty()) return {};
  std::string p = lower(std::string(path));
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = p.substr(0, slash);
    size_t ds = dir.rfind('/');
    std::string last = ds == std::string::npos ? dir : dir.substr(ds + 1);
    if (auto t = normalizeIncludeTarget(last); !t.empty()) return {t};
  }
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.size() >= 5 && base.compare(base.size() - 5, 5, ".conf") == 0) base.resize(base.size() - 5);
  if (auto t = normalizeIncludeTarget(base); !t.empty()) return {t};
  return {};
}

}  // namespace

// Both lookups match exactly, case included. Only target names are lowercased before they are
// looked up.
bool isIncludeMode(std::string_view w) {
  for (auto m : kIncludeModes) {
    if (m == w) return true;
  }
  return false;
}

bool isIncludeTarget(std::string_view w) {
  for (auto t : kIncludeTargets) {
    if (t == w) return true;
  }
  return false;
}

// ---- Global ----
// True when the root keys write at least one line.
bool hasGlobalRoot(const Global& g) {
  // Renders into a scratch string only to see whether any root key writes something.
  std::string out;
  rootTable().Render(out, 0, g);
  return !out.empty();
}

void Global::renderRoot(std::string& out) const {
  rootTable().Render(out, 0, *this);
  writeLine(out, 0, "");
}

std::string Global::String() const {
  std::string out;
  // The root keys and the line after them appear only when some key is set.
  if (hasGlobalRoot(*this)) renderRoot(out);
  Defs.render(out);
  return out;
}

std::vector<std::string> Global::Check() const {
  std::vector<std::string> m;
  if (ChildWaitTime < 0) m.emplace_back("child_wait_time must be non-negative");
  auto d = Defs.Check();
  if (!d.empty()) m.push_back(joinMessages(d));
  std::vector<std::string> words;
  rootTable().WordProblems(*this, words);
  for (auto& w : words) m.push_back(w);
  return m;
}

bool Global::Equals(const Global& o) const { return rootTable().Equal(*this, o) && Defs.Equals(o.Defs); }

void Global::parseFields(const Words& w) {
  // An unknown first word is an error, not skipped, so a misspelt key is never dropped silently.
  if (w.empty()) throw errors::Error("empty global directive");
  if (!rootTable().Parse(*this, w)) throw errors::Error(fmt::format("unknown global directive: {}", w[0]));
}

// ---- IncludeConfig ----
void IncludeConfig::Validate() const {
  if (Path.empty()) throw errors::New("include path is empty");
  if (!isIncludeMode(Mode)) throw errors::New(fmt::format("invalid include mode: {}", Mode));
  for (const auto& t : Targets) {
    if (!isIncludeTarget(t)) throw errors::New(fmt::format("invalid include target: {}", t));
  }
  // The path is written as it stands: it must stay one word of one line.
  if (auto p = wordProblem(Path, false)) throw errors::New(fmt::format("include path {}", *p));
}

void IncludeConfig::parseLine(std::string_view raw) {
  auto [code, comment] = splitLineAndComment(raw);
  std::string content = trimSpace(code);
  if (content.empty()) throw errors::Error("include directive is empty");
  auto w = splitFields(content);
  // The line must hold exactly a mode and a path; extra words are refused.
  if (w.size() != 2 || !isIncludeMode(w[0])) {
    throw errors::Error(fmt::format("invalid include directive: {}", content));
  }
  Mode = w[0];
  Path = w[1];
  // A target= comment wins. Without one, or with one naming no known target, the targets are
  // guessed from the path, possibly to none.
  if (auto t = parseIncludeTargetComment(comment)) {
    Targets = *t;
  } else {
    Targets = inferIncludeTargets(Path);
  }
}

// ---- Configuration ----
std::string Configuration::String() const {
  std::string out = Global.String();
  for (const auto& inc : Includes) {
    if (inc.Path.empty()) continue;
    std::string line = inc.Mode + " " + inc.Path;
    std::string targets;
    for (const auto& t : inc.Targets) {
      if (t.empty()) continue;
      if (!targets.empty()) targets += ",";
      targets += t;
    }
    // Targets go into the same target= comment that parseLine reads back, so a written line parses
    // to the same targets.
    if (!targets.empty()) line += " # target=" + targets;
    writeLine(out, 0, line);
  }
  // Trimming the whole text and adding one newline leaves no blank lines at either end; an empty
  // configuration gives a single newline.
  return trimSpace(out) + "\n";
}

void Configuration::Validate() const {
  auto g = Global.Check();
  if (!g.empty()) throw errors::New(joinMessages(g));
  // Global is checked first, then each include in order; the first bad one throws.
  for (const auto& inc : Includes) inc.Validate();
}

bool Configuration::Equals(const Configuration& o) const {
  return Global.Equals(o.Global) && equalList(Includes, o.Includes);
}

}  // namespace corvane::adapter::keepalived
