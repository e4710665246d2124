// The frame every router kind shares: the base record (Entry), the settings
// that say where the configuration tree and BIRD's control socket are, the
// package-wide configuration lock, the scan of the tree and the reversible
// file changes that Create, Update and Delete make.
//
// The kinds are in router_entry_virtual_router.h, router_entry_static.h and
// router_entry_bgp.h; the generic factories in router.h; registration in
// init.h. Nothing here is cached: every read-back scans the tree again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/adapter/bird/client.h"
#include "internal/objects/interfaces.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects::router {

class TreeChange;

inline constexpr const char* kDefaultBaseDirectory = "/etc/bird/router";
inline constexpr const char* kRouterSuffix = "-router.conf";
inline constexpr const char* kBgpSuffix = "-bgp.conf";
inline constexpr const char* kStaticSuffix = "-static.conf";

// Where a router object finds its files and BIRD. Production uses the
// defaults; tests point both into a temporary directory.
struct Settings {
  std::string base_directory = kDefaultBaseDirectory;
  std::string bird_socket = adapter::bird::kDefaultSocket;
};

struct RouterAttrs {
  uuid::UUID ID;
};

// The base record of every kind; on its own it is the package's bare object,
// whose operations do nothing.
class Entry : public objects::Router {
 public:
  Entry();  // a fresh random (version 4) UUID
  ~Entry() override = default;

  void AddNetwork(const net::IPNet& net, const uuid::UUID& id) override;
  RouterAttrs& Attrs() { return attrs_; }
  const RouterAttrs& Attrs() const { return attrs_; }
  void Create(const context::Context& ctx, bool recovery) override;
  void Delete(const context::Context& ctx, bool force) override;
  void DeleteNetwork(const net::IPNet& net, const uuid::UUID& id) override;
  std::vector<net::IPNet> GetNetwork(const uuid::UUID& id) const override;
  uuid::UUID RouterID() const override { return attrs_.ID; }
  std::string Type() const override { return ""; }
  void Update(const context::Context& ctx) override;

  const Settings& GetSettings() const { return settings_; }
  void SetSettings(Settings s) { settings_ = std::move(s); }
  adapter::bird::Client Bird() const { return adapter::bird::Client(settings_.bird_socket); }

 protected:
  // The child of the default logger with "router_type" and "router_id".
  log::Logger log() const;

  // The one shape of every kind's Create, Update and Delete: the log line,
  // then, under the configuration lock, `stage` makes its reversible change
  // of the tree and BIRD reloads. A failing stage is undone and a refused
  // reload puts the tree back (ConfigureOrUndo); either failure is wrapped
  // as "create router: ..." (Update's too) or "delete router: ...".
  using Stage = std::function<void(TreeChange&)>;
  void commitCreate(const context::Context& ctx, const Stage& stage) const;
  void commitUpdate(const context::Context& ctx, const Stage& stage) const;
  // With `force`, a failing stage is neither undone nor reported, and BIRD
  // reloads whatever stands without any undo.
  void commitDelete(const context::Context& ctx, const Stage& stage, bool force) const;

  RouterAttrs attrs_;
  Settings settings_;
};

// "create router: %s", "get router: %s", "delete router: %s": each wraps its
// cause, so errors::Is still finds the cause (ErrObjectNotFound for a
// read-back that found nothing).
[[noreturn]] void failCreate(const errors::Error& cause);
[[noreturn]] void failGet(const errors::Error& cause);
[[noreturn]] void failDelete(const errors::Error& cause);
// The error of whatever a step threw (errors::Error as is, a file-system or
// other std::exception as its text).
errors::Error CurrentError();

// Guards the configuration tree of all routers of all datalink networks:
// written by Create, Delete and Update of every kind from before the files
// change until BIRD has answered; read by the BGP read-back. Not re-entrant:
// a holder calls nothing that takes it again.
std::shared_mutex& ConfigLock();

// The 32-digit name of a UUID in the tree.
std::string TreeName(const uuid::UUID& id);
// "<base>/<datalink>", "<base>/<datalink>/<object><suffix>".
std::string DatalinkDirectory(const Settings& s, const uuid::UUID& datalink);
std::string ObjectFile(const Settings& s, const uuid::UUID& datalink, const uuid::UUID& object,
                       const char* suffix);

// One datalink directory of the tree and the entries in it, in name order.
struct TreeEntry {
  std::string name;
  std::optional<uuid::UUID> id;  // the text before the first '-', when it parses
};
struct TreeDirectory {
  uuid::UUID datalink;
  std::string path;
  std::vector<TreeEntry> entries;

  // The first entry ending with `suffix` whose ID parses (and equals `want`
  // when given).
  const TreeEntry* Find(const char* suffix, const std::optional<uuid::UUID>& want = std::nullopt) const;
};
// The datalink directories under the base directory, in name order; entries
// that are not UUIDs or not readable directories are skipped, and an
// unreadable base directory gives nothing.
std::vector<TreeDirectory> ScanTree(const std::string& base_directory);
// The directory holding an entry of `suffix` with ID `id`, with that entry.
std::optional<std::pair<TreeDirectory, TreeEntry>> FindInTree(const std::string& base_directory, const char* suffix,
                                                              const uuid::UUID& id);

// One reversible change of the tree: files written or removed, remembered
// with what stood there before, so that a reload that BIRD refuses can be
// undone. Undo puts back the previous content of every file it changed,
// removes only files (and directories) that this change created, and never
// touches anything else. Writes go through a temporary file that is forced
// to disk and renamed, so a reader never sees half a file.
class TreeChange {
 public:
  // Writes `text` as the whole file (mode 0644), creating its directory
  // (0755) with missing parents.
  void Write(const std::string& path, const std::string& text);
  // Removes the file; a missing file throws unless `missing_ok`.
  void Remove(const std::string& path, bool missing_ok);
  // Removes the directory and everything in it (missing is no failure).
  void RemoveDirectory(const std::string& path);
  // Back to how the tree stood before the first change (content, mode,
  // owner and group). Never throws.
  void Undo() noexcept;

 private:
  struct Saved {
    std::string path;
    std::optional<std::string> content;  // nullopt: the file did not exist
    mode_t mode = 0644;
    // The owner and group it had: a file another user runs (the VRRP
    // notify script belongs to BIRD's user) must come back as theirs.
    uid_t uid = 0;
    gid_t gid = 0;
  };
  void remember(const std::string& path);
  void rememberDirectory(const std::filesystem::path& dir);
  std::vector<Saved> files_;
  std::vector<std::string> made_directories_;  // outermost first
  struct SavedDirectory {
    std::string path;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  std::vector<SavedDirectory> removed_directories_;  // parents first
};

// Has BIRD reload; on refusal undoes `change`, has BIRD reload the restored
// tree (its answer is not needed: the first refusal is the result) and
// throws BIRD's error.
void ConfigureOrUndo(const context::Context& ctx, const adapter::bird::Client& bird, TreeChange& change);

}  // namespace corvane::objects::router
