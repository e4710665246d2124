// The error kinds of interface operations and the two guards that turn a
// failed step into an operation's error.
//
// A step's failure is raised as `Raised` (not an errors::Error, so that only
// the guards catch it): the first failing step ends the operation. The guard
// of the operation turns it back into the operation's error, thrown as an
// InterfaceError, and decides whether the interface is rolled back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::objects::interfaces {

class Interface;

enum class Op { kCreate, kGet, kAttach, kDetach, kUpdate, kDelete, kEnable, kDisable };

// "<verb> inteface: <cause>" (the spelling is part of the API's texts).
class InterfaceError : public errors::Error {
 public:
  InterfaceError(errors::Error base, Op op) : errors::Error(std::move(base)), op_(op) {}
  Op op() const noexcept { return op_; }
  CORVANE_ERROR_CLONEABLE(InterfaceError)

 private:
  Op op_;
};

// The error kind of `op` over `cause`. A get error over a missing row or
// link carries ErrObjectNotFound instead of the cause.
InterfaceError MakeInterfaceError(Op op, const errors::Error& cause);

// What a failing step throws; only the guards catch it.
struct Raised {
  std::shared_ptr<const errors::Error> err;
};

// Raises the kind of `op` over `err`; nothing when there is no error.
[[noreturn]] void Fail(Op op, const errors::Error& err);
// Runs `step`; an errors::Error it throws is raised as the kind of `op`.
template <typename Fn>
decltype(auto) Step(Op op, Fn&& step) {
  try {
    return step();
  } catch (const errors::Error& e) {
    Fail(op, e);
  }
}

// True when `err` is itself (not merely wraps) a create or attach error.
bool IsCreateOrAttachError(const errors::Error& err);

// The rollback of a kind: called with the operation's error.
using Rollback = std::function<void(const context::Context&, const errors::Error&)>;

// The guard of an operation whose handle has `rollback` (may be empty): a
// raised failure becomes the thrown error and runs the rollback, whose own
// failure is dropped; an error the body throws itself passes unchanged,
// without rollback.
void HandleError(const context::Context& ctx, const Rollback& rollback, const std::function<void()>& body);

// The package guard: the error, raised or thrown, is rethrown; a create or
// attach error first deletes `iface` with force (that result is dropped).
void HandleErrorPackage(const context::Context& ctx, Interface& iface, const std::function<void()>& body);

// The package's rollback rule.
void RollbackRule(const context::Context& ctx, Interface& iface, const errors::Error* err);

// Texts of the model's errors.
const errors::Error& ErrInterfaceNameTooLong();      // "interface name is longer than 15 bytes"
const errors::Error& ErrInterfaceTypeNotFound();     // "interface type not found"
const errors::Error& ErrInterfaceNotFound();         // "interface not found"
const errors::Error& ErrNameCollision();             // "name collision"

}  // namespace corvane::objects::interfaces
