/*
 * Reads, writes and resets the host's DNS settings through one of two backends: the resolv.conf
 * file itself, or a systemd-resolved drop-in followed by a restart of the service. NewDNSManager
 * runs its options, fills in default file managers, picks the backend (detecting it when kAuto)
 * and wraps the matching manager in a dnsProvider. DNSManager then forwards GetConfig, SetConfig
 * and FlushConfig to that provider under its own reader/writer lock. Every write path checks each
 * word with CheckWords before any file is touched, and files are swapped in from a temp file
 * instead of being edited in place. ResolvedConfManager caches parsed drop-ins and keeps a dirty
 * flag, so a restart happens only in Apply, after a Save or Delete.
 */
#include "pkg/resolver/dns.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/dbus/unit.h"
#include "pkg/errors/error.h"
#include "pkg/resolver/lines.h"
#include "pkg/resolver/validators.h"

namespace corvane::resolver {

using detail::Fields;
using detail::Join;
using detail::Trim;

// ---- DNSConfig ----

namespace {

// Refuses a value that would change the shape of the written file (see
// ForbiddenInWord); `what` names the field in the error.
void CheckWords(std::string_view what, const std::vector<std::string>& words) {
  // Stops at the first refused word, so the error names only that one; an empty list passes.
  for (const auto& w : words) {
    if (auto why = detail::ForbiddenInWord(w)) throw errors::Errorf("{} {}: contains {}", what, Quote(w), *why);
  }
}

}  // namespace

void DNSConfig::Validate() const {
  // Only emptiness is checked here, not whether each entry parses as an IP; ListNameservers copes
  // with entries that don't.
  if (Nameservers.empty()) throw errors::Errorf("at least one nameserver is required");
  CheckWords("nameserver", Nameservers);
  CheckWords("search domain", Search);
  CheckWords("option", Options);
}

void DNSConfig::AddNameserver(const std::string& address) {
  // Adding an address that is already present does nothing, so entries keep the order of their
  // first insertion.
  if (std::find(Nameservers.begin(), Nameservers.end(), address) == Nameservers.end()) {
    Nameservers.push_back(address);
  }
}

void DNSConfig::RemoveNameserver(const std::string& address) {
  // Removes only the first equal entry; an address that is not present is not an error.
  auto it = std::find(Nameservers.begin(), Nameservers.end(), address);
  if (it != Nameservers.end()) Nameservers.erase(it);
}

std::vector<net::IP> DNSConfig::ListNameservers() const {
  std::vector<net::IP> out;
  // A string that fails to parse becomes a default net::IP and is not dropped, so the result has
  // one entry per Nameservers element, in order; the test expects "bogus" to give an empty IP.
  for (const auto& n : Nameservers) out.push_back(net::ParseIP(n).value_or(net::IP()));
  return out;
}

std::string String(DNSBackend b) {
  switch (b) {
    case DNSBackend::kAuto: return "auto";
    case DNSBackend::kSystemdResolved: return "systemd-resolved";
    case DNSBackend::kResolvConf: return "resolv.conf";
  }
  // Reached for values outside the enum, e.g. a cast 7 gives "unknown(7)", which NewDNSManager's
  // error text uses.
  return fmt::format("unknown({})", static_cast<int>(b));
}

namespace {

std::optional<std::string> ReadLink(const std::string& path, int* err) {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length n. On
  // failure errno goes back through err: a regular file gives EINVAL, a missing one ENOENT.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(buf, size_t(n));
}

bool PointsAtResolved(const std::string& target) {
  // A substring test on the raw link text, not on a resolved path:
  // "../run/systemd/resolve/stub-resolv.conf" matches through "systemd", and a dangling link
  // matches just like a live one.
  return target.find("systemd") != std::string::npos || target.find("stub-resolv") != std::string::npos;
}

}  // namespace

DNSBackend DetectDNSBackend(const std::string& resolv_conf, const std::string& stub) {
  int err = 0;
  // Any readlink failure, including "not a link" and "no such file", falls through to the stub
  // check; err is never inspected here.
  if (auto target = ReadLink(resolv_conf, &err); target && PointsAtResolved(*target)) {
    return DNSBackend::kSystemdResolved;
  }
  struct stat st {};
  // Only existence matters: stat follows links and the file type is not looked at.
  if (::stat(stub.c_str(), &st) == 0) return DNSBackend::kSystemdResolved;
  return DNSBackend::kResolvConf;
}

// ---- resolv.conf ----

DNSConfig ResolvConf::toDNSConfig() const {
  DNSConfig c;
  c.Nameservers = Nameservers;
  c.Options = Options;
  // The single domain goes first, and search entries equal to it are skipped, so domain a.example
  // with search "b.example a.example" gives a.example, b.example.
  if (!Domain.empty()) c.Search.push_back(Domain);
  for (const auto& s : Search) {
    if (s != Domain) c.Search.push_back(s);
  }
  return c;
}

ResolvConf resolvConfFromDNSConfig(const DNSConfig& c) {
  // Domain is left empty, so the written file has no domain line and every search domain goes on
  // the search line; reading it back gives the same Search.
  return ResolvConf{c.Nameservers, c.Search, "", c.Options};
}

std::string FormatResolvConf(const ResolvConf& c) {
  std::string text = "# managed by corvane resolver\n";
  if (!c.Domain.empty()) text += "domain " + c.Domain + "\n";
  for (const auto& n : c.Nameservers) text += "nameserver " + n + "\n";
  if (!c.Search.empty()) text += "search " + Join(c.Search, " ") + "\n";
  if (!c.Options.empty()) text += "options " + Join(c.Options, " ") + "\n";
  return text;
}

ResolvConfManager::ResolvConfManager(std::string path)
    : filePath(path.empty() ? std::string(kResolvConfPath) : std::move(path)) {}

std::shared_ptr<ResolvConfManager> NewResolvConfManager(const std::string& path) {
  return std::make_shared<ResolvConfManager>(path);
}

ResolvConf ResolvConfManager::Get() {
  std::lock_guard lock(mu);
  return load();
}

void ResolvConfManager::Save(const ResolvConf& content) {
  // Words are checked before the lock is taken and before any temp file exists, so a refused value
  // leaves the file untouched.
  CheckWords("nameserver", content.Nameservers);
  CheckWords("search domain", content.Search);
  CheckWords("domain", {content.Domain});
  CheckWords("option", content.Options);
  std::lock_guard lock(mu);
  save(content);
}

void ResolvConfManager::Delete() {
  std::lock_guard lock(mu);
  del();
}

ResolvConf ResolvConfManager::load() {
  std::optional<std::vector<std::string>> lines;
  try {
    lines = detail::ReadLines(filePath);
  } catch (const atomicfile::SysError& e) {
    // The prefix of the atomicfile error message separates failing to open from failing to read.
    if (e.Message().rfind("open ", 0) == 0) throw errors::Errorf("opening {}: {}", filePath, e);
    throw errors::Errorf("reading {}: {}", filePath, e);
  } catch (const errors::Error& e) {
    throw errors::Errorf("reading {}: {}", filePath, e);
  }
  ResolvConf c;
  // When ReadLines yields no lines, the result is an empty ResolvConf and no error is raised.
  if (!lines) return c;
  for (const auto& raw : *lines) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    auto f = Fields(line);
    // A keyword without a value, such as "lonely", is skipped, as are unknown keywords like
    // sortlist.
    if (f.size() < 2) continue;
    if (f[0] == "nameserver") {
      c.Nameservers.push_back(f[1]);
    } else if (f[0] == "domain") {
      c.Domain = f[1];
    } else if (f[0] == "search") {
      c.Search.insert(c.Search.end(), f.begin() + 1, f.end());
    } else if (f[0] == "options") {
      c.Options.insert(c.Options.end(), f.begin() + 1, f.end());
    }
  }
  return c;
}

namespace {

// Creates the directory of `path`; returns it.
std::string MakeParent(const std::string& path) {
  std::string dir = atomicfile::Dir(path);
  std::error_code ec;
  // Succeeds with no error when the directory already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw errors::Errorf("creating directory {}: {}", dir, errors::New(ec.message()));
  return dir;
}

}  // namespace

void ResolvConfManager::save(const ResolvConf& content) {
  // The temp file is created in the target's own directory, next to filePath, and Commit swaps it
  // in from there.
  std::string dir = MakeParent(filePath);
  std::optional<atomicfile::TempFile> tmp;
  try {
    tmp.emplace(dir, ".resolv-conf-tmp-*");
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("creating temp file: {}", e);
  }
  try {
    // Each step has its own error prefix; an exception before Commit leaves filePath as it was.
    tmp->Write(FormatResolvConf(content));
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("flushing to temp file: {}", e);
  }
  try {
    // The data is synced before Close and Commit, so the new contents reach the disk before they
    // replace the old file.
    tmp->Sync();
    tmp->Close();
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("syncing temp file: {}", e);
  }
  try {
    // Replaces filePath itself: the tests show a symbolic link at filePath becomes a regular file,
    // and the link's old target stays unchanged.
    tmp->Commit(filePath);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("replacing {}: {}", filePath, e);
  }
  // chmod runs after the swap and acts on the final path, giving 0644 whatever mode the temp file
  // had; if it fails, the new contents are already in place.
  if (::chmod(filePath.c_str(), 0644) != 0) {
    throw errors::Errorf("setting permissions on {}: {}", filePath, atomicfile::LastError("chmod", filePath));
  }
}

void ResolvConfManager::del() {
  // This is the same swap as save with nothing written, so a flush leaves an existing empty file
  // instead of removing it.
  std::string dir = MakeParent(filePath);
  std::optional<atomicfile::TempFile> tmp;
  try {
    tmp.emplace(dir, ".resolv-conf-tmp-*");
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("creating temp file: {}", e);
  }
  try {
    // Every process resolves names through this file: an empty one readable
    // only by root would cut all others off from name resolution.
    tmp->Chmod(0644);
    tmp->Close();
    tmp->Commit(filePath);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("replacing {}: {}", filePath, e);
  }
}

std::tuple<bool, std::string> ResolvConfManager::IsSymlink() {
  int err = 0;
  auto target = ReadLink(filePath, &err);
  if (target) return {true, *target};
  // ENOENT (no file) and EINVAL (not a link) both mean "not a link". For any other code, errno is
  // restored so LastError can describe it. The message starts with "checking symlink ", which
  // resolvConfDNSProvider matches on.
  if (err == ENOENT || err == EINVAL) return {false, ""};
  errno = err;
  throw errors::Errorf("checking symlink {}: {}", filePath, atomicfile::LastError("readlink", filePath));
}

// ---- systemd-resolved drop-ins ----

bool parseBool(std::string_view text) {
  std::string t = Trim(text);
  // The text is trimmed and lowercased first, so " YES " and "True" are true; anything else,
  // including "maybe", is false.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "yes" || t == "true" || t == "1";
}

std::string boolToString(bool flag) { return flag ? "yes" : "no"; }

std::vector<std::string> parseSpaceSeparatedList(std::string_view text) { return Fields(text); }

std::string FormatResolvedConf(const ResolvedConf& c) {
  // Keys are padded to 12 characters, so "DNS" becomes "DNS          = ", while "ReadEtcHosts"
  // fills the width exactly.
  auto key = [](std::string_view k) { return fmt::format("{:<12} = ", k); };
  std::string text = "[Resolve]\n";
  if (!c.DNS.empty()) text += key("DNS") + Join(c.DNS, " ") + "\n";
  if (!c.Domains.empty()) text += key("Domains") + Join(c.Domains, " ") + "\n";
  // ReadEtcHosts is always written, DNS and Domains only when non-empty; any other key read from a
  // drop-in is lost on the next save.
  text += key("ReadEtcHosts") + boolToString(c.ReadEtcHosts) + "\n";
  return text;
}

void ResolvedConf::load() {
  std::string path = baseDir + "/" + FileName;
  std::optional<std::vector<std::string>> lines;
  try {
    lines = detail::ReadLines(path);
  } catch (const errors::Error& e) {
    throw errors::Errorf("error loading INI file {}: {}", FileName, e);
  }
  // The fields are reset only after the read has succeeded, so a failed read leaves the object
  // unchanged.
  DNS.clear();
  Domains.clear();
  ReadEtcHosts = true;
  if (!lines) return;
  std::string section;
  std::string read_etc_hosts;
  for (const auto& raw : *lines) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Brackets are stripped and the name trimmed; keys before any header fall in section "" and
    // are skipped.
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    if (section != "Resolve") continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = Trim(std::string_view(line).substr(0, eq));
    std::string v = Trim(std::string_view(line).substr(eq + 1));
    if (k == "DNS") {
      // This is an assignment, so a later DNS line replaces an earlier one; key names must match
      // exactly, case included.
      DNS = parseSpaceSeparatedList(v);
    } else if (k == "Domains") {
      Domains = parseSpaceSeparatedList(v);
    } else if (k == "ReadEtcHosts") {
      read_etc_hosts = v;
    }
  }
  // An absent or empty value keeps the default true; the value is parsed once, after the last line
  // is read.
  ReadEtcHosts = read_etc_hosts.empty() ? true : parseBool(read_etc_hosts);
}

void ResolvedConf::save() const {
  std::string path = baseDir + "/" + FileName;
  // Replaced, not rewritten in place: two requests writing at once, or a
  // failure half way, still leave one whole drop-in for systemd-resolved.
  try {
    atomicfile::ReplaceFile(path, FormatResolvedConf(*this), 0644, "." + FileName + ".tmp-*");
  } catch (const atomicfile::SysError& e) {
    // The "chmod " message prefix tells a permission failure apart from a write failure.
    if (e.Message().rfind("chmod ", 0) == 0) throw errors::Errorf("error setting permissions on {}: {}", FileName, e);
    throw errors::Errorf("error saving config to {}: {}", FileName, e);
  }
}

void ResolvedConf::del() const {
  std::string path = baseDir + "/" + FileName;
  // A missing file counts as already deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw errors::Errorf("error removing config file {}: {}", FileName, atomicfile::LastError("remove", path));
  }
}

ResolvedConfManager::ResolvedConfManager(std::string dir)
    : baseDir(dir.empty() ? std::string(kResolvedDir) : std::move(dir)) {}

std::shared_ptr<ResolvedConfManager> NewResolvedConfManager(const std::string& dir) {
  return std::make_shared<ResolvedConfManager>(dir);
}

// Always reads from disk and never consults the cache.
ResolvedConf ResolvedConfManager::loadIniFile(const std::string& name) {
  ResolvedConf c;
  c.FileName = name;
  c.baseDir = baseDir;
  c.load();
  return c;
}

ResolvedConf ResolvedConfManager::Get(const std::string& name) {
  {
    std::shared_lock lock(mu);
    // Once a name is cached, it is served from memory, so later edits on disk are not seen by this
    // manager; the test builds a fresh manager for each case for this reason.
    if (auto it = files.find(name); it != files.end()) return it->second;
  }
  // Loads with no lock held; when two callers miss at once, both load, and the later store wins.
  ResolvedConf c = loadIniFile(name);
  std::unique_lock lock(mu);
  files[name] = c;
  return c;
}

void ResolvedConfManager::Save(const std::string& name, const ResolvedConf& record) {
  // Checked before the directory is made or anything is written.
  CheckWords("DNS server", record.DNS);
  CheckWords("domain", record.Domains);
  ResolvedConf c = record;
  c.FileName = name;
  c.baseDir = baseDir;
  std::error_code ec;
  std::filesystem::create_directories(baseDir, ec);
  if (ec) throw errors::Errorf("failed to create directory {}: {}", baseDir, errors::New(ec.message()));
  // The cache and dirty change only after save succeeds, so a failed write leaves both as they
  // were.
  c.save();
  std::unique_lock lock(mu);
  files[name] = c;
  dirty = true;
}

void ResolvedConfManager::Delete(const std::string& name) {
  ResolvedConf c;
  c.FileName = name;
  c.baseDir = baseDir;
  // Deleting a name with no file still succeeds and still sets dirty, so the next Apply restarts
  // the service.
  c.del();
  std::unique_lock lock(mu);
  files.erase(name);
  dirty = true;
}

void ResolvedConfManager::Apply(const context::Context& ctx) {
  {
    std::shared_lock lock(mu);
    // When nothing has changed, no restart request is made.
    if (!dirty) return;
  }
  // Runs without the lock; if it throws, dirty stays set and the next Apply tries again.
  dbus::NewServiceManager(kResolvedUnit)->Restart(ctx);
  std::unique_lock lock(mu);
  dirty = false;
}

std::vector<std::string> ResolvedConfManager::List() {
  std::vector<std::string> names;
  DIR* d = ::opendir(baseDir.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    throw errors::Errorf("error reading dorectory {}: {}", baseDir, atomicfile::LastError("open", baseDir));
  }
  while (auto* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    // Only names ending in ".conf" are kept; shorter names can't match.
    if (n.size() < 5 || n.compare(n.size() - 5, 5, ".conf") != 0) continue;
    struct stat st {};
    // Directories named *.conf are skipped; an entry whose stat fails is still listed.
    if (::stat((baseDir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(n);
  }
  ::closedir(d);
  // Sorting gives a lexical order that is independent of readdir's order.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- providers and the manager ----

namespace {

// Maps DNSConfig onto the drop-in kDefaultDropIn: Nameservers go to DNS and Search to Domains.
// Options have no place in the drop-in, so getConfig returns none and setConfig drops them.
class systemdResolvedDNSProvider : public dnsProvider {
 public:
  explicit systemdResolvedDNSProvider(std::shared_ptr<ResolvedConfManager> m) : manager(std::move(m)) {}
  void apply(const context::Context& ctx) override { manager->Apply(ctx); }
  DNSBackend backendType() const override { return DNSBackend::kSystemdResolved; }
  void flushConfig(const context::Context& ctx) override {
    manager->Delete(kDefaultDropIn);
    manager->Apply(ctx);
  }
  DNSConfig getConfig() override {
    auto c = manager->GetDefault();
    return DNSConfig{c.DNS, c.Domains, {}};
  }
  bool isAvailable() const override { return true; }
  void setConfig(const DNSConfig& config) override {
    // Starts from the current drop-in, so its ReadEtcHosts value survives the update.
    auto c = manager->GetDefault();
    c.DNS = config.Nameservers;
    c.Domains = config.Search;
    manager->Save(kDefaultDropIn, c);
  }

 private:
  std::shared_ptr<ResolvedConfManager> manager;
};

class resolvConfDNSProvider : public dnsProvider {
 public:
  explicit resolvConfDNSProvider(std::shared_ptr<ResolvConfManager> m) : manager(std::move(m)) {}
  // Nothing to do: the file written by setConfig is the whole change.
  void apply(const context::Context&) override {}
  DNSBackend backendType() const override { return DNSBackend::kResolvConf; }
  void flushConfig(const context::Context& ctx) override {
    manager->Delete();
    manager->Apply(ctx);
  }
  DNSConfig getConfig() override { return manager->Get().toDNSConfig(); }
  bool isAvailable() const override { return true; }
  void setConfig(const DNSConfig& config) override {
    try {
      auto [link, target] = manager->IsSymlink();
      // Only a link whose text matches PointsAtResolved is refused; a link elsewhere is replaced
      // by Save.
      if (link && PointsAtResolved(target)) {
        throw errors::Errorf(
            "{} is a symlink to {} (managed by systemd-resolved); use DNSBackendSystemdResolved or unlink the file "
            "first",
            manager->Path(), target);
      }
    } catch (const errors::Error& e) {
      // Only this provider's own refusal is rethrown; a failure to check the link is swallowed,
      // and Save goes ahead.
      if (e.Message().rfind("checking symlink ", 0) != 0) throw;
    }
    manager->Save(resolvConfFromDNSConfig(config));
  }

 private:
  std::shared_ptr<ResolvConfManager> manager;
};

}  // namespace

DNSManager::Option WithBackend(DNSBackend b) {
  // Each option sets one field; NewDNSManager runs them in order, so a later option of the same
  // kind wins.
  return [b](DNSManager& m) { m.backend = b; };
}
DNSManager::Option WithResolvedManager(std::shared_ptr<ResolvedConfManager> r) {
  return [r](DNSManager& m) { m.resolvedManager = r; };
}
DNSManager::Option WithResolvConfManager(std::shared_ptr<ResolvConfManager> r) {
  return [r](DNSManager& m) { m.resolvManager = r; };
}

std::unique_ptr<DNSManager> NewDNSManager(const std::vector<DNSManager::Option>& options) {
  auto m = std::make_unique<DNSManager>();
  for (const auto& o : options) o(*m);
  // Managers not supplied fall back to the default paths through the empty-string constructors.
  if (!m->resolvedManager) m->resolvedManager = NewResolvedConfManager("");
  if (!m->resolvManager) m->resolvManager = NewResolvConfManager("");
  // kAuto is resolved once, here, from the default paths, and the choice then holds for this
  // manager's life.
  DNSBackend b = m->backend == DNSBackend::kAuto ? DetectDNSBackend() : m->backend;
  switch (b) {
    case DNSBackend::kSystemdResolved:
      m->provider = std::make_unique<systemdResolvedDNSProvider>(m->resolvedManager);
      break;
    case DNSBackend::kResolvConf:
      m->provider = std::make_unique<resolvConfDNSProvider>(m->resolvManager);
      break;
    default:
      // Gives e.g. "building DNS provider for backend unknown(7): unsupported DNS backend:
      // unknown(7)".
      throw errors::Errorf("building DNS provider for backend {}: {}", String(b),
                           errors::Errorf("unsupported DNS backend: {}", String(b)));
  }
  return m;
}

DNSConfig DNSManager::GetConfig() {
  std::shared_lock lock(mu);
  return provider->getConfig();
}

void DNSManager::SetConfig(const context::Context& ctx, const DNSConfig& config) {
  try {
    // Runs before the lock is taken, so an invalid config never reaches the provider or a file.
    config.Validate();
  } catch (const errors::Error& e) {
    throw errors::Errorf("invalid DNS config: {}", e);
  }
  std::unique_lock lock(mu);
  try {
    provider->setConfig(config);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to set DNS config: {}", e);
  }
  // Outside the try, so an apply error such as a failed restart propagates without the "failed to
  // set" prefix, after the file is already written.
  provider->apply(ctx);
}

void DNSManager::FlushConfig(const context::Context& ctx) {
  std::unique_lock lock(mu);
  provider->flushConfig(ctx);
}

std::vector<net::IP> DNSManager::GetNameservers() {
  try {
    // Any error gives an empty list, which looks the same as a config without nameservers.
    return GetConfig().ListNameservers();
  } catch (const errors::Error&) {
    return {};
  }
}

}  // namespace corvane::resolver
