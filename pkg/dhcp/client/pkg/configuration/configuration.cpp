/*
 * Reads, checks and rewrites client.yaml, a YAML mapping from interface name to either null or a
 * ParameterRequestList of six booleans. ParseConfiguration and MarshalConfiguration convert
 * between text and the Configuration map through the key table from Options, so the keys read are
 * the keys written. GetConfiguration and ChangeConfiguration both hold FileLock and go through
 * ReadLocked, which creates a missing file, parses it and requires each listed interface to exist
 * on the host; ChangeConfiguration then edits the map and replaces the file with WriteAtomically.
 */
#include "pkg/dhcp/client/pkg/configuration/configuration.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace corvane::dhcp::client::configuration {

using relay::configuration::Quote;

namespace {

// Orders the engine's changes of client.yaml: each is a read, an edit and a
// rewrite, and two at once would lose one edit.
std::mutex& FileLock() {
  static std::mutex m;
  return m;
}

// The six keys, in the order they are written.
const std::array<std::pair<const char*, bool ParameterRequestList::*>, 6>& Options() {
  // Pointers to members let DecodeEntry and MarshalConfiguration walk one table, so a key added
  // here is both read and written.
  static const std::array<std::pair<const char*, bool ParameterRequestList::*>, 6> options{{
      {"OptionSubnetMask", &ParameterRequestList::OptionSubnetMask},
      {"OptionRouter", &ParameterRequestList::OptionRouter},
      {"OptionBroadcastAddress", &ParameterRequestList::OptionBroadcastAddress},
      {"OptionDomainServer", &ParameterRequestList::OptionDomainServer},
      {"OptionInterfaceMTU", &ParameterRequestList::OptionInterfaceMTU},
      {"OptionClasslessStaticRoute", &ParameterRequestList::OptionClasslessStaticRoute},
  }};
  return options;
}

// A missing or null request list, or a missing or null key, leaves the all-false defaults, and
// keys outside the six are ignored. Errors are plain exceptions that ParseConfiguration wraps with
// the file's path.
InterfaceConfig DecodeEntry(const std::string& name, const YAML::Node& entry) {
  InterfaceConfig c;
  if (!entry.IsMap()) throw std::runtime_error(fmt::format("interface {}: expected a mapping", Quote(name)));
  YAML::Node list = entry["ParameterRequestList"];
  if (!list || list.IsNull()) return c;
  if (!list.IsMap()) {
    throw std::runtime_error(fmt::format("interface {}: ParameterRequestList: expected a mapping", Quote(name)));
  }
  for (const auto& [key, field] : Options()) {
    YAML::Node v = list[key];
    if (!v || v.IsNull()) continue;
    bool b = false;
    // yaml-cpp's bool conversion accepts spellings such as yes as well as true; any other scalar,
    // or a sequence or mapping, is rejected.
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b)) {
      throw std::runtime_error(fmt::format("interface {}: {}: expected true or false", Quote(name), key));
    }
    c.ReqList.*field = b;
  }
  return c;
}

std::string ReadWhole(const std::string& path) {
  auto fail = [&](int err) {
    return errors::Errorf("failed to read config file {}: {}", Quote(path), std::strerror(err));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw fail(err);
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return text;
}

// The interface lookup of the host; its error is the read's error.
void LookupInterface(const std::string& name) {
  // if_nametoindex needs the name and its terminator to fit in IFNAMSIZ bytes, so with Linux's 16
  // at most 15 characters pass.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    throw errors::Errorf("route ip+net: invalid network interface name {}", Quote(name));
  }
  if (::if_nametoindex(name.c_str()) == 0) {
    throw errors::Errorf("route ip+net: no such network interface {}", Quote(name));
  }
}

// Replaces the file whole: a failure at any point leaves the old file.
void WriteAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits in the target's directory so that rename stays on one file system; for
  // example /etc/corvane/dhcp/client.yaml gives /etc/corvane/dhcp/.client.yaml.XXXXXX, and a bare
  // client.yaml gives ./.client.yaml.XXXXXX.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw errors::Errorf("create temporary file for {}: {}", path, std::strerror(errno));
  auto fail = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw errors::Errorf("{} {}: {}", what, tmp, std::strerror(err));
  };
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    off += size_t(n);
  }
  // mkostemp creates the file as 0600, so it is set to 0644 before the rename whatever the umask;
  // fsync makes the contents durable before the name points at them.
  if (::fchmod(fd, 0644) != 0) fail("chmod", errno);
  if (::fsync(fd) != 0) fail("fsync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw errors::Errorf("close {}: {}", tmp, std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw errors::Errorf("rename {} {}: {}", tmp, path, std::strerror(err));
  }
  // The rename itself lasts once the directory is on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

const errors::Error& ErrNoReconfigRequired() {
  static const errors::Error err = errors::New("no reconfig required");
  return err;
}

Configuration ParseConfiguration(std::string_view text, const std::string& path) {
  Configuration c;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (!root || root.IsNull()) return c;
    if (!root.IsMap()) throw std::runtime_error("the document is not a mapping");
    for (const auto& kv : root) {
      if (!kv.first.IsScalar()) throw std::runtime_error("an interface name is not a scalar");
      std::string name = kv.first.Scalar();
      if (!kv.second || kv.second.IsNull()) {
        c[name] = std::nullopt;
      } else {
        c[name] = DecodeEntry(name, kv.second);
      }
    }
  } catch (const std::exception& e) {
    // Every failure inside, from yaml-cpp's parser or the checks above, becomes one errors::Error
    // prefixed with the quoted path.
    throw errors::Errorf("failed to parse config file {}: {}", Quote(path), e.what());
  }
  return c;
}

std::string MarshalConfiguration(const Configuration& config) {
  if (config.empty()) return "{}\n";
  YAML::Emitter out;
  out.SetIndent(4);
  out.SetNullFormat(YAML::LowerNull);
  out << YAML::BeginMap;
  // Iteration follows the map's comparator, so entries come out in its order (eth1, eth2, eth10 in
  // the test) whatever order they were added in.
  for (const auto& [name, entry] : config) {
    out << YAML::Key << name << YAML::Value;
    if (!entry) {
      out << YAML::Null;
      continue;
    }
    out << YAML::BeginMap << YAML::Key << "ParameterRequestList" << YAML::Value << YAML::BeginMap;
    for (const auto& [key, field] : Options()) {
      // Each non-null entry gets all six keys, false ones included, spelled true or false.
      out << YAML::Key << key << YAML::Value << YAML::TrueFalseBool << (entry->ReqList.*field);
    }
    out << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

namespace {

Configuration ReadLocked(const std::string& path) {
  // A missing file is created empty with mode 0666 less the umask; tolerating EEXIST covers
  // another process creating it between access and open, and nothing is written so it stays zero
  // bytes.
  if (::access(path.c_str(), F_OK) != 0) {
    if (errno != ENOENT) throw errors::Errorf("failed to read config file {}: {}", Quote(path), std::strerror(errno));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      throw errors::Errorf("failed to read config file {}: {}", Quote(path), std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);
  }
  Configuration c = ParseConfiguration(ReadWhole(path), path);
  // Checked after parsing, so a listed interface that does not exist makes both reads and changes
  // fail.
  for (const auto& [name, entry] : c) LookupInterface(name);
  return c;
}

}  // namespace

Configuration GetConfiguration(const std::string& path) {
  std::lock_guard lock(FileLock());
  return ReadLocked(path);
}

void ChangeConfiguration(const std::string& name, const std::optional<InterfaceConfig>& entry,
                         const std::string& path) {
  std::lock_guard lock(FileLock());
  // A file that fails to read, parse or check stops the change before anything is written.
  Configuration c = ReadLocked(path);
  if (entry) {
    c.try_emplace(name, *entry);  // a listed interface keeps its entry
  } else if (c.erase(name) == 0) {
    throw ErrNoReconfigRequired();
  }
  WriteAtomically(path, MarshalConfiguration(c));
}

}  // namespace corvane::dhcp::client::configuration
