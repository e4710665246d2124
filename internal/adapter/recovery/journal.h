// The recovery journal: one YAML file of the requests that created,
// attached or enabled something, replayed when the engine starts.
//
// The file is the only lasting state: every operation reloads it, every
// change rewrites it whole. A rewrite renders first and replaces the file
// through a temporary file of the same directory (fsync, rename, fsync of
// the directory), so a crash, a full disk or a cancelled context leaves the
// previous journal. Entries this build cannot read (an unknown package or
// type, an entry that does not read into its request) are kept aside and
// written back unchanged.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/adapter/recovery/graph.h"
#include "internal/adapter/recovery/point.h"
#include "pkg/context/context.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::recovery {

class Manager {
 public:
  // Makes the file empty (mode 0600) when nothing is at its path, and
  // removes the temporary files a rewrite cut short by a crash left beside
  // it; reads nothing. Throws "failed to create file: ..." or "failed to
  // check file existence: ...".
  Manager(const context::Context& ctx, std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // Reload, insert or replace (type, operation, id), rewrite.
  void Add(const context::Context& ctx, const objects::Type& type, const std::string& op, const std::string& id,
           std::shared_ptr<Item> item);
  // Reload and look up. Throws an error wrapping ErrRecoveryPointNotFound
  // when the entry is missing.
  std::shared_ptr<Item> Get(const context::Context& ctx, const objects::Type& type, const std::string& op,
                            const std::string& id);
  // Reload, delete (a missing id is no error), rewrite.
  void Remove(const context::Context& ctx, const objects::Type& type, const std::string& op, const std::string& id);
  // Reloads the file for Iterate.
  void Restore(const context::Context& ctx);
  // Calls `fn` for each entry of the last reload, operations in replay
  // order, until it returns false. The callbacks run without the journal's
  // lock, so a replayed use case may use the journal.
  void Iterate(const std::function<bool(const objects::Type&, const std::shared_ptr<Item>&)>& fn,
               const Graph& graph = DefaultGraph());
  // The entries of this build's types that the last reload could not read
  // (set aside, kept in the file): one error each, naming the entry's list,
  // its line and why. A replay reports them as not replayed.
  std::vector<errors::Error> Unreadable();

  const log::Logger& Log() const { return log_; }

  // The largest journal read: past it the file is refused whole, unread.
  static constexpr off_t kMaxBytes = 64 << 20;

  // An entry kept as read because this build cannot replay it: its type or
  // operation is unknown here, or it does not read into its request.
  struct Kept {
    std::string pkg, type, op;
    std::string block;  // the entry as written, moved to the entry column
    std::string id;     // its id, when that much could be read
    std::string reason;
    size_t line = 0;
    bool ours = false;  // this build knows its list: not replaying it is a failure
  };

 private:
  using Storage = std::map<const objects::Type*, std::map<std::string, std::map<std::string, std::shared_ptr<Item>>>>;
  void reload();
  void read(int fd, const struct stat& st);
  void save(const context::Context& ctx);
  Storage& storage();             // the loaded journal, to change (copied when the last read shares it)
  void dropKept(const objects::Type& type, const std::string& op, const std::string& id);

  std::string fileName_;
  log::Logger log_;
  std::shared_mutex mu_;  // guards storage_, kept_, snapshot_ and the file
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const std::vector<Kept>> kept_;
  // The journal as last read or written (entries the journal owns, never
  // changed in place) and which file that was (device, inode, size, times):
  // a reload of the same file skips reading it again. Every rewrite makes a
  // new inode.
  struct Snapshot {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
    std::shared_ptr<Storage> storage;
    std::shared_ptr<const std::vector<Kept>> kept;
  };
  std::optional<Snapshot> snapshot_;
  bool sameFile(const struct stat& st) const;
};

// The process-wide manager: installed by the recovery application when it
// starts, removed when it stops.
void NewManager(const context::Context& ctx, const std::string& fileName);
void DelManager();
std::shared_ptr<Manager> DefaultManager();
// The installed manager; throws "recovery journal is not open" when none is.
std::shared_ptr<Manager> Current();
const errors::Error& ErrNoJournal();

}  // namespace corvane::adapter::recovery
