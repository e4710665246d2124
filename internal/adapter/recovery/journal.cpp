#include "internal/adapter/recovery/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "internal/adapter/recovery/codec.h"
#include "pkg/atomicfile/atomicfile.h"

namespace corvane::adapter::recovery {

namespace {



void CheckContext(const context::Context& ctx) {
  if (auto err = ctx.Err()) throw errors::Errorf("context error during operation: {}", *err);
}

// The file's tree, checked for the journal's shape: package -> type ->
// operation -> list of mappings.
nlohmann::json DecodeFile(const std::string& text) {
  try {
    YAML::Node doc = YAML::Load(text);
    if (!doc.IsMap()) throw errors::New("document is not a mapping");
    auto tree = NodeToJSON(doc);
    for (auto& [pkg, types] : tree.items()) {
      if (!types.is_object()) throw errors::Errorf("{}: not a mapping", pkg);
      for (auto& [type, ops] : types.items()) {
        if (ops.is_null()) continue;
        if (!ops.is_object()) throw errors::Errorf("{}/{}: not a mapping", pkg, type);
        for (auto& [op, list] : ops.items()) {
          if (list.is_null()) continue;
          if (!list.is_array()) throw errors::Errorf("{}/{}/{}: not a sequence", pkg, type, op);
          for (const auto& entry : list) {
            if (!entry.is_object()) throw errors::Errorf("{}/{}/{}: an entry is not a mapping", pkg, type, op);
          }
        }
      }
    }
    return tree;
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to decode storage: failed to decode YAML file into storage: {}", e);
  } catch (const std::exception& e) {
    throw errors::Errorf("failed to decode storage: failed to decode YAML file into storage: {}", e.what());
  }
}

void Keep(nlohmann::json& kept, const std::string& pkg, const std::string& type, const std::string& op,
          const nlohmann::json& entry) {
  kept[pkg][type][op].push_back(entry);
}

}  // namespace

Manager::Manager(const context::Context&, std::string fileName)
    : fileName_(std::move(fileName)), log_(log::Default().With({{"source", "recovery"}})) {
  struct stat st {};
  if (::stat(fileName_.c_str(), &st) == 0) return;
  if (errno != ENOENT) throw errors::Errorf("failed to check file existence: {}: {}", fileName_, std::strerror(errno));
  int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) throw errors::Errorf("failed to create file: {}: {}", fileName_, std::strerror(errno));
  if (fd >= 0) ::close(fd);
}

bool Manager::sameFile(const struct stat& st) const {
  const auto& s = snapshot_;
  return s && s->dev == st.st_dev && s->ino == st.st_ino && s->size == st.st_size &&
         s->mtime.tv_sec == st.st_mtim.tv_sec && s->mtime.tv_nsec == st.st_mtim.tv_nsec &&
         s->ctime.tv_sec == st.st_ctim.tv_sec && s->ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void Manager::reload() {
  storage_ = Storage{};
  kept_ = nlohmann::json::object();
  int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw errors::Errorf("failed to open file for reading: {}: {}", fileName_, std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw errors::Errorf("failed to get file stats: {}", std::strerror(err));
  }
  if (st.st_size == 0) {
    ::close(fd);
    return;
  }
  if (sameFile(st)) {
    ::close(fd);
    storage_ = snapshot_->storage;
    kept_ = snapshot_->kept;
    return;
  }
  nlohmann::json tree;
  {
    snapshot_.reset();
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        throw errors::Errorf("failed to open file for reading: {}: {}", fileName_, std::strerror(err));
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    tree = DecodeFile(text);
  }
  // processRecoveredData
  for (const auto& [pkg, types] : tree.items()) {
    if (!types.is_object()) continue;
    for (const auto& [typeName, ops] : types.items()) {
      if (!ops.is_object()) continue;
      const objects::Type* type = ResolveType(pkg, typeName);
      if (type == nullptr) {
        log_.Error("failed to resolve type", {{"package", pkg}, {"type", typeName}});
        for (const auto& [op, list] : ops.items()) {
          if (!list.is_array()) continue;
          for (const auto& entry : list) Keep(kept_, pkg, typeName, op, entry);
        }
        continue;
      }
      for (const auto& [op, list] : ops.items()) {
        if (!list.is_array() || list.empty()) continue;
        // restoreItems
        for (const auto& entry : list) {
          try {
            auto item = RestorePoint(*type, op);
            if (!item) throw errors::Errorf("{}/{}/{}: failed to create object for type", pkg, typeName, op);
            try {
              item->UnmarshalYAML(entry);
            } catch (const errors::Error& e) {
              throw errors::Errorf("{}: failed to unmarshal item into object", e);
            }
            (*storage_)[type][op][item->GetId()] = item;
          } catch (const errors::Error& e) {
            log_.Error("failed to restore item", {{"item", entry}, log::Err(e)});
            Keep(kept_, pkg, typeName, op, entry);
          }
        }
      }
    }
  }
  snapshot_ = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *storage_, kept_};
}

void Manager::save(const context::Context& ctx) {
  nlohmann::json tree = kept_;
  if (storage_) {
    for (const auto& [type, ops] : *storage_) {
      for (const auto& [op, items] : ops) {
        for (const auto& [id, item] : items) {
          nlohmann::json entry;
          try {
            entry = item->Rendered();
          } catch (const errors::Error& e) {
            throw errors::Errorf("failed to marshal Storage: {}", e);
          }
          tree[type->GetPackage()][type->GetName()][op].push_back(std::move(entry));
        }
      }
    }
  }
  std::string text;
  try {
    text = EncodeYAML(tree);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to marshal Storage: {}", e);
  }
  CheckContext(ctx);
  const std::string dir = atomicfile::Dir(fileName_);
  try {
    atomicfile::TempFile tmp(dir, ".startup.conf.*");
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
    snapshot_.reset();
    tmp.Commit(fileName_);
  } catch (const atomicfile::SysError& e) {
    throw errors::Errorf("failed to open file for writing: {}", e);
  }
  struct stat st {};
  if (!text.empty() && ::stat(fileName_.c_str(), &st) == 0) {
    snapshot_ = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *storage_, kept_};
  }
  storage_.reset();
}

void Manager::Add(const context::Context& ctx, const objects::Type& type, const std::string& op,
                  const std::string& id, std::shared_ptr<Item> item) {
  std::unique_lock lock(mu_);
  reload();
  // The journal keeps its own copy (the caller's request may change later),
  // bound to the registered replay as if read from the file.
  auto own = RestorePoint(type, op);
  if (own && own->State()->GetDescriptor() == item->Interface().GetDescriptor()) {
    own->State()->CopyFrom(item->Interface());
  } else {
    own = item->Clone();
  }
  (*storage_)[&type][op][id] = std::move(own);
  save(ctx);
}

std::shared_ptr<Item> Manager::Get(const context::Context& ctx, const objects::Type& type, const std::string& op,
                                   const std::string& id) {
  CheckContext(ctx);
  std::unique_lock lock(mu_);
  reload();
  const log::Attrs attrs{{"package", type.GetPackage()}, {"type", type.GetName()}, {"id", id}};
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
  auto t = storage_->find(&type);
  if (t == storage_->end()) throw errors::New("recovery point type not found");
  auto o = t->second.find(op);
  if (o == t->second.end()) throw ErrRecoveryPointNotFound();
  o->second.erase(id);
  if (o->second.empty()) t->second.erase(o);
  if (t->second.empty()) storage_->erase(t);
  save(ctx);
}

void Manager::Restore(const context::Context& ctx) {
  CheckContext(ctx);
  std::unique_lock lock(mu_);
  reload();
}

void Manager::Iterate(const std::function<bool(const objects::Type&, const std::shared_ptr<Item>&)>& fn,
                      const Graph& graph) {
  std::vector<std::pair<const objects::Type*, std::shared_ptr<Item>>> walk;
  {
    std::shared_lock lock(mu_);
    if (!storage_) return;
    std::vector<Operation> ops;
    for (const auto& [type, byOp] : *storage_) {
      for (const auto& [op, items] : byOp) {
        if (!items.empty()) ops.push_back(Operation{type, op});
      }
    }
    for (const auto& op : graph.TopologicalSort(ops)) {
      for (const auto& [id, item] : storage_->at(op.type).at(op.action)) walk.emplace_back(op.type, item);
    }
  }
  for (const auto& [type, item] : walk) {
    if (!fn(*type, item)) return;
  }
}

namespace {
std::mutex& ManagerMu() {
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
  return Installed();
}

std::shared_ptr<Manager> Current() {
  auto m = DefaultManager();
  if (!m) throw ErrNoJournal();
  return m;
}

}  // namespace corvane::adapter::recovery
