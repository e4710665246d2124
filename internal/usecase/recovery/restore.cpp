/*
 * Reloads the recovery journal and replays every stored item, then runs the firewall rollback use
 * case. Before replay, `RegisterRecovery` fills the default graph with ordering rules, but only
 * when it is empty. `Run` hands the outcome of `replay`, success or the converted error, to the
 * default gate when there is one. `replay` collects the unreadable entries, each item's failure
 * and the rollback's failure, and throws them joined as one error.
 */
#include "internal/usecase/recovery/restore.h"

#include "internal/adapter/recovery/journal.h"
#include "internal/usecase/recovery/gate.h"

namespace corvane::usecase::recovery {

namespace rc = adapter::recovery;

// Each call ties one type's "create" to a list of operations in the graph.
void AddReplayRules(rc::Graph& g) {
  // `T` looks up an object type by package and name; `C` and `A` pair the address of that type
  // with "create" or "attach".
  auto T = [](const char* pkg, const char* name) -> const objects::Type& { return rc::ObjectType(pkg, name); };
  auto C = [&](const char* pkg, const char* name) { return rc::Operation{&T(pkg, name), "create"}; };
  auto A = [&](const char* pkg, const char* name) { return rc::Operation{&T(pkg, name), "attach"}; };
  g.AddDependency(T("qos", "egress"), "create", {C("networks", "external")});
  g.AddDependency(T("qos", "ingress"), "create", {C("networks", "external")});
  g.AddDependency(T("networks", "external"), "create",
                  {C("networks", "mgmt"), C("networks", "storage"), C("networks", "datalink"), C("networks", "l2"),
                   C("networks", "l2c"), C("networks", "l3")});
  g.AddDependency(T("networks", "blackhole"), "create", {C("interfaces", "libvirt")});
  g.AddDependency(T("networks", "l2"), "create", {C("interfaces", "libvirt")});
  g.AddDependency(T("networks", "storage"), "create", {C("interfaces", "internal")});
  g.AddDependency(T("networks", "datalink"), "create",
                  {C("networks", "l2c"), C("router", "virtual-router"), C("networks", "l3")});
  g.AddDependency(T("router", "virtual-router"), "create",
                  {C("router", "static"), C("router", "bgp"), C("networks", "l3")});
  g.AddDependency(T("router", "bgp"), "create", {C("networks", "l3")});
  g.AddDependency(T("networks", "l2c"), "create", {C("interfaces", "libvirt")});
  g.AddDependency(T("networks", "l3"), "create",
                  {C("interfaces", "libvirt"), C("nat", "masquerade"), C("nat", "floating"), C("nat", "load-balance")});
  g.AddDependency(T("interfaces", "libvirt"), "create",
                  {A("interfaces", "libvirt"), C("mirror", "span"), C("mirror", "rspan"), C("mirror", "erspan")});
  g.AddDependency(T("firewall", "logging"), "create", {A("firewall", "logging")});
  // Every network kind in this list also gets the firewall logging attach, on top of its own rules
  // above.
  for (const char* net : {"external", "mgmt", "storage", "l2", "l2c", "l3"}) {
    g.AddDependency(T("networks", net), "create", {A("firewall", "logging")});
  }
}

void Restore::RegisterRecovery() {
  auto& g = rc::DefaultGraph();
  // The empty check keeps a second registration from adding the same rules twice.
  if (g.Empty()) AddReplayRules(g);
}

std::shared_ptr<Message> Restore::Run(const context::Context& ctx) {
  auto gate = DefaultGate();
  // A request that joined a queued replay was answered by it.
  if (gate && gate->Joined()) return nullptr;
  // A failure goes to the gate before it is thrown again, so the gate sees errors as well as
  // successes.
  try {
    replay(ctx);
  } catch (...) {
    auto err = errors::FromException(std::current_exception());
    if (gate) gate->ReplayOutcome(err);
    throw err;
  }
  // A null outcome reports a successful replay.
  if (gate) gate->ReplayOutcome(std::nullopt);
  return nullptr;
}

void Restore::replay(const context::Context& ctx) {
  auto journal = rc::Current();
  // The journal must be reloaded before its unreadable entries are read or its items walked.
  journal->Restore(ctx);
  auto gate = RecoveryGate();
  // With a recovery gate, items replay under a context the gate derives from `ctx`; without one,
  // under `ctx` itself.
  const context::Context replay = gate ? gate->NewContext(ctx) : ctx;
  // Entries set aside by the reload are reported, never silently skipped.
  std::vector<errors::Error> failures = journal->Unreadable();
  journal->Iterate([&](const objects::Type&, const std::shared_ptr<rc::Item>& item) {
    try {
      item->Restore(replay);
    } catch (...) {
      auto err = errors::FromException(std::current_exception());
      // An item that already exists counts as restored, so it adds no failure.
      if (!errors::Is(err, ErrUseCaseAlreadyExists())) failures.push_back(err);
    }
    return true;
  });
  try {
    // The firewall rollback runs even when items failed, and its own failure joins the rest.
    usecase::Run(replay, types::FirewallRollback());
  } catch (...) {
    failures.push_back(errors::FromException(std::current_exception()));
  }
  // Two failures "a" and "b" come out as one error reading "a; b".
  if (!failures.empty()) throw errors::Join(failures, "; ");
}

std::shared_ptr<UseCase> NewRestore(const context::Context&, const std::vector<Option>& options) {
  auto uc = std::make_shared<Restore>();
  for (const auto& opt : options) {
    // Null options are skipped.
    if (opt) opt(*uc);
  }
  return uc;
}

}  // namespace corvane::usecase::recovery
