// The DNS settings manager: name servers, search domains and resolver
// options of the host, through systemd-resolved's drop-in
// "99-default.conf" (then restarting systemd-resolved.service through the
// supervisor's unit control) or by writing /etc/resolv.conf itself.
//
// The resolver use cases build one DNSManager per request; the backend is
// chosen when it is built, from what the host looks like then.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/net/ip.h"

namespace corvane::resolver {

inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";
inline constexpr const char* kResolvedDir = "/etc/systemd/resolved.conf.d";
inline constexpr const char* kResolvedStub = "/run/systemd/resolve/stub-resolv.conf";
inline constexpr const char* kDefaultDropIn = "99-default.conf";
inline constexpr const char* kResolvedUnit = "systemd-resolved.service";

struct DNSConfig {
  std::vector<std::string> Nameservers;
  std::vector<std::string> Search;
  std::vector<std::string> Options;

  void Validate() const;
  void AddNameserver(const std::string& address);
  void RemoveNameserver(const std::string& address);
  std::vector<net::IP> ListNameservers() const;
  friend bool operator==(const DNSConfig&, const DNSConfig&) = default;
};

enum class DNSBackend : int { kAuto = 0, kSystemdResolved = 1, kResolvConf = 2 };
inline constexpr DNSBackend DNSBackendSystemdResolved = DNSBackend::kSystemdResolved;
inline constexpr DNSBackend DNSBackendResolvConf = DNSBackend::kResolvConf;
std::string String(DNSBackend b);

// 1 when /etc/resolv.conf links to systemd-resolved's files or its stub
// file exists, else 2.
DNSBackend DetectDNSBackend(const std::string& resolv_conf = kResolvConfPath,
                            const std::string& stub = kResolvedStub);

struct ResolvConf {
  std::vector<std::string> Nameservers;
  std::vector<std::string> Search;
  std::string Domain;
  std::vector<std::string> Options;

  DNSConfig toDNSConfig() const;
};
ResolvConf resolvConfFromDNSConfig(const DNSConfig& c);
// The file text as written.
std::string FormatResolvConf(const ResolvConf& c);

class ResolvConfManager {
 public:
  explicit ResolvConfManager(std::string path);
  ResolvConf Get();
  void Save(const ResolvConf& content);
  void Delete();
  void Apply(const context::Context&) {}
  // (is a symbolic link, its target); throws on a failure other than "no
  // such file" or "not a link".
  std::tuple<bool, std::string> IsSymlink();
  const std::string& Path() const { return filePath; }

 private:
  ResolvConf load();
  void save(const ResolvConf& content);
  void del();

  std::string filePath;
  std::mutex mu;  // one whole read, write or reset of the file at a time
};
std::shared_ptr<ResolvConfManager> NewResolvConfManager(const std::string& path);

struct ResolvedConf {
  std::string FileName;
  std::string baseDir;
  std::vector<std::string> DNS;
  std::vector<std::string> Domains;
  bool ReadEtcHosts = true;

  void load();
  void save() const;
  void del() const;
  friend bool operator==(const ResolvedConf&, const ResolvedConf&) = default;
};
// The drop-in text as written.
std::string FormatResolvedConf(const ResolvedConf& c);
bool parseBool(std::string_view text);
std::string boolToString(bool flag);
std::vector<std::string> parseSpaceSeparatedList(std::string_view text);

class ResolvedConfManager {
 public:
  explicit ResolvedConfManager(std::string dir);
  ResolvedConf Get(const std::string& name);
  ResolvedConf GetDefault() { return Get(kDefaultDropIn); }
  void Save(const std::string& name, const ResolvedConf& record);
  void Delete(const std::string& name);
  // Restarts systemd-resolved when a drop-in changed since the last Apply.
  void Apply(const context::Context& ctx);
  std::vector<std::string> List();

 private:
  ResolvedConf loadIniFile(const std::string& name);

  std::string baseDir;
  std::map<std::string, ResolvedConf> files;  // guarded by mu
  std::shared_mutex mu;                       // guards files and dirty, never held across I/O
  bool dirty = false;                         // guarded by mu
};
std::shared_ptr<ResolvedConfManager> NewResolvedConfManager(const std::string& dir);

class dnsProvider {
 public:
  virtual ~dnsProvider() = default;
  virtual void apply(const context::Context& ctx) = 0;
  virtual DNSBackend backendType() const = 0;
  virtual void flushConfig(const context::Context& ctx) = 0;
  virtual DNSConfig getConfig() = 0;
  virtual bool isAvailable() const = 0;
  virtual void setConfig(const DNSConfig& config) = 0;
};

class DNSManager {
 public:
  using Option = std::function<void(DNSManager&)>;

  DNSConfig GetConfig();
  void SetConfig(const context::Context& ctx, const DNSConfig& config);
  void FlushConfig(const context::Context& ctx);
  std::vector<net::IP> GetNameservers();
  // The backend in use (the field `backend` keeps what the options set).
  DNSBackend Backend() const { return provider->backendType(); }

  // Options' targets.
  DNSBackend backend = DNSBackend::kAuto;
  std::shared_ptr<ResolvedConfManager> resolvedManager;
  std::shared_ptr<ResolvConfManager> resolvManager;

 private:
  friend std::unique_ptr<DNSManager> NewDNSManager(const std::vector<Option>& options);
  std::shared_mutex mu;  // GetConfig shared; SetConfig and FlushConfig exclusive
  std::unique_ptr<dnsProvider> provider;
};

// Throws "building DNS provider for backend %s: %w" for an unknown backend.
std::unique_ptr<DNSManager> NewDNSManager(const std::vector<DNSManager::Option>& options = {});

DNSManager::Option WithBackend(DNSBackend b);
DNSManager::Option WithResolvedManager(std::shared_ptr<ResolvedConfManager> m);
DNSManager::Option WithResolvConfManager(std::shared_ptr<ResolvConfManager> m);

}  // namespace corvane::resolver
