/*
 * Reads init.yaml into a Config, and writes one app's enabled flag back into the file while
 * keeping the rest of the text. Reading goes from the file to Decode, which builds a typed
 * FileRecord; Read then copies that record into the locked fields and keeps the current values for
 * absent keys. Writing goes through SetAppEnabledInYaml: ExpectedTree builds the tree the file
 * must become, EditLines tries a minimal change of lines, and that text is kept only if it parses
 * back to the same tree; otherwise the tree is emitted whole. WriteFileAtomic then replaces the
 * file. A process-wide TestingConfig, separate from any Config, sits behind its own mutex.
 */
#include "internal/objects/config.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "pkg/errors/error.h"
#include "internal/objects/objects.h"
#include "pkg/log/logger.h"

namespace corvane::objects {

namespace {

std::string SysError(int err) { return std::strerror(err); }

// ---- reading ----

errors::Error DecodeError(const YAML::Node& node, std::string_view what) {
  // yaml-cpp marks are zero-based, hence the +1 for a line number a person reads.
  return errors::Errorf("yaml: line {}: cannot decode {}", node.Mark().line + 1, what);
}

// A plain (untagged, unquoted) scalar, or one with the given core tag.
bool IsPlainOr(const YAML::Node& n, std::string_view tag) {
  return n.IsScalar() && (n.Tag() == "?" || n.Tag() == "" || n.Tag() == tag);
}

// Only digits are accepted: no sign, no hex, no empty text. Checking v > max before each step
// keeps v*10 from overflowing at the callers' limits; e.g. "300" with max 255 builds 3, 30 and
// 300, then fails the final check.
uint64_t DecodeUnsigned(const YAML::Node& n, std::string_view key, uint64_t max) {
  if (!IsPlainOr(n, "tag:yaml.org,2002:int")) {
    throw DecodeError(n, fmt::format("{}: {:?} is not an unsigned integer", key, n.IsScalar() ? n.Scalar() : ""));
  }
  const std::string& s = n.Scalar();
  uint64_t v = 0;
  bool ok = !s.empty();
  for (char c : s) {
    if (c < '0' || c > '9' || v > max) {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || v > max) {
    throw DecodeError(n, fmt::format("{}: {:?} is not an unsigned integer up to {}", key, s, max));
  }
  return v;
}

bool DecodeBool(const YAML::Node& n, std::string_view key) {
  bool v = false;
  // yaml-cpp's conversion decides which words count as true or false; any other text throws here.
  if (!IsPlainOr(n, "tag:yaml.org,2002:bool") || !YAML::convert<bool>::decode(n, v)) {
    throw DecodeError(n, fmt::format("{}: {:?} is not a bool", key, n.IsScalar() ? n.Scalar() : ""));
  }
  return v;
}

std::string DecodeText(const YAML::Node& n, std::string_view key) {
  if (!n.IsScalar()) throw DecodeError(n, fmt::format("{}: not a text", key));
  return n.Scalar();
}

// An empty text is not an error: it gives an empty IP, which the nameservers list drops and
// gateway stores as it is.
net::IP DecodeIP(const YAML::Node& n, std::string_view key) {
  std::string s = DecodeText(n, key);
  if (s.empty()) return net::IP();
  auto ip = net::ParseIP(s);
  if (!ip) throw DecodeError(n, fmt::format("{}: invalid IP address: {}", key, s));
  return *ip;
}

// The file's record: exactly the keys of the file, typed.
struct FileRecord {
  // Optional so that an absent mode can be told from a given one; Read also ignores values outside
  // 1 to 3.
  std::optional<uint8_t> mode;
  std::string log_level;
  bool virtualization = false;
  std::string interface;
  uint16_t vlan_id = 0;
  std::string address;
  std::optional<net::IP> gateway;
  // Absent leaves Config's list alone; a present list replaces it, even when every item was null
  // or empty.
  std::optional<std::vector<net::IP>> nameservers;
  // Kept in file order; the value is nullopt where the app's entry or its enabled key is missing
  // or null, and Read skips those.
  std::vector<std::pair<std::string, std::optional<bool>>> apps;
  TestingConfig testing;
};

// Unlike the top level, where unknown keys are ignored, every key here must be known; a null value
// leaves that setting at its default.
TestingConfig DecodeTesting(const YAML::Node& n) {
  TestingConfig t;
  if (!n.IsMap()) throw DecodeError(n, "testing: not a mapping");
  for (auto it = n.begin(); it != n.end(); ++it) {
    const std::string key = DecodeText(it->first, "testing");
    const YAML::Node v = it->second;
    const std::string name = "testing." + key;
    // A mistyped test-only key would leave the test on the host's paths
    // without a word: every key must be one of these.
    if (key == "netdev_datapath") {
      if (!v.IsNull()) t.NetdevDatapath = DecodeBool(v, name);
    } else if (key == "veth_as_nic") {
      if (!v.IsNull()) t.VethAsNIC = DecodeBool(v, name);
    } else if (key == "pci_sysfs_root") {
      if (!v.IsNull()) t.PCISysfsRoot = DecodeText(v, name);
      // An empty path passes; only a non-empty one must start with '/'.
      if (!t.PCISysfsRoot.empty() && t.PCISysfsRoot.front() != '/') {
        throw DecodeError(v, fmt::format("{}: {:?} is not an absolute path", name, t.PCISysfsRoot));
      }
    } else {
      throw DecodeError(it->first, fmt::format("{}: unknown test-only setting", name));
    }
  }
  return t;
}

// The whole text is decoded before anything is stored, so a type error anywhere throws before Read
// changes any field. An empty or null document gives the record's defaults.
FileRecord Decode(const std::string& text) {
  FileRecord r;
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw errors::Errorf("yaml: {}", e.what());
  }
  if (!root.IsDefined() || root.IsNull()) return r;
  if (!root.IsMap()) throw DecodeError(root, "the document: not a mapping");
  // The first pair with the key wins, and a null value counts as absent.
  auto get = [&](const char* key) -> std::optional<YAML::Node> {
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (it->first.IsScalar() && it->first.Scalar() == key) {
        if (it->second.IsNull()) return std::nullopt;
        return YAML::Node(it->second);
      }
    }
    return std::nullopt;
  };
  if (auto n = get("mode")) r.mode = static_cast<uint8_t>(DecodeUnsigned(*n, "mode", 255));
  if (auto n = get("log_level")) r.log_level = DecodeText(*n, "log_level");
  if (auto n = get("virtualization")) r.virtualization = DecodeBool(*n, "virtualization");
  if (auto n = get("interface")) r.interface = DecodeText(*n, "interface");
  // 65535 only bounds the cast; Read applies the 4095 limit.
  if (auto n = get("vlan_id")) r.vlan_id = static_cast<uint16_t>(DecodeUnsigned(*n, "vlan_id", 65535));
  if (auto n = get("address")) r.address = DecodeText(*n, "address");
  if (auto n = get("gateway")) r.gateway = DecodeIP(*n, "gateway");
  if (auto n = get("nameservers")) {
    if (!n->IsSequence()) throw DecodeError(*n, "nameservers: not a list");
    std::vector<net::IP> list;
    for (const auto& item : *n) {
      // Null items, such as a bare "-", and empty texts are skipped rather than refused.
      if (item.IsNull()) continue;
      net::IP ip = DecodeIP(item, "nameservers");
      if (!ip.empty()) list.push_back(ip);
    }
    r.nameservers = std::move(list);
  }
  if (auto n = get("apps")) {
    if (!n->IsMap()) throw DecodeError(*n, "apps: not a mapping");
    for (auto it = n->begin(); it != n->end(); ++it) {
      std::string name = DecodeText(it->first, "apps");
      std::optional<bool> enabled;
      const YAML::Node v = it->second;
      if (!v.IsNull()) {
        if (!v.IsMap()) throw DecodeError(v, fmt::format("apps.{}: not a mapping", name));
        for (auto e = v.begin(); e != v.end(); ++e) {
          // Other keys under an app are ignored; if enabled appears more than once, the last
          // non-null one wins.
          if (e->first.IsScalar() && e->first.Scalar() == "enabled" && !e->second.IsNull()) {
            enabled = DecodeBool(e->second, fmt::format("apps.{}.enabled", name));
          }
        }
      }
      r.apps.emplace_back(std::move(name), enabled);
    }
  }
  if (auto n = get("testing")) r.testing = DecodeTesting(*n);
  return r;
}

// Maps a file key to its flag; an unknown app name gives nullptr, which Read skips without error.
bool* AppFlag(AppsConfig& apps, const std::string& key) {
  if (key == "ovs") return &apps.Ovs;
  if (key == "bird") return &apps.Bird;
  if (key == "dhcp-client") return &apps.DhcpClient;
  if (key == "dhcp-server") return &apps.DhcpServer;
  if (key == "brantle") return &apps.DhcpRelay;
  if (key == "dumper") return &apps.Dumper;
  if (key == "keepalived") return &apps.Keepalived;
  if (key == "quillon") return &apps.Quillon;
  return nullptr;
}

// ---- the document edit ----

constexpr const char* kApps = "apps";

// Returns the map under key, creating it or replacing a non-map value (null, scalar, list) with an
// empty map. reset binds the result to the child inside parent, so writes through it change
// parent's tree.
YAML::Node EnsureMap(YAML::Node parent, const std::string& key) {
  for (auto it = parent.begin(); it != parent.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) {
      if (!it->second.IsMap()) it->second = YAML::Node(YAML::NodeType::Map);
      YAML::Node v;
      v.reset(it->second);
      return v;
    }
  }
  parent[key] = YAML::Node(YAML::NodeType::Map);
  YAML::Node v;
  v.reset(parent[key]);
  return v;
}

// The document as the edit must leave it: the tree of steps 2 to 5.
YAML::Node ExpectedTree(const YAML::Node& parsed, const std::string& app, bool enabled) {
  // Clone leaves the caller's parsed tree untouched. A document that is not a mapping is replaced
  // by a fresh map, which drops its content.
  YAML::Node doc = parsed.IsMap() ? YAML::Clone(parsed) : YAML::Node(YAML::NodeType::Map);
  YAML::Node apps = EnsureMap(doc, kApps);
  YAML::Node entry = EnsureMap(apps, app);
  // An existing enabled keeps its place among the entry's keys; a new one is appended last, which
  // is the order EditLines must match for SameTree to accept its text.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == "enabled") {
      it->second = enabled;
      return doc;
    }
  }
  entry["enabled"] = enabled;
  return doc;
}

// Order matters: maps are compared pair by pair in sequence, so the same keys in another order
// differ. Scalars compare by text alone, ignoring tag and quoting, and two null nodes fall to the
// default and count as equal.
bool SameTree(const YAML::Node& a, const YAML::Node& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case YAML::NodeType::Scalar:
      return a.Scalar() == b.Scalar();
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (a.IsMap()) {
          if (!SameTree(ia->first, ib->first) || !SameTree(ia->second, ib->second)) return false;
        } else if (!SameTree(*ia, *ib)) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

// This is the output of the fallback path: comments and the original layout are lost, and keys
// keep the tree's order.
std::string Emit(const YAML::Node& doc) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << doc;
  return std::string(out.c_str()) + "\n";
}

// Holds the file as lines, so edits can insert or change single lines and Join restores the line
// ending of the first line.
struct Text {
  std::vector<std::string> lines;  // without line ends
  std::string eol = "\n";

  explicit Text(const std::string& s) {
    size_t start = 0;
    // A final newline does not add an empty line, and an empty text gives no lines. Join ends
    // every line, the last one too, with eol; e.g. "a\r\nb" gives lines a and b with eol CRLF, and
    // joins to "a\r\nb\r\n".
    while (start < s.size()) {
      size_t nl = s.find('\n', start);
      if (nl == std::string::npos) nl = s.size();
      lines.push_back(s.substr(start, nl - start));
      start = nl + 1;
    }
    if (!lines.empty() && !lines[0].empty() && lines[0].back() == '\r') eol = "\r\n";
    for (auto& l : lines) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
    }
  }
  std::string Join() const {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
  }
  static bool IsContent(const std::string& l) {
    size_t p = l.find_first_not_of(" \t");
    return p != std::string::npos && l[p] != '#';
  }
  // Counts spaces only; BlockEnd tests IsContent first, so a blank line never reaches here.
  static int Indent(const std::string& l) { return static_cast<int>(l.find_first_not_of(' ')); }
  // The last line of the block that starts with a key at `line`, `column`:
  // every following line that is blank, a comment or indented deeper.
  size_t BlockEnd(size_t line, int column) const {
    size_t last = line;
    for (size_t i = line + 1; i < lines.size(); ++i) {
      if (!IsContent(lines[i])) continue;
      if (Indent(lines[i]) <= column) break;
      last = i;
    }
    return last;
  }
  void InsertAfter(size_t line, std::vector<std::string> add) {
    lines.insert(lines.begin() + static_cast<long>(line) + 1, add.begin(), add.end());
  }
};

// key_node receives the key rather than the value, because the key's Mark gives the line and
// column that new lines are placed against.
std::optional<YAML::Node> FindPair(const YAML::Node& map, const std::string& key, YAML::Node* key_node) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) {
      key_node->reset(it->first);
      return YAML::Node(it->second);
    }
  }
  return std::nullopt;
}

std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The indentation step of the file: that of its first nested block mapping,
// else the writer's four spaces.
int IndentStep(const YAML::Node& root) {
  for (auto it = root.begin(); it != root.end(); ++it) {
    const YAML::Node v = it->second;
    if (v.IsMap() && v.size() > 0 && v.Style() != YAML::EmitterStyle::Flow) {
      int step = v.begin()->first.Mark().column - it->first.Mark().column;
      if (step > 0) return step;
    }
  }
  return 4;
}

// The edit as a change of lines, or nullopt where the layout is not one it
// knows (flow style, values on the key's line, ...); the caller checks the
// result by parsing it again.
std::optional<std::string> EditLines(const std::string& original, const YAML::Node& root, const std::string& app,
                                     bool enabled) {
  Text text(original);
  const std::string flag = enabled ? "true" : "false";
  // A document of only comments or a lone null parses to null; the block is appended with the
  // writer's four-space step.
  if (root.IsNull() || !root.IsDefined()) {
    text.lines.push_back(std::string(kApps) + ":");
    text.lines.push_back(Spaces(4) + app + ":");
    text.lines.push_back(Spaces(8) + "enabled: " + flag);
    return text.Join();
  }
  // Only a non-empty block mapping gives key columns to copy; anything else goes back to the
  // caller, which then emits the tree.
  if (!root.IsMap() || root.Style() == YAML::EmitterStyle::Flow || root.size() == 0) return std::nullopt;
  const int step = IndentStep(root);
  // New top-level keys line up with the first existing key.
  const int root_col = root.begin()->first.Mark().column;

  YAML::Node apps_key;
  auto apps = FindPair(root, kApps, &apps_key);
  // Appending at the end matches ExpectedTree, which adds apps as the last root key.
  if (!apps) {
    text.lines.push_back(Spaces(root_col) + kApps + ":");
    text.lines.push_back(Spaces(root_col + step) + app + ":");
    text.lines.push_back(Spaces(root_col + 2 * step) + "enabled: " + flag);
    return text.Join();
  }
  const auto apps_line = static_cast<size_t>(apps_key.Mark().line);
  const int apps_col = apps_key.Mark().column;
  // A bare "apps:" line: the entry goes directly below it.
  if (apps->IsNull()) {
    text.InsertAfter(apps_line, {Spaces(apps_col + step) + app + ":", Spaces(apps_col + 2 * step) + "enabled: " + flag});
    return text.Join();
  }
  if (!apps->IsMap() || apps->Style() == YAML::EmitterStyle::Flow || apps->size() == 0) return std::nullopt;
  // A new app lines up with its siblings, whatever step the rest of the file uses.
  const int child_col = apps->begin()->first.Mark().column;

  YAML::Node app_key;
  auto entry = FindPair(*apps, app, &app_key);
  if (!entry) {
    // Inserted after the last content line of the apps block, which keeps it last in the map,
    // where ExpectedTree places it.
    size_t end = text.BlockEnd(apps_line, apps_col);
    text.InsertAfter(end, {Spaces(child_col) + app + ":", Spaces(child_col + step) + "enabled: " + flag});
    return text.Join();
  }
  const auto app_line = static_cast<size_t>(app_key.Mark().line);
  const int app_col = app_key.Mark().column;
  if (entry->IsNull()) {
    text.InsertAfter(app_line, {Spaces(app_col + step) + "enabled: " + flag});
    return text.Join();
  }
  if (!entry->IsMap() || entry->Style() == YAML::EmitterStyle::Flow || entry->size() == 0) return std::nullopt;

  YAML::Node enabled_key;
  auto value = FindPair(*entry, "enabled", &enabled_key);
  if (!value) {
    size_t end = text.BlockEnd(app_line, app_col);
    // enabled takes the column of the entry's first key, so it joins the same mapping.
    text.InsertAfter(end, {Spaces(entry->begin()->first.Mark().column) + "enabled: " + flag});
    return text.Join();
  }
  if (!value->IsScalar()) return std::nullopt;
  const auto line = static_cast<size_t>(value->Mark().line);
  const auto col = static_cast<size_t>(value->Mark().column);
  // A mark outside the text means the tree and the lines disagree; giving up here leads to the
  // emitted tree.
  if (line >= text.lines.size() || col >= text.lines[line].size()) return std::nullopt;
  std::string& l = text.lines[line];
  size_t end;
  // A quoted value is replaced together with its quotes; a plain one is replaced up to a " #"
  // comment, minus trailing blanks. E.g. "    enabled: yes  # on" with its value at column 13 is
  // cut at column 16 and becomes "    enabled: true  # on".
  if (l[col] == '"' || l[col] == '\'') {
    end = l.find(l[col], col + 1);
    if (end == std::string::npos) return std::nullopt;
    ++end;
  } else {
    end = l.find(" #", col);
    if (end == std::string::npos) end = l.size();
    while (end > col && (l[end - 1] == ' ' || l[end - 1] == '\t')) --end;
  }
  l.replace(col, end - col, flag);
  return text.Join();
}

// The temporary file sits in the target's directory, so rename stays within one filesystem and
// swaps the file in one step: readers see either the old content or the new, never a part.
void WriteFileAtomic(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  bool made = fs::create_directories(dir, ec);
  if (ec) throw errors::Errorf("mkdir {}: {}", dir.string(), ec.message());
  // Only a directory made here gets its mode: an existing one keeps what its
  // owner chose (a 0700 configuration directory stays closed).
  if (made) ::chmod(dir.c_str(), 0755);

  uint32_t suffix = 0;
  int fd = -1;
  std::string tmp;
  // O_EXCL makes an existing name fail with EEXIST, and that case is retried with a new suffix up
  // to 100 times; if getrandom fails, the suffix falls back to the pid plus the attempt number.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    if (getrandom(&suffix, sizeof suffix, 0) != static_cast<ssize_t>(sizeof suffix)) suffix = static_cast<uint32_t>(::getpid() + attempt);
    tmp = (dir / ("." + target.filename().string() + "." + std::to_string(suffix))).string();
    // Created 0600, and widened to 0644 only after its content is written and synced.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) throw errors::Errorf("open {}: {}", tmp, SysError(errno));
  }
  if (fd < 0) throw errors::Errorf("open a temporary file in {}: {}", dir.string(), SysError(EEXIST));

  // errno is passed in by value, before close and unlink can overwrite it; the lambda always
  // throws.
  auto fail = [&](const std::string& step, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw errors::Errorf("{} {}: {}", step, tmp, SysError(err));
  };
  size_t done = 0;
  // write may take only part of the buffer or be interrupted; the loop resumes at done until every
  // byte is written.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename makes it the file, or a crash could leave init.yaml
  // without its content.
  if (::fsync(fd) != 0) fail("fsync", errno);
  if (::fchmod(fd, 0644) != 0) fail("chmod", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw errors::Errorf("close {}: {}", tmp, SysError(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw errors::Errorf("rename {} {}: {}", tmp, path, SysError(err));
  }
  // The rename itself lasts once the directory is on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the directory is ignored, because the file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The whole file, or nullopt when it does not exist; throws on any other
// failure.
std::optional<std::string> ReadFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; any other open error, e.g. a denied permission,
    // throws.
    if (errno == ENOENT) return std::nullopt;
    throw errors::Errorf("open {}: {}", path, SysError(errno));
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // EINTR is retried; any other read error closes the descriptor and throws.
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw errors::Errorf("read {}: {}", path, SysError(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string SetAppEnabledInYaml(const std::optional<std::string>& text, const std::string& app, bool enabled) {
  // Blank means no file, or a file of only whitespace: there is nothing to keep, so the emitted
  // tree is returned. A parse error in existing text throws before any write, so
  // SetDhcpServerEnabled leaves a file that does not parse as it is.
  const bool blank = !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
  YAML::Node parsed;
  if (!blank) {
    try {
      parsed = YAML::Load(*text);
    } catch (const YAML::Exception& e) {
      throw errors::Errorf("yaml: {}", e.what());
    }
  }
  YAML::Node expected = ExpectedTree(parsed, app, enabled);
  if (!blank) {
    if (auto edited = EditLines(*text, parsed, app, enabled)) {
      try {
        // The line edit is kept only when it parses back to exactly the expected tree; otherwise
        // the whole file is emitted anew.
        if (SameTree(YAML::Load(*edited), expected)) return *edited;
      } catch (const YAML::Exception&) {
        // The layout fooled the line edit: write the tree instead.
      }
    }
  }
  return Emit(expected);
}

Config::Config(std::string file)
    : file_(std::move(file)), address_(IPv4ZeroNet()), gateway_(net::IP::V4(0, 0, 0, 0)) {}

std::shared_ptr<Config> Config::New(const context::Context& ctx, std::string file) {
  auto cfg = std::make_shared<Config>(std::move(file));
  // Only errors::Error is caught and logged; any other exception leaves New. Fields that Read set
  // before it failed stay set.
  try {
    cfg->Read();
  } catch (const errors::Error& e) {
    auto logger = log::FromContext(ctx);
    (logger ? *logger : log::Default())
        .Info("The configuration file could not be read, so the default values are used", {{"error", e.Message()}});
  }
  return cfg;
}

void Config::Read() {
  std::lock_guard lock(mu_);
  struct stat st;
  // stat runs first, so a missing file reports stat's error; the later nullopt covers a file
  // removed between the two calls.
  if (::stat(file_.c_str(), &st) != 0) throw errors::Errorf("stat {}: {}", file_, SysError(errno));
  std::optional<std::string> text = ReadFileIfExists(file_);
  if (!text) throw errors::Errorf("open {}: {}", file_, SysError(ENOENT));
  FileRecord r = Decode(*text);

  // Assigned even when the key is absent, so such a file gives false rather than the member
  // default, true.
  virtualization_ = r.virtualization;
  if (!r.log_level.empty()) log_level_ = log::ParseLevel(r.log_level);
  // A mode outside 1 to 3 is ignored, and the current mode stays.
  if (r.mode && *r.mode >= 1 && *r.mode <= 3) mode_ = Mode(*r.mode);
  if (!r.interface.empty()) interface_ = r.interface;
  // This throw comes after the fields above have already been set.
  if (r.vlan_id > 4095) throw errors::Errorf("invalid VlanID {}", r.vlan_id);
  vlan_id_ = common::utils::NewUint12(r.vlan_id);
  if (!r.address.empty()) {
    if (auto cidr = net::ParseCIDR(r.address)) address_ = net::IPNet{cidr->first, cidr->second.mask};
  }
  if (r.gateway) gateway_ = *r.gateway;
  if (r.nameservers) nameservers_ = *r.nameservers;
  // Only apps with an explicit enabled change a flag; removing an app's entry from the file leaves
  // its flag as it was.
  for (const auto& [name, enabled] : r.apps) {
    if (!enabled) continue;
    if (bool* flag = AppFlag(apps_, name)) *flag = *enabled;
  }
  testing_ = r.testing;
}

void Config::SetDhcpServerEnabled(bool enabled) {
  // The lock is held across read, edit and write, so two calls cannot interleave their file
  // writes; the flag changes only after the write succeeds.
  std::lock_guard lock(mu_);
  std::optional<std::string> text = ReadFileIfExists(file_);
  WriteFileAtomic(file_, SetAppEnabledInYaml(text, "dhcp-server", enabled));
  apps_.DhcpServer = enabled;
}

Mode Config::GetMode() const {
  std::lock_guard lock(mu_);
  return mode_;
}
int Config::LogLevel() const {
  std::lock_guard lock(mu_);
  return log_level_;
}
bool Config::Virtualization() const {
  std::lock_guard lock(mu_);
  return virtualization_;
}
std::string Config::InterfaceName() const {
  std::lock_guard lock(mu_);
  return interface_;
}
std::shared_ptr<objects::Interface> Config::Device() const {
  std::lock_guard lock(mu_);
  return device_;
}
void Config::SetDevice(std::shared_ptr<objects::Interface> device) {
  std::lock_guard lock(mu_);
  device_ = std::move(device);
}
common::utils::Uint12 Config::VlanID() const {
  std::lock_guard lock(mu_);
  return vlan_id_;
}
net::IPNet Config::Address() const {
  std::lock_guard lock(mu_);
  return address_;
}
net::IP Config::Gateway() const {
  std::lock_guard lock(mu_);
  return gateway_;
}
std::vector<net::IP> Config::Nameservers() const {
  std::lock_guard lock(mu_);
  return nameservers_;
}
std::string Config::NamespaceName() const {
  std::lock_guard lock(mu_);
  return namespace_name_;
}
int Config::Namespace() const {
  std::lock_guard lock(mu_);
  return namespace_;
}
void Config::SetNamespace(int fd) {
  std::lock_guard lock(mu_);
  namespace_ = fd;
}
AppsConfig Config::Apps() const {
  std::lock_guard lock(mu_);
  return apps_;
}
TestingConfig Config::Testing() const {
  std::lock_guard lock(mu_);
  return testing_;
}

namespace {
struct ActiveTesting {
  std::mutex mu;  // guards settings
  TestingConfig settings;
};
ActiveTesting& Active() {
  // Allocated once and never freed, so calls made during static destruction still find it.
  static ActiveTesting* active = new ActiveTesting();  // read until the process ends
  return *active;
}
}  // namespace

TestingConfig TestingSettings() {
  auto& a = Active();
  std::lock_guard lock(a.mu);
  return a.settings;
}

TestingConfig SetTestingSettings(TestingConfig settings) {
  auto& a = Active();
  std::lock_guard lock(a.mu);
  // swap leaves the previous settings in the by-value parameter, which is then returned.
  std::swap(a.settings, settings);
  return settings;
}

void LogTestingSettings(const log::Logger& logger, const TestingConfig& settings) {
  constexpr const char* kText = "Test-only setting is on";
  if (settings.NetdevDatapath) logger.Warn(kText, {{"setting", "testing.netdev_datapath"}});
  if (settings.VethAsNIC) logger.Warn(kText, {{"setting", "testing.veth_as_nic"}});
  if (!settings.PCISysfsRoot.empty()) {
    logger.Warn(kText, {{"setting", "testing.pci_sysfs_root"}, {"value", settings.PCISysfsRoot}});
  }
}

}  // namespace corvane::objects
