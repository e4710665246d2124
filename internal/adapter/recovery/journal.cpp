/*
 * Implements the journal manager. Each call takes the lock and reloads the file, reusing the last
 * read when stat shows the same file. A change edits an in-memory Storage and rewrites the whole
 * file through a temporary file. Reading turns each entry into an Item via RestorePoint; entries
 * that fail become Kept blocks that save writes back unchanged. storage_ and kept_ may be shared
 * with the Snapshot and are copied before any change. A separate mutex guards the installed
 * process-wide manager.
 */
#include "internal/adapter/recovery/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "internal/adapter/recovery/codec.h"
#include "internal/adapter/recovery/reader.h"
#include "pkg/atomicfile/atomicfile.h"

namespace corvane::adapter::recovery {

namespace {

void CheckContext(const context::Context& ctx) {
  if (auto err = ctx.Err()) throw errors::Errorf("context error during operation: {}", *err);
}

[[noreturn]] void DecodeFailure(const std::string& why) {
  throw errors::Errorf("failed to decode storage: failed to decode YAML file into storage: {}", why);
}

// The text of whatever an entry's reading threw.
std::string Why() {
  // Rethrows the exception currently being handled, so Why may only be called inside a catch
  // block; with no active exception the bare throw calls std::terminate.
  try {
    throw;
  } catch (const errors::Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string Base(const std::string& path) {
  // Example: "/var/j.yaml" gives "j.yaml"; a name without a slash comes back whole.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pattern of the temporary files a rewrite makes beside the journal.
std::string TempPattern(const std::string& fileName) { return "." + Base(fileName) + ".*"; }

// Removes what a rewrite cut short left: ".<name>.XXXXXX" regular files of
// the journal's directory.
void RemoveLeftovers(const std::string& fileName, const log::Logger& log) {
  const std::string dir = atomicfile::Dir(fileName);
  const std::string prefix = "." + Base(fileName) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    // For journal "j.yaml", only ".j.yaml." followed by exactly six characters matches. A
    // directory that can't be opened is skipped silently.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    struct stat st {};
    // Checked at the directory's descriptor without following links, so only regular files are
    // unlinked; symbolic links and anything else are left alone.
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(d), ent->d_name, 0) == 0) {
      log.Warn("removed a journal rewrite left unfinished", {{"file", dir + "/" + std::string(name)}});
    }
  }
  ::closedir(d);
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

}  // namespace

Manager::Manager(const context::Context&, std::string fileName)
    : fileName_(std::move(fileName)), log_(log::Default().With({{"source", "recovery"}})) {
  // Runs on every construction, before the existence check.
  RemoveLeftovers(fileName_, log_);
  struct stat st {};
  // A symbolic link or anything else at the path is left as it is; reading
  // refuses it.
  if (::lstat(fileName_.c_str(), &st) == 0) return;
  // Only "no such file" leads to creating one; any other lstat failure is thrown.
  if (errno != ENOENT) throw errors::Errorf("failed to check file existence: {}: {}", fileName_, std::strerror(errno));
  // O_EXCL creates the file only if nothing appeared since the lstat. EEXIST from a concurrent
  // creator is accepted, and the new empty file is closed at once.
  int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno != EEXIST) throw errors::Errorf("failed to create file: {}: {}", fileName_, std::strerror(errno));
  if (fd >= 0) ::close(fd);
}

// True only with a snapshot whose device, inode, size and both timestamps all match. A rewrite
// gives a new inode and an in-place edit changes the times, so either one forces a real read.
bool Manager::sameFile(const struct stat& st) const {
  const auto& s = snapshot_;
  return s && s->dev == st.st_dev && s->ino == st.st_ino && s->size == st.st_size &&
         s->mtime.tv_sec == st.st_mtim.tv_sec && s->mtime.tv_nsec == st.st_mtim.tv_nsec &&
         s->ctime.tv_sec == st.st_ctim.tv_sec && s->ctime.tv_nsec == st.st_ctim.tv_nsec;
}

Manager::Storage& Manager::storage() {
  // Copy on write: when storage_ is still the snapshot's map, it is copied before the caller
  // changes it, so the snapshot keeps describing the file. The copy is shallow; Items are shared,
  // so they are never changed in place.
  if (!storage_) {
    storage_ = std::make_shared<Storage>();
  } else if (snapshot_ && snapshot_->storage == storage_) {
    storage_ = std::make_shared<Storage>(*storage_);
  }
  return *storage_;
}

void Manager::reload() {
  // Reset first, so each early return below (missing or empty file) leaves an empty journal, not
  // the one from the previous call.
  storage_ = std::make_shared<Storage>();
  kept_ = std::make_shared<const std::vector<Kept>>();
  // Only a regular file is read: without blocking (a FIFO would hold the
  // reader, and the journal's lock, until a writer came) and not through a
  // symbolic link (a rewrite would replace the link by a file).
  int fd = ::open(fileName_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return;
    if (err == ELOOP) {
      throw errors::Errorf("failed to open file for reading: {} is a symbolic link; the journal must be a regular file",
                           fileName_);
    }
    throw errors::Errorf("failed to open file for reading: {}: {}", fileName_, std::strerror(err));
  }
  // Closes the descriptor on every return or throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw errors::Errorf("failed to get file stats: {}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    throw errors::Errorf("failed to open file for reading: {} is {}; the journal must be a regular file", fileName_,
                         KindOf(st.st_mode));
  }
  if (st.st_size == 0) return;
  // Same file as last read or written: its maps are reused without reading, shared until storage()
  // or dropKept copies them.
  if (sameFile(st)) {
    storage_ = snapshot_->storage;
    kept_ = snapshot_->kept;
    return;
  }
  // Cleared before reading, so a throw from read leaves no snapshot.
  snapshot_.reset();
  read(fd, st);
  snapshot_ = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, storage_, kept_};
}

void Manager::read(int fd, const struct stat& st) {
  // Example: kMaxBytes is 64 << 20 = 67108864. The loop checks again because the file can grow
  // while it is being read; the chunk that crosses the limit refuses the file.
  if (st.st_size > kMaxBytes) {
    DecodeFailure(fmt::format("the file holds {} bytes, more than the {} a journal may hold", st.st_size, kMaxBytes));
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw errors::Errorf("failed to open file for reading: {}: {}", fileName_, std::strerror(errno));
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxBytes)) {
      DecodeFailure(fmt::format("the file holds more than the {} bytes a journal may hold", kMaxBytes));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<RawGroup> groups;
  try {
    // A parse error refuses the whole file. Errors in a single entry below only set that entry
    // aside.
    groups = ReadJournal(text);
  } catch (const errors::Error& e) {
    DecodeFailure(e.Message());
  } catch (const std::exception& e) {
    DecodeFailure(e.what());
  }

  auto& store = *storage_;
  auto kept = std::make_shared<std::vector<Kept>>();
  // The kept text is moved to kEntryColumn, so save can append it under its operation key as it
  // is.
  auto keep = [&](const RawGroup& g, const RawEntry& e, std::string id, std::string reason, bool ours) {
    kept->push_back(Kept{g.pkg, g.type, g.op, PlaceEntry(e, kEntryColumn), std::move(id), std::move(reason), e.line,
                         ours});
  };
  std::set<std::pair<std::string, std::string>> unresolved;
  for (auto& g : groups) {
    const objects::Type* type = ResolveType(g.pkg, g.type);
    if (type == nullptr) {
      // An unknown package/type pair is logged once, however many groups name it.
      if (unresolved.insert({g.pkg, g.type}).second) {
        log_.Error("failed to resolve type", {{"package", g.pkg}, {"type", g.type}});
      }
      // ours is false: this build does not know the list, so Unreadable leaves these entries out.
      for (const auto& e : g.entries) keep(g, e, "", "unknown package or type", false);
      continue;
    }
    for (auto& e : g.entries) {
      std::shared_ptr<Item> item;
      try {
        // Whether item was set decides ours in the catch. A failure after RestorePoint succeeded
        // counts as this build's own failure.
        item = RestorePoint(*type, g.op);
        if (!item) throw errors::Errorf("{}/{}/{}: failed to create object for type", g.pkg, g.type, g.op);
        nlohmann::json tree;
        try {
          tree = DecodeEntry(e);
        } catch (...) {
          throw errors::Errorf("failed to decode YAML into native map: {}", Why());
        }
        try {
          item->UnmarshalYAML(tree);
        } catch (...) {
          throw errors::Errorf("{}: failed to unmarshal item into object", Why());
        }
        // A later entry with the same id in the same list replaces an earlier one.
        store[type][g.op][item->GetId()] = std::move(item);
      } catch (...) {
        const std::string why = Why();
        log_.Error("failed to restore item",
                   {{"item", e.text.empty() ? PlaceEntry(e, 0) : std::string(e.text)}, {"line", e.line}, {"error", why}});
        // The id is whatever EntryId can read. An empty one can never match in dropKept, so Add
        // and Remove leave such an entry in place.
        keep(g, e, EntryId(e), why, item != nullptr);
      }
    }
  }
  // Swapped in only at the end; a throw while reading leaves reload's empty vector.
  kept_ = std::move(kept);
}

void Manager::dropKept(const objects::Type& type, const std::string& op, const std::string& id) {
  // Copy on write, like storage(): when nothing matches, the possibly shared vector is left as it
  // is. Otherwise a filtered copy replaces it.
  if (!kept_ || id.empty()) return;
  auto same = [&](const Kept& k) {
    return k.id == id && k.op == op && k.pkg == type.GetPackage() && k.type == type.GetName();
  };
  if (std::none_of(kept_->begin(), kept_->end(), same)) return;
  auto copy = std::make_shared<std::vector<Kept>>(*kept_);
  std::erase_if(*copy, same);
  kept_ = std::move(copy);
}

void Manager::save(const context::Context& ctx) {
  // package -> type -> operation -> entries, each already in its written form.
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<const std::string*>>>> tree;
  // storage_ is null after a save until the next reload. The maps are sorted, so each list is
  // written in id order, followed by its kept entries in the order read.
  if (storage_) {
    for (const auto& [type, ops] : *storage_) {
      for (const auto& [op, items] : ops) {
        for (const auto& [id, item] : items) {
          try {
            // Pointers to each entry's rendered text stay valid while storage_ and kept_ hold the
            // items, which covers the whole rendering below.
            tree[type->GetPackage()][type->GetName()][op].push_back(&item->Rendered());
          } catch (const errors::Error& e) {
            throw errors::Errorf("failed to marshal Storage: {}", e);
          }
        }
      }
    }
  }
  if (kept_) {
    for (const auto& k : *kept_) tree[k.pkg][k.type][k.op].push_back(&k.block);
  }
  std::string text;
  // Package keys at column 0, types at 4, operations at 8, entries at kEntryColumn (12).
  for (const auto& [pkg, types] : tree) {
    AppendKey(text, pkg);
    text += ":\n";
    for (const auto& [type, ops] : types) {
      text.append(4, ' ');
      AppendKey(text, type);
      text += ":\n";
      for (const auto& [op, entries] : ops) {
        text.append(8, ' ');
        AppendKey(text, op);
        text += ":\n";
        for (const auto* e : entries) text += *e;
      }
    }
  }
  // Checked after rendering and before any file is made, so a cancelled context leaves the journal
  // untouched.
  CheckContext(ctx);
  const std::string dir = atomicfile::Dir(fileName_);
  try {
    atomicfile::TempFile tmp(dir, TempPattern(fileName_));
    tmp.Chmod(0600);
    try {
      tmp.Write(text);
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to write data to file: {}", e);
    }
    try {
      tmp.Sync();
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to sync empty file: {}", e);
    }
    tmp.Close();
    // Cleared before the rename; once the file is replaced, the old snapshot no longer describes
    // it, even if the stat below fails.
    snapshot_.reset();
    tmp.Commit(fileName_);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("failed to open file for writing: {}", e);
  }
  struct stat st {};
  // An empty text gives an empty file, which reload treats as empty without consulting the
  // snapshot. If stat fails, the next reload reads the file.
  if (!text.empty() && ::stat(fileName_.c_str(), &st) == 0) {
    snapshot_ = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim,
                         storage_ ? storage_ : std::make_shared<Storage>(), kept_};
  }
  // Left null after every write, so Iterate sees nothing until Restore reloads.
  storage_.reset();
}

void Manager::Add(const context::Context& ctx, const objects::Type& type, const std::string& op,
                  const std::string& id, std::shared_ptr<Item> item) {
  std::unique_lock lock(mu_);
  // Every change starts from the file as it is now.
  reload();
  // The journal keeps its own copy (the caller's request may change later),
  // bound to the registered replay as if read from the file.
  auto own = RestorePoint(type, op);
  // When the registered replay's state has the request's message type, the fields are copied into
  // it. Otherwise (no replay, or another message) a clone of the caller's item is stored.
  if (own && own->State()->GetDescriptor() == item->Interface().GetDescriptor()) {
    own->State()->CopyFrom(item->Interface());
  } else {
    own = item->Clone();
  }
  storage()[&type][op][id] = std::move(own);
  // An entry set aside under the same list and id is replaced by the new one.
  dropKept(type, op, id);
  save(ctx);
}

std::shared_ptr<Item> Manager::Get(const context::Context& ctx, const objects::Type& type, const std::string& op,
                                   const std::string& id) {
  // The context is checked before taking the lock, not during the lookup.
  CheckContext(ctx);
  std::unique_lock lock(mu_);
  reload();
  const log::Attrs attrs{{"package", type.GetPackage()}, {"type", type.GetName()}, {"id", id}};
  // Each missing level (type, operation, id) logs its own warning, and each throws an error
  // wrapping ErrRecoveryPointNotFound.
  auto t = storage_->find(&type);
  if (t == storage_->end()) {
    log_.Warn("recovery point type not found in startup.conf", attrs);
    throw errors::Errorf("{} by type {}/{}", ErrRecoveryPointNotFound(), type.GetPackage(), type.GetName());
  }
  auto o = t->second.find(op);
  if (o == t->second.end()) {
    log_.Warn("recovery point operation not found in startup.conf", attrs);
    throw errors::Errorf("{} by {}/{}", ErrRecoveryPointNotFound(), type.GetPackage(), type.GetName());
  }
  auto i = o->second.find(id);
  if (i == o->second.end()) {
    log_.Warn("recovery point not found in startup.conf", attrs);
    throw errors::Errorf("{} by {}/{}", ErrRecoveryPointNotFound(), type.GetPackage(), type.GetName());
  }
  return i->second;
}

void Manager::Remove(const context::Context& ctx, const objects::Type& type, const std::string& op,
                     const std::string& id) {
  std::unique_lock lock(mu_);
  reload();
  auto& store = storage();
  // An entry set aside under that id goes too, whatever else is stored.
  const size_t before = kept_ ? kept_->size() : 0;
  dropKept(type, op, id);
  // When a kept entry matched and its type has nothing stored, dropping it is the whole change.
  // Otherwise the normal delete runs, and it throws if the type or operation is missing.
  if (kept_ && kept_->size() != before && !store.contains(&type)) {
    save(ctx);
    return;
  }
  auto t = store.find(&type);
  if (t == store.end()) throw errors::New("recovery point type not found");
  auto o = t->second.find(op);
  if (o == t->second.end()) throw ErrRecoveryPointNotFound();
  // A missing id erases nothing and is no error. Emptied operation and type maps are removed so
  // they are not written as empty keys.
  o->second.erase(id);
  if (o->second.empty()) t->second.erase(o);
  if (t->second.empty()) store.erase(t);
  save(ctx);
}

void Manager::Restore(const context::Context& ctx) {
  CheckContext(ctx);
  std::unique_lock lock(mu_);
  // Reload only; storage_ stays loaded for Iterate until the next save clears it.
  reload();
}

void Manager::Iterate(const std::function<bool(const objects::Type&, const std::shared_ptr<Item>&)>& fn,
                      const Graph& graph) {
  // Items are collected under the shared lock and fn runs after it is released, so fn may call Add
  // or Remove, which take the lock exclusively.
  std::vector<std::pair<const objects::Type*, std::shared_ptr<Item>>> walk;
  {
    std::shared_lock lock(mu_);
    if (!storage_) return;
    std::vector<Operation> ops;
    for (const auto& [type, byOp] : *storage_) {
      for (const auto& [op, items] : byOp) {
        // Operations with no items are skipped, so at() below finds every sorted operation.
        if (!items.empty()) ops.push_back(Operation{type, op});
      }
    }
    for (const auto& op : graph.TopologicalSort(ops)) {
      // Within one operation, entries follow id order.
      for (const auto& [id, item] : storage_->at(op.type).at(op.action)) walk.emplace_back(op.type, item);
    }
  }
  for (const auto& [type, item] : walk) {
    // A false return stops the walk and skips the remaining entries.
    if (!fn(*type, item)) return;
  }
}

std::vector<errors::Error> Manager::Unreadable() {
  std::shared_lock lock(mu_);
  std::vector<errors::Error> out;
  if (!kept_) return out;
  for (const auto& k : *kept_) {
    // Entries of lists this build does not know are kept silently, not reported.
    if (!k.ours) continue;
    out.push_back(errors::Errorf("journal entry {}/{}/{} at line {} not replayed: {}", k.pkg, k.type, k.op, k.line,
                                 k.reason));
  }
  return out;
}

namespace {
std::mutex& ManagerMu() {
  // Independent of each Manager's mu_; it guards only which manager is installed.
  static std::mutex mu;  // guards the installed manager
  return mu;
}
std::shared_ptr<Manager>& Installed() {
  static std::shared_ptr<Manager> m;
  return m;
}
}  // namespace

const errors::Error& ErrNoJournal() {
  static const errors::Error e = errors::New("recovery journal is not open");
  return e;
}

void NewManager(const context::Context& ctx, const std::string& fileName) {
  // Built before taking the lock, so opening the file doesn't block DefaultManager. A throw leaves
  // the installed manager unchanged.
  auto m = std::make_shared<Manager>(ctx, fileName);
  std::lock_guard lock(ManagerMu());
  Installed() = std::move(m);
}

void DelManager() {
  std::lock_guard lock(ManagerMu());
  Installed().reset();
}

std::shared_ptr<Manager> DefaultManager() {
  std::lock_guard lock(ManagerMu());
  // Returns a shared_ptr copy, so a caller's manager stays alive after DelManager.
  return Installed();
}

std::shared_ptr<Manager> Current() {
  auto m = DefaultManager();
  if (!m) throw ErrNoJournal();
  return m;
}

}  // namespace corvane::adapter::recovery
