// The Manager: files, unit, instances and the package-wide client.
#include "internal/adapter/keepalived/keepalived.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "internal/adapter/keepalived/check.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::keepalived {
namespace fs = std::filesystem;

namespace {

// ENOENT is reported through ErrFileNotExist, the error WriteConfiguration tests with errors::Is
// to treat a missing main file as nothing to compare against; any other errno becomes a plain
// message carrying its strerror text.
errors::Error sysError(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return errors::Errorf("{} {}: {}", op, path, ErrFileNotExist());
  return errors::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Reads in 64 KiB chunks until read returns 0, retrying on EINTR. errno is saved before close so
// the reported error is the read's, and the descriptor is closed on both the normal and the
// throwing path.
std::string readWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw sysError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      throw sysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Flags 0 leave glob's default sorting on, so matches come back in name order. globfree runs
// before the out-of-memory throw, so nothing leaks on that path.
std::vector<std::string> globFiles(const std::string& pattern) {
  glob_t g{};
  int rc = glob(pattern.c_str(), 0, nullptr, &g);
  std::vector<std::string> out;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  if (rc == GLOB_NOSPACE) throw errors::New(fmt::format("glob {}: out of memory", pattern));
  return out;  // GLOB_NOMATCH and an unreadable directory give no files
}

// Text that is empty or all whitespace becomes a lone "\n". For example, "  a b \n\n" becomes "a
// b\n".
std::string trimmedWithNewline(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "\n";
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(b, e - b + 1) + "\n";
}

// Parents are made first by recursion. Errors from is_directory are dropped and left for mkdir to
// report. EEXIST is accepted, so a directory made between the check and the mkdir is not an error.
void mkdirAll(const fs::path& dir, uint32_t perm) {
  if (dir.empty() || dir == ".") return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  mkdirAll(dir.parent_path(), perm);
  if (mkdir(dir.c_str(), static_cast<mode_t>(perm)) != 0 && errno != EEXIST) {
    throw errors::New(fmt::format("mkdir {}: {}", dir.string(), std::strerror(errno)));
  }
}

std::shared_mutex client_mu;  // guards client
std::shared_ptr<Client> client;

}  // namespace

// The temporary file sits in the target's own directory so the final rename replaces the target in
// one step. Its name is the target's name, a dot and 16 hex digits (vi1.conf becomes vi1.conf.<16
// hex>), which does not end in ".conf". The "*.conf" include pattern therefore never picks up a
// half-written file.
void writeFile(const std::string& path, const std::string& text, uint32_t dir_perm, uint32_t file_perm) {
  fs::path p(path);
  fs::path dir = p.parent_path();
  if (dir.empty()) dir = ".";
  mkdirAll(dir, dir_perm);
  // Seeded once per thread, so concurrent writers draw from separate generators.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  // O_EXCL refuses an existing name, so a collision costs another draw (up to 100 attempts). Any
  // error other than EEXIST stops at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir / fmt::format("{}.{:016x}", p.filename().string(), rng())).string();
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) throw errors::New(fmt::format("create {}: {}", tmp, std::strerror(errno)));
  }
  if (fd < 0) throw errors::New(fmt::format("create temporary file in {}: too many collisions", dir.string()));
  // errno is captured first because close and unlink may overwrite it. Callers set fd to -1
  // beforehand when the descriptor is already closed, so it is never closed twice.
  auto fail = [&](std::string_view op) {
    int err = errno;
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    throw errors::New(fmt::format("{} {}: {}", op, tmp, std::strerror(err)));
  };
  std::string body = trimmedWithNewline(text);
  size_t off = 0;
  while (off < body.size()) {
    ssize_t n = write(fd, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    off += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name never points at unwritten contents.
  if (fsync(fd) != 0) fail("sync");
  // Set explicitly after writing: fchmod is not reduced by the umask, unlike the 0600 given to
  // open.
  if (fchmod(fd, static_cast<mode_t>(file_perm)) != 0) fail("chmod");
  if (close(fd) != 0) {
    fd = -1;
    fail("close");
  }
  fd = -1;
  if (rename(tmp.c_str(), path.c_str()) != 0) fail("rename");
}

Manager::Manager(ManagerConfig cfg, std::shared_ptr<dbus::ServiceManager> service)
    : cfg_(std::move(cfg)), service_(std::move(service)) {}

std::shared_ptr<Manager> New(ManagerConfig cfg, std::shared_ptr<dbus::ServiceManager> service) {
  return std::make_shared<Manager>(std::move(cfg), std::move(service));
}

// A missing or unreadable main file throws. Relative include patterns are resolved against the
// main file's directory. Each matched file's text is passed to the same Spec, in glob order. A
// pattern with no matches contributes nothing.
Manager::Files Manager::dumpConfig() const {
  Files f;
  f.main.UnmarshalText(readWhole(cfg_.ConfPath));
  fs::path base = fs::path(cfg_.ConfPath).parent_path();
  for (const auto& inc : f.main.Includes) {
    fs::path p(inc.Path);
    if (!p.is_absolute()) p = base / p;
    for (const auto& file : globFiles(p.string())) f.spec.UnmarshalText(readWhole(file));
  }
  return f;
}

std::string Manager::genInstanceFileName(const Configuration& main, const Instance& inst) const {
  for (const auto& inc : main.Includes) {
    for (const auto& t : inc.Targets) {
      if (t == "vrrp_instance") return (fs::path(inc.Path).parent_path() / (inst.Name + ".conf")).string();
    }
  }
  return (fs::path(cfg_.ConfPath).parent_path() / (inst.Name + ".conf")).string();
}

// The probe runs once and its answer is kept in netlink_notify_msg_, so the warning is logged only
// on that first probe. An empty KeepalivedPath counts as accepting.
Instance Manager::forThisKeepalived(const Instance& inst) {
  if (!netlink_notify_msg_) {
    netlink_notify_msg_ = cfg_.KeepalivedPath.empty() || AcceptsNetlinkNotifyMsg(cfg_.KeepalivedPath);
    if (!*netlink_notify_msg_) {
      log::Warn(this, "keepalived does not accept netlink_notify_msg; VRRP instances are written without it",
                {{"version", KeepalivedVersion(cfg_.KeepalivedPath)}});
    }
  }
  Instance out = inst;
  if (!*netlink_notify_msg_ && out.UseVMAC) out.UseVMAC->NetlinkNotifyMsg = false;
  return out;
}

// Validates before touching anything. An unchanged main file is not rewritten, so repeated starts
// leave it alone. Only a missing file is tolerated; any other read or parse error propagates.
void Manager::WriteConfiguration(const Configuration& cfg) {
  std::unique_lock lock(mu_);
  cfg.Validate();
  try {
    Files cur = dumpConfig();
    if (cur.main.Equals(cfg)) return;
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrFileNotExist())) throw;
  }
  writeFile(cfg_.ConfPath, cfg.MarshalText(), cfg_.DirPerm, cfg_.FilePerm);
}

Configuration Manager::ReadConfiguration() {
  std::shared_lock lock(mu_);
  return dumpConfig().main;
}

void Manager::CreateInstance(const context::Context& ctx, const Instance& given, bool replace) {
  std::unique_lock lock(mu_);
  given.Validate();
  Files cur = dumpConfig();
  // Comparison uses the adjusted copy, so an instance that matches once adjusted for this
  // keepalived causes neither a write nor a reload.
  Instance inst = forThisKeepalived(given);
  for (const auto& existing : cur.spec.VRRP.Instances) {
    if (existing.Name != inst.Name) continue;
    // An existing name without replace is an error. With replace, an equal instance is left as is;
    // a different one is overwritten below.
    if (!replace) throw ErrInstanceAlreadyExists();
    if (existing.Equals(inst)) return;
    break;
  }
  writeFile(genInstanceFileName(cur.main, inst), inst.MarshalText(), cfg_.DirPerm, cfg_.FilePerm);
  service_->StartOrReload(ctx);
}

void Manager::DeleteInstance(const context::Context& ctx, const std::string& name) {
  // No instance the manager writes has such a name, and the name becomes a
  // path below: refuse it before it can reach a file elsewhere.
  if (!validInstanceName(name)) throw ErrInstanceNotFound();
  std::unique_lock lock(mu_);
  Files cur = dumpConfig();
  const auto& list = cur.spec.VRRP.Instances;
  auto it = std::find_if(list.begin(), list.end(), [&](const Instance& i) { return i.Name == name; });
  if (it == list.end()) throw ErrInstanceNotFound();
  // The path is derived from the name, not from the file the instance was read from. An instance
  // found in some other file gives ENOENT here, reported as not found.
  std::string file = genInstanceFileName(cur.main, *it);
  if (unlink(file.c_str()) != 0) {
    if (errno == ENOENT) throw ErrInstanceNotFound();
    throw errors::New(fmt::format("remove {}: {}", file, std::strerror(errno)));
  }
  // The list was read before the unlink, so a size of one means the last instance is gone and the
  // unit is stopped instead of reloaded.
  if (list.size() == 1) {
    service_->Stop(ctx);
  } else {
    service_->StartOrReload(ctx);
  }
}

Instance Manager::GetInstanceConfig(const context::Context&, const std::string& name) {
  std::shared_lock lock(mu_);
  Files cur = dumpConfig();
  for (auto& i : cur.spec.VRRP.Instances) {
    // Returns the first instance with that name, moved out of the local copy.
    if (i.Name == name) return std::move(i);
  }
  throw ErrInstanceNotFound();
}

std::vector<std::shared_ptr<Instance>> Manager::ListInstances(const context::Context&) {
  std::shared_lock lock(mu_);
  Files cur = dumpConfig();
  std::vector<std::shared_ptr<Instance>> out;
  out.reserve(cur.spec.VRRP.Instances.size());
  // Each instance is moved into its own shared_ptr, in the order the files were parsed.
  for (auto& i : cur.spec.VRRP.Instances) out.push_back(std::make_shared<Instance>(std::move(i)));
  return out;
}

Configuration EngineConfiguration(const std::string& conf_path) {
  Configuration c;
  auto& d = c.Global.Defs;
  d.EnableDBus = true;
  d.EnableScriptSecurity = true;
  // Scripts written without a user run as this one. keepalived's default,
  // "keepalived_script", does not exist on Debian, and with script security
  // a script that cannot take its user is never run.
  d.ScriptUser = "root";
  d.DynamicInterfaces = true;
  d.AllowIfChanges = true;
  d.VrrpVersion = 3;
  d.VrrpCheckUnicastSrc = true;
  c.Includes = {IncludeConfig{"includer", (fs::path(conf_path).parent_path() / "vrrp" / "*.conf").string(),
                              {"vrrp_instance"}}};
  return c;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

void InitEngineManager(std::shared_ptr<dbus::ServiceManager> unit, ManagerConfig cfg) {
  if (!cfg.UnitDropIn.empty()) {
    // keepalived 2.2.7 writes its dumps into $TMPDIR; the shared temporary
    // directory would let any local user plant files under their names.
    std::string text = fmt::format("[Service]\nEnvironment=TMPDIR={}\n", cfg.TmpDir);
    std::string now;
    // A missing or unreadable drop-in reads as empty, which differs from the text and so gets
    // written.
    try {
      now = readWhole(cfg.UnitDropIn);
    } catch (const errors::Error&) {
    }
    if (now != text) {
      // These permissions are fixed here rather than taken from cfg.
      writeFile(cfg.UnitDropIn, text, 0755, 0644);
      log::Info(nullptr, "keepalived unit drop-in written; the service manager reads it at its next reload",
                {{"file", cfg.UnitDropIn}});
    }
  }
  auto m = New(cfg, std::move(unit));
  try {
    // If a client is already installed, the error is swallowed and that client stays. The new
    // manager is still used below to write the main file.
    SetClient(m);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrManagerAlreadyInitialized())) throw;
  }
  m->WriteConfiguration(EngineConfiguration(cfg.ConfPath));
}

// ---- package client ----
void SetClient(std::shared_ptr<Client> c) {
  std::lock_guard lock(client_mu);
  // Replacing a client with another throws. Passing null clears the slot, after which a new client
  // can be set.
  if (client && c) throw ErrManagerAlreadyInitialized();
  client = std::move(c);
}

std::shared_ptr<Client> GetClient() {
  // Returns a copy of the pointer, so the caller keeps the client alive even if it is cleared
  // afterwards.
  std::shared_lock lock(client_mu);
  if (!client) throw ErrManagerNotInitialized();
  return client;
}

void CreateInstance(const context::Context& ctx, const Instance& inst, bool replace) {
  // Each package-level function looks up the client per call and throws ErrManagerNotInitialized
  // when none is set.
  GetClient()->CreateInstance(ctx, inst, replace);
}
void DeleteInstance(const context::Context& ctx, const std::string& name) { GetClient()->DeleteInstance(ctx, name); }
Instance GetInstanceConfig(const context::Context& ctx, const std::string& name) {
  return GetClient()->GetInstanceConfig(ctx, name);
}
InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name) {
  return GetClient()->GetInstanceRuntime(ctx, name);
}
std::vector<std::shared_ptr<Instance>> ListInstances(const context::Context& ctx) {
  return GetClient()->ListInstances(ctx);
}

}  // namespace corvane::adapter::keepalived
