// The hosts file manager: the engine's own host-name records in a managed
// block of a hosts file, lines written by others left as they are.
//
// The resolver use cases build one HostsManager per request and call one
// operation on it. With the path "/etc/hosts" (exactly) each record also
// lives in a fragment file of /etc/hosts.d/ and the managed block of
// /etc/hosts is rebuilt from the fragments; any other path keeps the records
// in that file's block only. Files are replaced through a temporary file and
// a rename, so readers never see half a file.
//
// Only "/etc/hosts" and the files of an operator's allow-list (empty by
// default, SetAllowedHostsFiles) may be managed: the engine runs as root and
// writes the file with mode 0644, so a request must not be able to name any
// other file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/net/ip.h"

namespace corvane::resolver {

inline constexpr const char* kHostsFile = "/etc/hosts";
inline constexpr const char* kHostsDir = "/etc/hosts.d/";
inline constexpr const char* kMarkerStart = "# === MANAGED ENTRIES START (resolver) ===";
inline constexpr const char* kMarkerEnd = "# === MANAGED ENTRIES END (resolver) ===";
inline constexpr const char* kManagedComment = "# managed by resolver";

struct HostEntry {
  net::IP IP;
  std::string Canonical;
  std::vector<std::string> Aliases;

  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

const errors::Error& ErrAlreadyExists();       // "already exists"
const errors::Error& ErrNotFound();            // "not found"
const errors::Error& ErrNotProvided();         // "not provided"
const errors::Error& ErrInvalidHostsRecord();  // "invalid hosts record"
const errors::Error& ErrHostsFileNotAllowed(); // "hosts file not allowed"

// The files besides "/etc/hosts" that a request may name; compared after
// resolving symbolic links. Set once from the operator's configuration.
void SetAllowedHostsFiles(std::vector<std::string> paths);

// The record line, without its line feed.
std::string FormatHostsLine(const HostEntry& entry);
// The fragment file name of a canonical name ("a.b.c" -> "a_b_c.conf").
std::string FragmentName(std::string_view canonical);

class HostsManager {
 public:
  explicit HostsManager(std::string path);

  void AddEntry(const std::optional<HostEntry>& entry);
  void UpdateEntry(const std::optional<HostEntry>& entry);
  void AddAliases(const std::string& canonical, const std::vector<std::string>& aliases);
  void RemoveAliases(const std::string& canonical, const std::vector<std::string>& aliases);
  void RemoveEntry(const std::string& canonical);
  HostEntry GetEntry(const std::string& name);
  std::vector<HostEntry> ListEntries();

 private:
  void checkPath() const;
  void load();
  void loadFromFile();
  void loadFromDir();
  void save();
  void saveToFile();
  void saveToDir();
  void syncToMainFile();
  void loadBaseAndAfterEntries();
  // Runs `change` on the loaded records under the process-wide lock and
  // saves; `change` throws to refuse.
  template <typename F>
  void change(F&& f);

  std::string filePath;
  std::string hostsDir;
  bool useHostsD = false;
  std::vector<std::string> baseEntries;
  std::map<std::string, HostEntry> managedEntries;
  std::vector<std::string> afterEntries;
};

HostsManager NewHostsManager(const std::string& path);

// The record of a line carrying the managed comment, if any.
std::optional<HostEntry> parseLine(std::string_view line);
// Orders addresses by their 16-byte forms (IPv4 as IPv4-mapped).
int compareIP(const net::IP& a, const net::IP& b);

}  // namespace corvane::resolver
