/*
 * Implements the shared router frame: Entry's no-op operations and commit helpers, error wrapping,
 * the configuration lock, tree naming and scanning, and TreeChange. A kind's Create, Update or
 * Delete passes a stage through commitCreate, commitUpdate or commitDelete into commit, which
 * holds ConfigLock exclusively, runs the stage against one fresh TreeChange and asks BIRD to
 * reload. A refused reload goes through ConfigureOrUndo, which rolls that TreeChange back.
 * TreeChange records a file's prior content, mode and owner the first time it touches it, along
 * with the directories it creates or removes, and Undo works from those records. ScanTree and
 * FindInTree reread the directory tree on every call.
 */
#include "internal/objects/router/router_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "internal/common/utils/uuid.h"
#include "pkg/atomicfile/atomicfile.h"

namespace corvane::objects::router {

namespace fs = std::filesystem;

Entry::Entry() { attrs_.ID = uuid::UUID::New(); }

void Entry::AddNetwork(const net::IPNet&, const uuid::UUID&) {}
void Entry::Create(const context::Context&, bool) {}
void Entry::Delete(const context::Context&, bool) {}
void Entry::DeleteNetwork(const net::IPNet&, const uuid::UUID&) {}
std::vector<net::IPNet> Entry::GetNetwork(const uuid::UUID&) const { return {}; }
void Entry::Update(const context::Context&) {}

log::Logger Entry::log() const {
  return log::Default().With({{"router_type", Type()}, {"router_id", attrs_.ID.String()}});
}

namespace {

using Fail = void (*)(const errors::Error&);

// Shared body of the three commit helpers; `fail` is one of the noreturn wrappers, so without
// `force` a failure leaves here by throwing. With `force`, a throwing stage is swallowed and the
// reload still runs, and a reload error is dropped too.
void commit(const context::Context& ctx, const adapter::bird::Client& bird, const std::function<void(TreeChange&)>& stage,
            Fail fail, bool force) {
  // Exclusive hold on the shared mutex for both the file change and BIRD's answer, so no reader or
  // other writer sees the tree between the two.
  std::unique_lock lock(ConfigLock());
  TreeChange change;
  try {
    stage(change);
  } catch (...) {
    if (!force) {
      change.Undo();
      // CurrentError rethrows the exception being handled, which is only valid inside this catch
      // block.
      fail(CurrentError());
    }
  }
  try {
    if (force) {
      bird.Configure(ctx);
    } else {
      ConfigureOrUndo(ctx, bird, change);
    }
  } catch (const errors::Error& e) {
    if (!force) fail(e);
  }
}

}  // namespace

void Entry::commitCreate(const context::Context& ctx, const Stage& stage) const {
  log().Info("Creating router");
  commit(ctx, Bird(), stage, failCreate, false);
}

void Entry::commitUpdate(const context::Context& ctx, const Stage& stage) const {
  log().Info("Updating router");
  commit(ctx, Bird(), stage, failCreate, false);
}

void Entry::commitDelete(const context::Context& ctx, const Stage& stage, bool force) const {
  log().Info("Deleting router");
  commit(ctx, Bird(), stage, failDelete, force);
}

void failCreate(const errors::Error& cause) { throw errors::Errorf("create router: {}", cause); }
void failGet(const errors::Error& cause) { throw errors::Errorf("get router: {}", cause); }
void failDelete(const errors::Error& cause) { throw errors::Errorf("delete router: {}", cause); }

// Must be called from inside a catch handler: the bare throw rethrows the exception in flight. An
// exception that is neither errors::Error nor std::exception propagates out of this function.
errors::Error CurrentError() {
  try {
    throw;
  } catch (const errors::Error& e) {
    return e;
  } catch (const std::exception& e) {
    return errors::Error(e.what());
  }
}

std::shared_mutex& ConfigLock() {
  // A function-local static, so it is built on first use and that construction is thread-safe.
  static std::shared_mutex mu;
  return mu;
}

std::string TreeName(const uuid::UUID& id) { return common::utils::UUIDText(id); }

std::string DatalinkDirectory(const Settings& s, const uuid::UUID& datalink) {
  return fmt::format("{}/{}", s.base_directory, TreeName(datalink));
}

// For example, the "-router.conf" suffix with the default settings gives
// "/etc/bird/router/<datalink>/<object>-router.conf", each UUID written by TreeName.
std::string ObjectFile(const Settings& s, const uuid::UUID& datalink, const uuid::UUID& object, const char* suffix) {
  return fmt::format("{}/{}{}", DatalinkDirectory(s, datalink), TreeName(object), suffix);
}

namespace {

std::optional<uuid::UUID> ParseID(std::string_view text) {
  try {
    return uuid::UUID::Parse(text);
  } catch (const errors::Error&) {
    return std::nullopt;
  }
}

// Entry names of a directory in name order; nullopt when it is not a
// readable directory.
std::optional<std::vector<std::string>> ReadNames(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  // Increment errors are reported through `ec`, so an error partway through the listing makes the
  // whole directory count as unreadable.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const TreeEntry* TreeDirectory::Find(const char* suffix, const std::optional<uuid::UUID>& want) const {
  for (const auto& e : entries) {
    // Entries whose ID did not parse are never returned, even when the suffix matches.
    if (!EndsWith(e.name, suffix) || !e.id) continue;
    if (want && *e.id != *want) continue;
    return &e;
  }
  return nullptr;
}

std::vector<TreeDirectory> ScanTree(const std::string& base_directory) {
  std::vector<TreeDirectory> out;
  auto names = ReadNames(base_directory);
  if (!names) return out;
  for (const auto& name : *names) {
    auto id = ParseID(name);
    if (!id) continue;
    fs::path dir = fs::path(base_directory) / name;
    auto entries = ReadNames(dir);
    if (!entries) continue;
    TreeDirectory d{*id, dir.string(), {}};
    for (auto& e : *entries) {
      // The ID ends at the first dash, so only the 32-digit form names an
      // object.
      auto dash = e.find('-');
      // For example, "<32 digits>-bgp.conf" parses its prefix. A name without any dash gets no ID,
      // so Find skips it.
      std::optional<uuid::UUID> eid = dash == std::string::npos ? std::nullopt : ParseID(std::string_view(e).substr(0, dash));
      d.entries.push_back({std::move(e), eid});
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::pair<TreeDirectory, TreeEntry>> FindInTree(const std::string& base_directory, const char* suffix,
                                                              const uuid::UUID& id) {
  // The tree is rescanned on every call; the first match in directory name order wins.
  for (auto& dir : ScanTree(base_directory)) {
    if (const TreeEntry* e = dir.Find(suffix, id)) {
      TreeEntry found = *e;
      return std::make_pair(std::move(dir), std::move(found));
    }
  }
  return std::nullopt;
}

// --- TreeChange -------------------------------------------------------------

namespace {

std::optional<std::string> ReadWhole(const std::string& path, struct stat* st) {
  // lstat does not follow links, so a symlink or any non-regular file reads as absent, the same as
  // a missing file.
  if (::lstat(path.c_str(), st) != 0 || !S_ISREG(st->st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Puts a file back whole, as its owner had it: written, owned and moded
// before it takes the name, so nobody sees it half restored.
void Restore(const std::string& path, const std::string& content, mode_t mode, uid_t uid, gid_t gid) {
  atomicfile::TempFile tmp(atomicfile::Dir(path), ".tmp-*");
  tmp.Write(content);
  tmp.Sync();
  // Owner is set before Chmod because a chown may clear set-user-ID and set-group-ID bits that the
  // saved mode carries.
  if (::fchown(tmp.Fd(), uid, gid) != 0) throw atomicfile::LastError("chown", path);
  tmp.Chmod(mode);
  tmp.Commit(path);
}

}  // namespace

// Only the first call for a path records anything, so Undo returns to the state before this change
// first touched it. An absent file keeps content nullopt and mode 0644.
void TreeChange::remember(const std::string& path) {
  for (const auto& s : files_) {
    if (s.path == path) return;
  }
  Saved s{path, std::nullopt, 0644};
  struct stat st {};
  s.content = ReadWhole(path, &st);
  if (s.content) {
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
  }
  files_.push_back(std::move(s));
}

void TreeChange::rememberDirectory(const fs::path& dir) {
  // The directories missing on the way to `dir`, outermost first.
  std::vector<fs::path> missing;
  // Walks up until an ancestor exists. For /a/b/c with only /a present, `missing` is c then b, and
  // after the reversal /a/b and /a/b/c are appended. The root check stops the walk at "/".
  for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) made_directories_.push_back(it->string());
}

void TreeChange::Write(const std::string& path, const std::string& text) {
  fs::path dir = fs::path(path).parent_path();
  // Must run before create_directories, or nothing would still be missing.
  rememberDirectory(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw errors::Error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
  // Sets every directory this change has made, including those from earlier Writes, to 0755
  // regardless of the umask.
  for (const auto& d : made_directories_) ::chmod(d.c_str(), 0755);
  remember(path);
  try {
    atomicfile::ReplaceFile(path, text, 0644, ".tmp-*");
  } catch (const atomicfile::SysError& e) {
    throw errors::Error(e.Message());
  }
}

void TreeChange::Remove(const std::string& path, bool missing_ok) {
  // Recorded before the unlink, so Undo can put the file back; with `missing_ok` and ENOENT the
  // record stays with no content.
  remember(path);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT && missing_ok) return;
    throw errors::Error(atomicfile::LastError("remove", path).Message());
  }
}

void TreeChange::RemoveDirectory(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  // Remember the regular files and directories below, parents first, so
  // Undo can build the directory again as it was.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) removed_directories_.push_back({path, st.st_mode & 07777, st.st_uid, st.st_gid});
  // The recursive iterator yields a directory before its contents, which keeps
  // removed_directories_ parents first so Undo's mkdir finds each parent in place. Entries that
  // are neither regular files nor directories are not recorded.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const auto p = it->path().string();
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      removed_directories_.push_back({p, st.st_mode & 07777, st.st_uid, st.st_gid});
    } else if (S_ISREG(st.st_mode)) {
      remember(p);
    }
  }
  fs::remove_all(path, ec);
  if (ec) throw errors::Error(fmt::format("remove {}: {}", path, ec.message()));
}

void TreeChange::Undo() noexcept {
  for (const auto& d : removed_directories_) {
    // mkdir fails when the directory already exists; then its owner and mode are left as they are.
    if (::mkdir(d.path.c_str(), d.mode) == 0) {
      (void)::chown(d.path.c_str(), d.uid, d.gid);
      ::chmod(d.path.c_str(), d.mode);
    }
  }
  // Directories are recreated first so that restored files have somewhere to land.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    try {
      if (it->content) {
        Restore(it->path, *it->content, it->mode, it->uid, it->gid);
      } else {
        ::unlink(it->path.c_str());
      }
    } catch (...) {
      // Best effort: the rest is still put back.
    }
  }
  // Only the directories this change made, innermost first, and only when
  // nothing else has appeared in them.
  for (auto it = made_directories_.rbegin(); it != made_directories_.rend(); ++it) ::rmdir(it->c_str());
  // Clearing makes a second Undo do nothing.
  files_.clear();
  made_directories_.clear();
  removed_directories_.clear();
}

void ConfigureOrUndo(const context::Context& ctx, const adapter::bird::Client& bird, TreeChange& change) {
  try {
    bird.Configure(ctx);
  } catch (const errors::Error& refused) {
    change.Undo();
    // The restored tree is what BIRD ran before; have it read that again so
    // that a later reload does not meet our rejected text. A cancelled
    // caller still gets this reload: it has its own bounded context.
    auto [bounded, cancel] = context::WithTimeout(context::Context::Background(), std::chrono::seconds(10));
    try {
      bird.Configure(bounded);
    } catch (const errors::Error&) {
    }
    cancel();
    // Rethrows the first refusal, not the error from the restoring reload, which is discarded
    // above.
    throw;
  }
}

}  // namespace corvane::objects::router
