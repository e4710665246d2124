/*
 * Keeps resolver-managed host records either in one hosts file between start and end markers or,
 * when the path is exactly kHostsFile, one fragment file per record under kHostsDir, with the
 * hosts file rebuilt from the fragments. Every mutation goes through change(), which checks the
 * path against the allow-list, takes a process-wide lock, reloads everything from disk, applies
 * the edit to managedEntries and saves, so each call starts from what is on disk. Lines outside
 * the markers are kept verbatim as baseEntries and afterEntries. Names are checked as single
 * hosts-file words before any file is opened, and a stale fragment is deleted only when its
 * content is exactly what FormatHostsLine writes.
 */
#include "pkg/resolver/hosts.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/log/logger.h"
#include "pkg/resolver/lines.h"
#include "pkg/resolver/validators.h"

namespace corvane::resolver {

using detail::Fields;
using detail::Join;
using detail::Trim;

// Each sentinel is a function-local static, so every call returns the same object for callers to
// compare with errors::Is.
const errors::Error& ErrAlreadyExists() {
  static const errors::Error e = errors::New("already exists");
  return e;
}
const errors::Error& ErrNotFound() {
  static const errors::Error e = errors::New("not found");
  return e;
}
const errors::Error& ErrNotProvided() {
  static const errors::Error e = errors::New("not provided");
  return e;
}
const errors::Error& ErrInvalidHostsRecord() {
  static const errors::Error e = errors::New("invalid hosts record");
  return e;
}
const errors::Error& ErrHostsFileNotAllowed() {
  static const errors::Error e = errors::New("hosts file not allowed");
  return e;
}

namespace {

// Orders every operation on the managed records of the whole process: each
// request builds its own manager, so the lock cannot live in the manager.
std::mutex& HostsLock() {
  static std::mutex m;
  return m;
}

// The allow-list beside "/etc/hosts"; written once at start-up, read by
// every request.
std::shared_mutex& AllowedMu() {
  static std::shared_mutex m;
  return m;
}
std::vector<std::string>& Allowed() {
  static std::vector<std::string> v;  // guarded by AllowedMu()
  return v;
}

// The path with every symbolic link of its existing part resolved, the rest
// taken as written. A dangling link counts as the link itself: the manager
// replaces files by rename, so it never writes through a link.
std::optional<std::string> Resolve(const std::string& path) {
  std::error_code ec;
  // absolute anchors a relative path at the current directory before links are resolved. Any
  // filesystem error makes the path unresolvable, and checkPath then refuses it.
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  return p.string();
}

const log::Logger& Logger() {
  static const log::Logger l = log::Default().SetOwner("resolver");
  return l;
}

}  // namespace

// Replaces the whole list under the exclusive lock, while checkPath reads it under the shared
// lock.
void SetAllowedHostsFiles(std::vector<std::string> paths) {
  std::unique_lock lock(AllowedMu());
  Allowed() = std::move(paths);
}

std::string FormatHostsLine(const HostEntry& e) {
  std::string line = e.IP.String() + "\t" + e.Canonical;
  if (!e.Aliases.empty()) line += "\t" + Join(e.Aliases, " ");
  line += "\t";
  line += kManagedComment;
  return line;
}

// Replacing '/' keeps the result a single file name inside the fragment directory. For example,
// db.corvane.test gives db_corvane_test.conf.
std::string FragmentName(std::string_view canonical) {
  std::string name(canonical);
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  return name + ".conf";
}

std::optional<HostEntry> parseLine(std::string_view raw) {
  std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return std::nullopt;
  if (line.find(kManagedComment) == std::string::npos) return std::nullopt;
  auto fields = Fields(std::string_view(line).substr(0, line.find('#')));
  if (fields.size() < 2) return std::nullopt;
  auto ip = net::ParseIP(fields[0]);
  if (!ip) return std::nullopt;
  return HostEntry{*ip, fields[1], std::vector<std::string>(fields.begin() + 2, fields.end())};
}

// Compares the To16 forms byte by byte. An address without a 16-byte form sorts before any that
// has one, and two such addresses compare equal.
int compareIP(const net::IP& a, const net::IP& b) {
  net::IP a16 = a.To16(), b16 = b.To16();
  if (a16.empty() && b16.empty()) return 0;
  if (a16.empty()) return -1;
  if (b16.empty()) return 1;
  int c = std::memcmp(a16.data(), b16.data(), 16);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Only the exact string kHostsFile turns on fragment mode. Any other spelling of the same file,
// through a link or a relative path, uses single-file mode.
HostsManager::HostsManager(std::string path) : filePath(std::move(path)) {
  useHostsD = filePath == kHostsFile;
  if (useHostsD) hostsDir = kHostsDir;
}

HostsManager NewHostsManager(const std::string& path) { return HostsManager(path); }

// The exact kHostsFile string passes without touching the filesystem. Any other path is resolved
// through links and compared with the resolved kHostsFile and with each allowed path, so a link
// pointing at /etc/shadow resolves to /etc/shadow and is refused. A path that cannot be resolved
// is refused as well.
void HostsManager::checkPath() const {
  if (filePath == kHostsFile) return;
  auto resolved = Resolve(filePath);
  if (resolved) {
    if (resolved == Resolve(kHostsFile)) return;
    std::shared_lock lock(AllowedMu());
    for (const auto& allowed : Allowed()) {
      if (resolved == Resolve(allowed)) return;
    }
  }
  throw errors::Wrapf(ErrHostsFileNotAllowed(), "{} is neither {} nor a configured hosts file", filePath,
                      kHostsFile);
}

namespace {

// A name is written as one word of a hosts line: see ForbiddenInWord.
void checkName(std::string_view what, std::string_view name) {
  if (auto why = detail::ForbiddenInWord(name)) {
    throw errors::Wrapf(ErrInvalidHostsRecord(), "{} {}: contains {}", what, Quote(name), *why);
  }
}

void checkAliases(const std::vector<std::string>& aliases) {
  for (const auto& a : aliases) checkName("alias", a);
}

// Runs before change(), so an invalid entry is refused before the allow-list check, the lock or
// any file access.
void validateEntry(const std::optional<HostEntry>& entry) {
  if (!entry) throw ErrNotProvided();
  if (entry->IP.empty()) throw errors::Wrapf(ErrInvalidHostsRecord(), "invalid IP address");
  if (entry->Canonical.empty()) throw errors::Wrapf(ErrInvalidHostsRecord(), "canonical is empty");
  checkName("canonical name", entry->Canonical);
  checkAliases(entry->Aliases);
}

[[noreturn]] void NotFound(const std::string& name) {
  throw errors::Wrapf(ErrNotFound(), "hosts record with canonical name {}", name);
}

}  // namespace

// The lock is taken after checkPath and held across load, f and save, so no two managers in the
// process interleave a read-modify-write. An exception from f skips save, so a refused edit writes
// nothing.
template <typename F>
void HostsManager::change(F&& f) {
  checkPath();
  std::lock_guard lock(HostsLock());
  load();
  f();
  save();
}

void HostsManager::AddEntry(const std::optional<HostEntry>& entry) {
  validateEntry(entry);
  change([&] {
    // The duplicate check runs against the freshly loaded records, so it also catches records
    // written by another manager.
    if (managedEntries.count(entry->Canonical)) {
      throw errors::Wrapf(ErrAlreadyExists(), "hosts record with canonical name {}", entry->Canonical);
    }
    managedEntries[entry->Canonical] = *entry;
  });
}

void HostsManager::UpdateEntry(const std::optional<HostEntry>& entry) {
  validateEntry(entry);
  change([&] {
    auto it = managedEntries.find(entry->Canonical);
    if (it == managedEntries.end()) NotFound(entry->Canonical);
    // The record is replaced whole, so any alias not given is dropped.
    it->second = HostEntry{entry->IP, entry->Canonical, entry->Aliases};
  });
}

void HostsManager::AddAliases(const std::string& canonical, const std::vector<std::string>& aliases) {
  // Only the aliases are checked. An unknown canonical surfaces inside change as ErrNotFound.
  checkAliases(aliases);
  change([&] {
    auto it = managedEntries.find(canonical);
    if (it == managedEntries.end()) NotFound(canonical);
    std::vector<std::string> list = it->second.Aliases;
    for (const auto& a : aliases) {
      // An alias equal to the canonical, or one already present, is skipped. For example, adding
      // {db, db} to a record whose aliases are {db} leaves {db}.
      if (a == canonical || std::find(list.begin(), list.end(), a) != list.end()) continue;
      list.push_back(a);
    }
    it->second = HostEntry{it->second.IP, canonical, std::move(list)};
  });
}

void HostsManager::RemoveAliases(const std::string& canonical, const std::vector<std::string>& aliases) {
  // Names that are not among the aliases are ignored, and only an unknown canonical throws. The
  // names are not validated, because they are only compared with stored aliases.
  change([&] {
    auto it = managedEntries.find(canonical);
    if (it == managedEntries.end()) NotFound(canonical);
    std::vector<std::string> list;
    for (const auto& a : it->second.Aliases) {
      if (std::find(aliases.begin(), aliases.end(), a) == aliases.end()) list.push_back(a);
    }
    it->second = HostEntry{it->second.IP, canonical, std::move(list)};
  });
}

void HostsManager::RemoveEntry(const std::string& canonical) {
  change([&] {
    if (!managedEntries.erase(canonical)) NotFound(canonical);
  });
}

// Tries the name as a canonical first, then as an alias in canonical-name order. A name that is an
// alias of several records returns the record whose canonical sorts first.
HostEntry HostsManager::GetEntry(const std::string& name) {
  checkPath();
  std::lock_guard lock(HostsLock());
  load();
  if (auto it = managedEntries.find(name); it != managedEntries.end()) return it->second;
  for (const auto& [_, e] : managedEntries) {
    if (std::find(e.Aliases.begin(), e.Aliases.end(), name) != e.Aliases.end()) return e;
  }
  NotFound(name);
}

std::vector<HostEntry> HostsManager::ListEntries() {
  checkPath();
  std::lock_guard lock(HostsLock());
  load();
  std::vector<HostEntry> out;
  for (const auto& [_, e] : managedEntries) out.push_back(e);
  return out;
}

void HostsManager::load() {
  if (useHostsD) {
    loadFromDir();
  } else {
    loadFromFile();
  }
}

namespace {

struct Split {
  std::vector<std::string> base, after;
  std::map<std::string, HostEntry> managed;
};

// Splits a hosts file at its markers; nullopt when it does not exist.
std::optional<Split> ReadHostsFile(const std::string& path) {
  std::optional<std::vector<std::string>> lines;
  try {
    lines = detail::ReadLines(path);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("file opening error: {}", e);
  }
  if (!lines) return std::nullopt;
  Split s;
  enum { kBefore, kInside, kAfter } state = kBefore;
  for (const auto& line : *lines) {
    std::string t = Trim(line);
    if (t == kMarkerStart) {
      state = kInside;
    } else if (t == kMarkerEnd) {
      state = kAfter;
    } else if (state == kInside) {
      if (auto e = parseLine(line)) s.managed[e->Canonical] = *e;
    } else if (state == kAfter) {
      s.after.push_back(line);
    } else {
      s.base.push_back(line);
    }
  }
  return s;
}

}  // namespace

// A missing file yields empty state, so the first save creates the file holding just the managed
// block.
void HostsManager::loadFromFile() {
  auto s = ReadHostsFile(filePath);
  if (!s) {
    baseEntries.clear();
    afterEntries.clear();
    managedEntries.clear();
    return;
  }
  baseEntries = std::move(s->base);
  afterEntries = std::move(s->after);
  managedEntries = std::move(s->managed);
}

// Same as loadFromFile but leaves managedEntries as they are, for syncToMainFile.
void HostsManager::loadBaseAndAfterEntries() {
  auto s = ReadHostsFile(filePath);
  if (!s) {
    baseEntries.clear();
    afterEntries.clear();
    return;
  }
  baseEntries = std::move(s->base);
  afterEntries = std::move(s->after);
}

namespace {

// Sets 0755 each time, including on a directory that already existed.
void MakeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw errors::Errorf("failed to create hosts.d directory: {}", errors::New(ec.message()));
  ::chmod(dir.c_str(), 0755);
}

// Names of the ".conf" entries of the fragment directory that are not
// directories, in name order.
std::vector<std::string> ListFragments(const std::string& dir) {
  // A missing directory reads as empty. The suffix test admits a file named just .conf but
  // excludes names such as README, . and ... stat follows links, so a link to a directory is
  // skipped too.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    throw errors::Errorf("failed to read hosts.d directory: {}", atomicfile::LastError("open", dir));
  }
  while (auto* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Base and after lines are cleared because fragment mode keeps no lines of its own. A directory
// that fails stat is created and yields no records. When two fragments hold the same canonical,
// the one later in name order wins.
void HostsManager::loadFromDir() {
  baseEntries.clear();
  afterEntries.clear();
  std::map<std::string, HostEntry> fresh;
  struct stat st {};
  if (::stat(hostsDir.c_str(), &st) != 0) {
    MakeDirs(hostsDir);
    managedEntries = std::move(fresh);
    return;
  }
  for (const auto& name : ListFragments(hostsDir)) {
    std::optional<std::vector<std::string>> lines;
    try {
      // hostsDir is joined with no separator, so it has to end in a slash.
      lines = detail::ReadLines(hostsDir + name);
    } catch (const errors::Error&) {
      continue;  // an unreadable fragment is skipped, not an error
    }
    if (!lines) continue;
    for (const auto& l : *lines) {
      if (auto e = parseLine(l)) fresh[e->Canonical] = *e;
    }
  }
  managedEntries = std::move(fresh);
}

// The fragments are written first, and the hosts file is then rebuilt from them. A failure between
// the two steps leaves the fragments ahead of the hosts file.
void HostsManager::save() {
  if (useHostsD) {
    saveToDir();
    syncToMainFile();
  } else {
    saveToFile();
  }
}

// The text is built in full, written to a temporary file in the same directory, synced and only
// then committed over filePath. Records are stable-sorted by IP from canonical-name order, so
// records with equal IPs stay in canonical order. With no records, the markers are left out.
void HostsManager::saveToFile() {
  std::optional<atomicfile::TempFile> tmp;
  try {
    tmp.emplace(atomicfile::Dir(filePath), ".hosts-tmp-*");
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("error creating a temporary file: {}", e);
  }
  try {
    tmp->Chmod(0644);
  } catch (const atomicfile::SysError&) {
    throw errors::Errorf("failed to change permissions for temporary file {}", tmp->Name());
  }
  std::string text;
  for (const auto& l : baseEntries) text += l + "\n";
  if (!managedEntries.empty()) {
    std::vector<const HostEntry*> sorted;
    for (const auto& [_, e] : managedEntries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HostEntry* a, const HostEntry* b) { return compareIP(a->IP, b->IP) < 0; });
    text += std::string(kMarkerStart) + "\n";
    for (const auto* e : sorted) text += FormatHostsLine(*e) + "\n";
    text += std::string(kMarkerEnd) + "\n";
  }
  for (const auto& l : afterEntries) text += l + "\n";
  try {
    tmp->Write(text);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("error writing to a file: {}", e);
  }
  try {
    tmp->Sync();
    tmp->Close();
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("sync temp file: {}", e);
  }
  try {
    tmp->Commit(filePath);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("file replacement error: {}", e);
  }
  if (::chmod(filePath.c_str(), 0644) != 0) {
    throw errors::Errorf("error setting permissions on {}: {}", filePath, atomicfile::LastError("chmod", filePath));
  }
}

namespace {

// A stale ".conf" file is removed only when the manager could have written
// it: one record line, in the file named after that record. Anything else
// an operator put there stays, so a save never deletes a foreign file.
bool OwnFragment(const std::string& dir, const std::string& name) {
  std::optional<std::vector<std::string>> lines;
  try {
    lines = detail::ReadLines(dir + name);
  } catch (const errors::Error&) {
    return false;
  }
  if (!lines) return false;
  std::vector<std::string> content;
  for (const auto& l : *lines) {
    if (!Trim(l).empty()) content.push_back(l);
  }
  if (content.size() != 1) return false;
  auto e = parseLine(content[0]);
  return e && FragmentName(e->Canonical) == name && content[0] == FormatHostsLine(*e);
}

}  // namespace

// Every current record is rewritten to its fragment on each save. Each name written is taken out
// of stale, and whatever remains is unlinked only when OwnFragment matches it; otherwise a warning
// is logged and the file stays.
void HostsManager::saveToDir() {
  MakeDirs(hostsDir);
  auto listed = ListFragments(hostsDir);
  std::vector<std::string> stale(listed.begin(), listed.end());
  for (const auto& [_, e] : managedEntries) {
    std::string name = FragmentName(e.Canonical);
    std::string path = hostsDir + name;
    std::optional<atomicfile::TempFile> tmp;
    try {
      tmp.emplace(hostsDir, ".tmp-*");
    } catch (const atomicfile::SysError& err) {
      throw errors::Errorf("error creating temporary file: {}", err);
    }
    try {
      tmp->Chmod(0644);
    } catch (const atomicfile::SysError&) {
      throw errors::Errorf("failed to change permissions for temporary file {}", tmp->Name());
    }
    try {
      tmp->Write(FormatHostsLine(e) + "\n");
    } catch (const atomicfile::SysError& err) {
      throw errors::Errorf("error writing to temporary file: {}", err);
    }
    try {
      tmp->Sync();
      tmp->Close();
    } catch (const atomicfile::SysError& err) {
      throw errors::Errorf("sync temporary file: {}", err);
    }
    try {
      tmp->Commit(path);
    } catch (const atomicfile::SysError& err) {
      throw errors::Errorf("error renaming temporary file: {}", err);
    }
    if (::chmod(path.c_str(), 0644) != 0) {
      throw errors::Errorf("error setting permissions on {}: {}", path, atomicfile::LastError("chmod", path));
    }
    // Removing the name here keeps a just-written fragment out of the stale pass, even though the
    // earlier listing included it.
    stale.erase(std::remove(stale.begin(), stale.end(), name), stale.end());
  }
  for (const auto& name : stale) {
    if (OwnFragment(hostsDir, name)) {
      ::unlink((hostsDir + name).c_str());
    } else {
      Logger().Warn("Leaving a file in the hosts fragment directory that the resolver did not write",
                    {{"file", hostsDir + name}});
    }
  }
}

// Reads the hosts file only for its base and after lines and sets them aside, because loadFromDir
// clears both. It then reloads the records from the fragments just written and writes the
// combination back. Managed lines already in the hosts file are discarded; the fragments are the
// only source.
void HostsManager::syncToMainFile() {
  try {
    loadBaseAndAfterEntries();
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to load base and after entries: {}", e);
  }
  auto base = std::move(baseEntries);
  auto after = std::move(afterEntries);
  try {
    loadFromDir();
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to load managed entries from directory: {}", e);
  }
  baseEntries = std::move(base);
  afterEntries = std::move(after);
  saveToFile();
}

}  // namespace corvane::resolver
