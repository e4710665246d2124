/*
 * Reads, validates and rewrites the relay's YAML configuration and its PID file. Decode maps the
 * document into a Configuration, treating missing or null keys as empty. ParseConfiguration turns
 * any decoding exception into an error and requires server, uplink and giaddr. ChangeConfiguration
 * reads the file, edits one downlink entry and writes the whole file back, holding FileLock
 * exclusively; GetConfigurationDeferredInterface reads under the shared side. GetPid accepts a PID
 * file only when it names a live process of this same program.
 */
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/errors/error.h"
#include "pkg/process/process.h"

namespace corvane::dhcp::relay::configuration {

namespace {

// Orders the engine's changes of relay.yaml against its reads within one
// process; it does not reach brantle, which reads in its own process.
std::shared_mutex& FileLock() {
  static std::shared_mutex m;
  return m;
}

std::string Scalar(const YAML::Node& node, const char* key) {
  // A missing or null key gives an empty string, which callers take as "not set"; a sequence or
  // mapping is an error.
  if (!node || node.IsNull()) return "";
  if (!node.IsScalar()) throw std::runtime_error(fmt::format("key {}: expected a scalar value", key));
  return node.Scalar();
}

net::IP Address(const YAML::Node& node, const char* key) {
  std::string text = Scalar(node, key);
  // Empty text becomes a default IP, which ParseConfiguration's empty() checks treat as absent.
  if (text.empty()) return net::IP();
  auto ip = net::ParseIP(text);
  if (!ip) throw std::runtime_error(fmt::format("key {}: invalid IP address {}", key, Quote(text)));
  return *ip;
}

Configuration Decode(const YAML::Node& root) {
  Configuration c;
  // An empty document decodes to a default Configuration, which ParseConfiguration then rejects
  // for lacking a server.
  if (!root || root.IsNull()) return c;
  if (!root.IsMap()) throw std::runtime_error("the document is not a mapping");
  c.Server = Address(root["server"], "server");
  c.Uplink = Scalar(root["uplink"], "uplink");
  c.Giaddr = Address(root["giaddr"], "giaddr");
  YAML::Node down = root["downlink"];
  if (down && !down.IsNull()) {
    if (!down.IsMap()) throw std::runtime_error("key downlink: expected a mapping");
    for (const auto& kv : down) {
      std::string name = kv.first.Scalar();
      DownlinkConfiguration d;
      const YAML::Node& entry = kv.second;
      // A downlink entry with a null body still registers its name, with a default UUID and
      // gateway.
      if (entry && !entry.IsNull()) {
        if (!entry.IsMap()) throw std::runtime_error(fmt::format("downlink {}: expected a mapping", Quote(name)));
        std::string uuid = Scalar(entry["uuid"], "uuid");
        if (!uuid.empty()) {
          try {
            d.Uuid = uuid::UUID::Parse(uuid);
          } catch (const errors::Error& e) {
            // The UUID error is rewrapped with the downlink's name so the message shows which
            // entry failed.
            throw std::runtime_error(fmt::format("downlink {}: {}", Quote(name), e.Message()));
          }
        }
        d.Gateway = Address(entry["gateway"], "gateway");
      }
      c.Downlink[name] = d;
    }
  }
  return c;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno here is what the failed open left behind.
    throw errors::Errorf("failed to read config file {}: {}", Quote(path), errors::New(std::strerror(errno)));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An absent address is written as an empty quoted text.
void Address(YAML::Emitter& out, const net::IP& ip) {
  if (ip.empty()) {
    // Writing "" rather than omitting the key makes a later read decode the value as absent.
    out << YAML::DoubleQuoted << "";
  } else {
    out << ip.String();
  }
}

// The caller must already hold FileLock.
Configuration ReadLocked(const std::string& path) { return ParseConfiguration(ReadWhole(path), path); }

}  // namespace

// Digit runs are compared by value: leading zeros are dropped, then the shorter run is smaller,
// and equal lengths compare as text. So "eth2" sorts before "eth10", because run "2" has length 1
// and run "10" has length 2.
bool NaturalLess::operator()(const std::string& a, const std::string& b) const {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(uint8_t(a[i])) && std::isdigit(uint8_t(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(uint8_t(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(uint8_t(b[je]))) ++je;
      std::string_view da(a.data() + i, ie - i), db(b.data() + j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
      continue;
    }
    // Other characters compare as unsigned bytes.
    if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
    ++i;
    ++j;
  }
  // When one side runs out first, the shorter remainder sorts first: "eth1" sorts before "eth1a".
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal by value ("01" and "1"): keep a strict order
}

Configuration ParseConfiguration(std::string_view text, const std::string& path) {
  Configuration c;
  try {
    c = Decode(YAML::Load(std::string(text)));
  } catch (const std::exception& e) {
    throw errors::Errorf("failed to parse config file {}: {}", Quote(path), e.what());
  }
  // The required keys are checked after decoding so that each message names the missing one.
  if (c.Server.empty()) throw errors::Errorf("no DHCP server defined in config file {}", Quote(path));
  if (c.Uplink.empty()) throw errors::Errorf("no uplink interface defined in config file {}", Quote(path));
  if (c.Giaddr.empty()) throw errors::Errorf("no GIADDR defined in config file {}", Quote(path));
  return c;
}

std::string MarshalConfiguration(const Configuration& c) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << YAML::BeginMap;
  out << YAML::Key << "server" << YAML::Value;
  Address(out, c.Server);
  out << YAML::Key << "uplink" << YAML::Value << c.Uplink;
  out << YAML::Key << "giaddr" << YAML::Value;
  Address(out, c.Giaddr);
  out << YAML::Key << "downlink" << YAML::Value;
  if (c.Downlink.empty()) {
    // An empty downlink table is written as {} so the key stays in the file.
    out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
  } else {
    out << YAML::BeginMap;
    for (const auto& [name, d] : c.Downlink) {
      out << YAML::Key << name << YAML::Value << YAML::BeginMap;
      out << YAML::Key << "uuid" << YAML::Value << d.Uuid.String();
      out << YAML::Key << "gateway" << YAML::Value;
      Address(out, d.Gateway);
      out << YAML::EndMap;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  // The emitter output has no trailing newline, so one is appended.
  return std::string(out.c_str()) + "\n";
}

Configuration GetConfigurationDeferredInterface(const std::string& path) {
  std::shared_lock lock(FileLock());
  return ReadLocked(path);
}

void ChangeConfiguration(const std::string& name, const std::optional<DownlinkConfiguration>& downlink,
                         const std::string& path) {
  // The exclusive lock spans the whole read-modify-write, so two changes in this process cannot
  // lose one another's edit.
  std::unique_lock lock(FileLock());
  Configuration c = ReadLocked(path);
  if (downlink) {
    c.Downlink[name] = *downlink;
  } else {
    c.Downlink.erase(name);
  }
  // brantle reads the file in its own process at any moment: it must see
  // the old file or the new one, never a truncated or half-written one.
  struct stat st {};
  // The file's existing permission bits are kept; if stat fails, 0644 is used.
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  try {
    atomicfile::ReplaceFile(path, MarshalConfiguration(c), mode);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("write {}: {}", path, e);
  }
}

int GetPid(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw errors::Errorf("failed to read PID file {}: {}", Quote(path), std::strerror(errno));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Surrounding whitespace and newlines are trimmed before parsing.
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  std::string trimmed = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  long long pid = 0;
  size_t used = 0;
  bool ok = !trimmed.empty();
  if (ok) {
    try {
      pid = std::stoll(trimmed, &used, 10);
    } catch (const std::exception&) {
      ok = false;
    }
    // Only an optional sign and digits: stoll would accept leading blanks.
    ok = ok && used == trimmed.size() && !std::isspace(uint8_t(trimmed[0])) &&
         pid >= INT32_MIN && pid <= INT32_MAX;
  }
  // The error quotes the trimmed text that failed to parse.
  if (!ok) {
    throw errors::Errorf("failed to parse PID file {}: strconv.Atoi: parsing {}: invalid syntax", Quote(path),
                         Quote(trimmed));
  }
  // A stale pid may have been handed to another program since: only a live
  // process running this same program holds the pid file.
  if (pid <= 0 || !process::CheckPid(int(pid)) || !process::SameProgram(int(pid))) {
    // A zero or negative PID is also reported as not alive.
    throw errors::Errorf("process with PID {} is not alive", pid);
  }
  return int(pid);
}

// The file is written when GetPid fails for any reason: a missing file, bad text, or a dead or
// foreign process. If a live process of this program already holds it, the call throws instead.
void WritePid(const std::string& path) {
  try {
    GetPid(path);
  } catch (const errors::Error&) {
    process::WritePid(path);
    return;
  }
  throw errors::New("process already running");
}

}  // namespace corvane::dhcp::relay::configuration
