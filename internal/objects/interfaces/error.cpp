/*
 * Defines the sentinel errors, the verb of each operation and the operation's error, and
 * implements the two guards. A failing step throws Raised holding an InterfaceError; a guard
 * catches it, runs a rollback whose own failure is dropped, then rethrows the stored error through
 * Raise. HandleError rolls back through the handle's callback and catches only Raised.
 * HandleErrorPackage also catches plain errors and deletes the interface only for create or attach
 * errors.
 */
#include "internal/objects/interfaces/error.h"

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/objects.h"

namespace corvane::objects::interfaces {

namespace oe = adapter::ovs::errors;

// Each sentinel is a function-local static, built on first call, so every call returns the same
// object.
#define CORVANE_SENTINEL(fn, text)                    \
  const errors::Error& fn() {                         \
    static const errors::Error e = errors::New(text); \
    return e;                                         \
  }
CORVANE_SENTINEL(ErrInterfaceNameTooLong, "interface name is longer than 15 bytes")
CORVANE_SENTINEL(ErrInterfaceTypeNotFound, "interface type not found")
CORVANE_SENTINEL(ErrInterfaceNotFound, "interface not found")
CORVANE_SENTINEL(ErrNameCollision, "name collision")
#undef CORVANE_SENTINEL

namespace {
const char* Verb(Op op) {
  switch (op) {
    case Op::kCreate: return "create";
    case Op::kGet: return "get";
    case Op::kAttach: return "attach";
    case Op::kDetach: return "detach";
    case Op::kUpdate: return "update";
    case Op::kDelete: return "delete";
    case Op::kEnable: return "enable";
    case Op::kDisable: return "disable";
  }
  // Reached only for a value outside the listed enumerators; it gives an empty verb.
  return "";
}
}  // namespace

InterfaceError MakeInterfaceError(Op op, const errors::Error& cause) {
  // A get whose cause is ErrLinkNotFound becomes "get inteface: " over ErrObjectNotFound, and the
  // cause is dropped. A delete with that same cause keeps it.
  if (op == Op::kGet && (errors::Is(cause, oe::ErrPortNotFound()) || errors::Is(cause, oe::ErrInterfaceNotFound()) ||
                         errors::Is(cause, netlink::ErrLinkNotFound()))) {
    return InterfaceError(errors::Errorf("get inteface: {}", ErrObjectNotFound()), op);
  }
  return InterfaceError(errors::Errorf("{} inteface: {}", Verb(op), cause), op);
}

// The InterfaceError is held behind a shared_ptr so it keeps its dynamic type, which
// IsCreateOrAttachError later checks with dynamic_cast.
void Fail(Op op, const errors::Error& err) { throw Raised{std::make_shared<InterfaceError>(MakeInterfaceError(op, err))}; }

bool IsCreateOrAttachError(const errors::Error& err) {
  auto* ie = dynamic_cast<const InterfaceError*>(&err);
  return ie != nullptr && (ie->op() == Op::kCreate || ie->op() == Op::kAttach);
}

void HandleError(const context::Context& ctx, const Rollback& rollback, const std::function<void()>& body) {
  std::shared_ptr<const errors::Error> raised;
  try {
    body();
    return;
  } catch (const Raised& r) {
    raised = r.err;
  }
  // Rollback failures of either kind are swallowed, so the caller always sees the step's error,
  // not the rollback's.
  if (rollback) {
    try {
      rollback(ctx, *raised);
    } catch (const errors::Error&) {
    } catch (const Raised&) {
    }
  }
  raised->Raise();
}

void RollbackRule(const context::Context& ctx, Interface& iface, const errors::Error* err) {
  // No error, or any operation other than create or attach, leaves the interface as it is;
  // otherwise it is deleted with force.
  if (err == nullptr || !IsCreateOrAttachError(*err)) return;
  iface.Delete(ctx, true);
}

void HandleErrorPackage(const context::Context& ctx, Interface& iface, const std::function<void()>& body) {
  std::shared_ptr<const errors::Error> err;
  try {
    body();
  } catch (const Raised& r) {
    err = r.err;
  } catch (const errors::Error& e) {
    // A plain thrown error is cloned so it outlives the catch block and can be rethrown after the
    // rollback.
    err = e.Clone();
  }
  if (!err) return;
  try {
    RollbackRule(ctx, iface, err.get());
  } catch (const errors::Error&) {
  } catch (const Raised&) {
  }
  err->Raise();
}

}  // namespace corvane::objects::interfaces
