/*
 * Keeps every Type for the whole process and files the registered ones by package and name.
 * NewTypeInPackage makes a Type under a lock and then applies its options. NewType and
 * GetCallingFunction take the package from the caller's source path. RegisterPackage must run
 * before RegisterType for any type of that package. The ID counter is shared by all packages, and
 * any registration mistake ends the process through Fatal.
 */
#include "internal/objects/type.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::objects {

namespace {

// Types never move or die, so callers can hold references to them.
std::deque<std::unique_ptr<Type>>& AllTypes() {
  static std::deque<std::unique_ptr<Type>> types;
  return types;
}

// Guards the creation list only: the registry itself is written during
// single-threaded start-up and read without a lock afterwards.
std::mutex& CreateMutex() {
  static std::mutex mu;
  return mu;
}

struct Registry {
  // Transparent comparators let GetType look up string_view keys without building a std::string.
  std::map<std::string, std::map<std::string, const Type*, std::less<>>, std::less<>> packages;
  ID last_id = 0;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Gives the last directory of a path: internal/usecase/x.cpp and usecase/x.cpp both give usecase,
// and a bare file name gives the empty string.
std::string PackageOfPath(std::string_view file) {
  size_t slash = file.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view dir = file.substr(0, slash);
  size_t prev = dir.rfind('/');
  return std::string(prev == std::string_view::npos ? dir : dir.substr(prev + 1));
}

}  // namespace

Type& NewTypeInPackage(std::string name, std::string pkg, std::vector<TypeOption> options) {
  Type* t;
  {
    std::lock_guard lock(CreateMutex());
    AllTypes().push_back(std::unique_ptr<Type>(new Type(std::move(name), std::move(pkg))));
    t = AllTypes().back().get();
  }
  // Options run after the lock is released, so an option may itself create types without blocking
  // on the non-recursive mutex.
  for (auto& opt : options) {
    if (opt) opt(*t);
  }
  return *t;
}

Type& NewType(std::string name, std::vector<TypeOption> options, std::source_location where) {
  return NewTypeInPackage(std::move(name), PackageOfPath(where.file_name()), std::move(options));
}

std::pair<std::string, std::string> GetCallingFunction(std::source_location where) {
  return {PackageOfPath(where.file_name()), where.function_name()};
}

void RegisterPackage(const Type& marker) {
  auto& r = TheRegistry();
  if (r.packages.count(marker.GetPackage()) > 0) {
    Fatal(errors::Errorf("type: Register called twice for package {}", marker.GetPackage()));
  }
  // operator[] default-constructs an empty name table for the package.
  r.packages[marker.GetPackage()];
}

void RegisterType(const Type& t) {
  auto& r = TheRegistry();
  auto pkg = r.packages.find(t.GetPackage());
  if (pkg == r.packages.end()) {
    Fatal(errors::Errorf("type: Register called for name {} in unregistered package {}", t.GetName(),
                         t.GetPackage()));
  }
  if (pkg->second.count(t.GetName()) > 0) {
    Fatal(errors::Errorf("type: Register called twice for name {} in package {}", t.GetName(), t.GetPackage()));
  }
  // The check comes before the increment, so the counter never wraps to 0 and at most 65535 types
  // get IDs.
  if (r.last_id == UINT16_MAX) Fatal(errors::New("type: too many registered types"));
  // id_ is mutable, which lets a const Type receive its ID here.
  t.id_ = ++r.last_id;
  pkg->second.emplace(t.GetName(), &t);
}

const Type* GetType(std::string_view pkg, std::string_view name) {
  auto& r = TheRegistry();
  auto p = r.packages.find(pkg);
  if (p == r.packages.end()) return nullptr;
  auto n = p->second.find(name);
  return n == p->second.end() ? nullptr : n->second;
}

void Fatal(const errors::Error& err) {
  std::fprintf(stderr, "fatal: %s\n", err.TraceWithMessage().c_str());
  std::fflush(stderr);
  // _Exit ends the process at once, without destructors or atexit handlers, so the explicit flush
  // is what gets the message out.
  std::_Exit(2);
}

}  // namespace corvane::objects
