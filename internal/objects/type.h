// The type registry: every use case, application and domain object kind is a
// registered Type, a name within a package with a sequential 16-bit ID.
//
// Types are made once and live for the whole process; they are compared by
// identity (address). Registration happens in explicit start-up calls, before
// any other task runs, and the registry is only read afterwards.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::objects {

using ID = uint16_t;

class Type;
using TypeOption = std::function<void(Type&)>;

class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  ID GetID() const noexcept { return id_; }
  const std::string& GetName() const noexcept { return name_; }
  const std::string& GetPackage() const noexcept { return pkg_; }
  // "<name>/<package>": create-network-l2/usecase, or /qos for a marker.
  std::string String() const { return name_ + "/" + pkg_; }

  // The factory slot (see RegisterFactory); empty until set.
  const std::any& Factory() const noexcept { return factory_; }

 private:
  friend Type& NewType(std::string name, std::vector<TypeOption> options, std::source_location where);
  friend Type& NewTypeInPackage(std::string name, std::string pkg, std::vector<TypeOption> options);
  friend void RegisterType(const Type& t);
  template <typename T, typename I, typename F>
  friend void RegisterFactory(const Type& t, F factory);
  Type(std::string name, std::string pkg) : name_(std::move(name)), pkg_(std::move(pkg)) {}

  mutable ID id_ = 0;  // set once by RegisterType during start-up
  std::string name_;
  std::string pkg_;
  mutable std::any factory_;  // set during start-up only
};

// A new, unregistered Type whose package is the directory of the source file
// that calls NewType (internal/usecase/... gives "usecase"). The options are
// applied in order. The Type lives for the rest of the process.
Type& NewType(std::string name, std::vector<TypeOption> options = {},
              std::source_location where = std::source_location::current());
// The same with the package given explicitly (tests, generated tables).
Type& NewTypeInPackage(std::string name, std::string pkg, std::vector<TypeOption> options = {});

// The package (last directory of the source path) and the function of a
// caller, given its source location.
std::pair<std::string, std::string> GetCallingFunction(
    std::source_location where = std::source_location::current());

// Files an empty table for the marker's package. A second registration of a
// package stops the process: "type: Register called twice for package %s".
void RegisterPackage(const Type& marker);
// Files the type under its package and name and gives it the next ID (the
// first registered type of the process gets 1). Stops the process when the
// package was never registered, or with "type: Register called twice for
// name %s in package %s" when the name is taken.
void RegisterType(const Type& t);
// The registered Type, or nullptr.
const Type* GetType(std::string_view pkg, std::string_view name);

// Stores `factory` in the type's slot, replacing an earlier one; read back
// with GetFactory<F>. Start-up only.
template <typename T, typename I, typename F>
void RegisterFactory(const Type& t, F factory) {
  t.factory_ = std::move(factory);
}
template <typename F>
const F* GetFactory(const Type& t) {
  return std::any_cast<F>(&t.Factory());
}

// Prints the error with its trace to standard error and ends the process
// with status 2: registration mistakes are programming errors found at
// start-up, so nothing may carry on with a half-registered table.
[[noreturn]] void Fatal(const errors::Error& err);

}  // namespace corvane::objects

template <>
struct fmt::formatter<corvane::objects::Type> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const corvane::objects::Type& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.String(), ctx);
  }
};
