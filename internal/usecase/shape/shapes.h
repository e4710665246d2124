// The run shapes of the use cases, written once: create, delete (plain or
// guarded), get, update and query. A use case is a hooks class (its stage
// records and stage bodies, deriving from Hooks<Request, Response>) plus one
// description row (description.h); the shape casts the request once, runs
// the stages in order through the row's runner with the row's records, takes
// the row's lock keys (locks.h), keeps the transaction and the journal, and
// answers a message of the response type, never null.
//
//   Create<H>: Validate, Resolve, Setup, Run, Save, PrepareResponse (when H
//              has it). Save stores the request through its recovery point
//              and registers the point's removal; a replay saves nothing.
//   Delete<H>: Validate, Resolve, Run, Remove. Plain (row runner kDirect):
//              the first error returns unchanged, nothing is undone. Guarded:
//              a transaction and rollbacks as a create. A delete whose Resolve
//              finds the object gone (H marks `missing`) still drops the
//              journal entry, so a network deleted before its entry was
//              removed does not come back at the next replay.
//   Get<H>, Query<H>: Validate, Resolve, PrepareResponse; no transaction.
//   Update<H>: Validate, Resolve, Setup (when H has it), Run, Save with a
//              transaction; Save is H's, usually RewriteStoredCreate.
//
// A test may run a callback before any named stage (stage_hook.h).
#pragma once

#include <google/protobuf/message.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/adapter/recovery/point.h"
#include "internal/usecase/entry.h"
#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/shape/description.h"
#include "internal/usecase/shape/locks.h"
#include "internal/usecase/shape/stage_hook.h"

namespace corvane::usecase::shape {

// A message as the records show it: its one-line protobuf text form.
std::string MessageText(const google::protobuf::Message* message);

// `value` as a request of type Req when it holds a message of Req's full
// name (the networks' and the interfaces' APIs both have a
// "storage"-flavoured CreateRequest, told apart by their full names); null
// otherwise.
std::shared_ptr<google::protobuf::Message> RequestOf(const std::any& value,
                                                     const google::protobuf::Descriptor* want);

// What every hooks class has: the request (cast once, set before Validate),
// the response (never null), the run's transaction (creates, updates,
// guarded deletes), the replay flag, the row and the logger.
template <typename Req, typename Resp>
class Hooks {
 public:
  using Request = Req;
  using Response = Resp;

  std::shared_ptr<Req> request;
  std::shared_ptr<Resp> response = std::make_shared<Resp>();
  Transaction* transaction = nullptr;
  bool recovery = false;
  const Description* row = nullptr;
  const log::Logger* logger = nullptr;
  // A delete's Resolve sets it when the object is gone (see Delete).
  bool missing = false;

  const log::Logger& Log() const { return logger ? *logger : log::Disabled(); }
  void AddRollback(RollbackFn fn) { transaction->AddRollback(std::move(fn)); }
  // The subject of a keyed lock name of the row (a network id); "" when the
  // run has none. Hooks that name keyed locks replace it.
  std::string LockSubject(const context::Context&, std::string_view) const { return ""; }
};

// The shapes' common part: the typed request, the row, the stage runner.
template <typename H>
class Base : public Entry, public HasSet {
 public:
  using Request = typename H::Request;
  using Response = typename H::Response;

  explicit Base(const Description& row) : row_(&row) { hooks_.row = row_; }
  std::string Type() const override { return std::string(row_->Type().GetName()); }
  void Set(std::any value) override {
    hooks_.request = std::static_pointer_cast<Request>(RequestOf(value, Request::descriptor()));
  }
  const Description& Row() const { return *row_; }
  H& Hooked() { return hooks_; }

 protected:
  // Runs one stage by the row's runner: the test hook, the stage record
  // (when `record`), then the body.
  void stage(const context::Context& ctx, std::string_view name, bool record,
             const std::function<void(const context::Context&)>& body) {
    Stage wrapped = [&](const context::Context& c) {
      RunStageHook(c, row_->Type(), name);
      if (record) stageRecord(name);
      body(c);
    };
    switch (row_->runner) {
      case Runner::kLogging:
        Exec(ctx, wrapped);
        break;
      case Runner::kSilent:
        usecase::Exec(ctx, wrapped);
        break;
      case Runner::kDirect:
        wrapped(ctx);
        break;
    }
  }
  void stageRecord(std::string_view name) const {
    if (row_->records == StageRecords::kDebug) Log().Debug("Running use-case", {{"stage", std::string(name)}});
    if (row_->records == StageRecords::kInfo) Log().Info("Running use-case", {{"stage", std::string(name)}});
  }
  void startLine() const {
    if (row_->start == StartLine::kRequest) {
      Log().Debug("Running use-case", {{"request", MessageText(hooks_.request.get())}});
    } else if (row_->start == StartLine::kFormatted) {
      Log().Debug(fmt::format("Running {} use-case with request {}\n", Type(), MessageText(hooks_.request.get())));
    }
  }
  // Validate's precondition and body.
  void validate(const context::Context& ctx, bool record) {
    stage(ctx, "validate", record, [&](const context::Context& c) {
      if (!hooks_.request) throw row_->Precondition(ErrRequestNotProvided());
      hooks_.Validate(c);
    });
  }
  // One run's frame: its marked context and the keys it holds (released
  // when the scope ends, after the rollbacks). Opening it gives the hooks
  // the logger and writes the start line.
  struct Scope {
    Scope(Base& base, const context::Context& ctx) : nested(Nested(ctx)), run(MarkRun(ctx)) {
      base.hooks_.logger = &base.Log();
      base.startLine();
    }
    const bool nested;
    HeldKeys held;
    const context::Context run;
  };
  // Takes the row's keys unless the caller holds them for this run.
  void takeKeys(Scope& scope) {
    if (scope.nested || row_->locks.empty()) return;
    std::vector<std::string> keys;
    for (auto name : row_->locks) keys.push_back(ResolveKey(scope.run, name, hooks_.LockSubject(scope.run, name)));
    Take(scope.run, std::move(keys), scope.held);
  }

  const Description* row_;
  H hooks_;
};

template <typename H>
concept HasPrepareResponse = requires(H& h, const context::Context& ctx) { h.PrepareResponse(ctx); };
template <typename H>
concept HasSetup = requires(H& h, const context::Context& ctx) { h.Setup(ctx); };

template <typename H>
class Create : public Base<H>, public HasEnableRecovery, public HasRegisterRecovery {
 public:
  using Base<H>::Base;
  void EnableRecovery() override { this->hooks_.recovery = true; }
  void RegisterRecovery() override {
    recovery::NewRecoveryPoint(std::make_shared<typename H::Request>()).Register();
  }

  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    auto& h = this->hooks_;
    Transaction tx = NewTransaction();
    h.transaction = &tx;
    typename Base<H>::Scope scope(*this, ctx);  // outlives the rollbacks
    const auto& run = scope.run;
    const bool rec = true;
    return RunWithRollback(run, tx, [&]() -> std::shared_ptr<Message> {
      this->validate(run, rec);
      this->takeKeys(scope);
      this->stage(run, "resolve", rec, [&](const context::Context& c) { h.Resolve(c); });
      this->stage(run, "setup", rec, [&](const context::Context& c) { h.Setup(c); });
      this->stage(run, "run", rec, [&](const context::Context& c) { h.Run(c); });
      if (!h.recovery) {
        this->stage(run, "save", rec, [&](const context::Context& c) {
          auto point = recovery::NewRecoveryPoint(h.request);
          point.Save(c);
          tx.AddRollback([point](const context::Context& undo) {
            try {
              point.Remove(undo);
            } catch (...) {
              // The entry stays; the next replay finds what is left.
            }
          });
        });
      }
      if constexpr (HasPrepareResponse<H>) {
        this->stage(run, "prepare-response", rec, [&](const context::Context& c) { h.PrepareResponse(c); });
      }
      return h.response;
    });
  }
};

// Drops the stored create request of `id` (a create request of type Req
// holding only `id`); a missing entry is nothing to do when `tolerate`.
template <typename Req>
void RemoveStoredCreate(const context::Context& ctx, const std::string& id, bool tolerate) {
  auto request = std::make_shared<Req>();
  request->set_id(id);
  auto point = recovery::NewRecoveryPoint(request);
  try {
    point.Get(ctx);
  } catch (const errors::Error& e) {
    if (tolerate && errors::Is(e, adapter::recovery::ErrRecoveryPointNotFound())) return;
    throw;
  }
  point.Remove(ctx);
}

// An update's Save: reads the stored create request of `id`, lets `edit`
// change it and stores it again under the same id. A missing entry fails
// with an error matching ErrRecoveryPointNotFound.
template <typename Req>
void RewriteStoredCreate(const context::Context& ctx, const std::string& id, const std::function<void(Req&)>& edit) {
  auto request = std::make_shared<Req>();
  request->set_id(id);
  auto point = recovery::NewRecoveryPoint(request);
  point.Get(ctx);
  edit(*request);
  point.Save(ctx);
}

// H adds `using CreateRequest = ...;` (the kind's journalled create) and
// `std::string JournalId() const` (the validated id in canonical text).
template <typename H>
class Delete : public Base<H> {
 public:
  using Base<H>::Base;

  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    auto& h = this->hooks_;
    typename Base<H>::Scope scope(*this, ctx);
    const auto& run = scope.run;
    auto steps = [&]() -> std::shared_ptr<Message> {
      this->validate(run, false);
      this->takeKeys(scope);
      try {
        this->stage(run, "resolve", false, [&](const context::Context& c) { h.Resolve(c); });
      } catch (...) {
        // Gone, yet maybe still journalled (a delete that failed after the
        // bridge went): drop the entry so the network stays gone, then
        // answer the not-found as it is.
        if (h.missing) dropEntry(run);
        throw;
      }
      this->stage(run, "run", false, [&](const context::Context& c) { h.Run(c); });
      this->stage(run, "remove", false, [&](const context::Context& c) {
        RemoveStoredCreate<typename H::CreateRequest>(c, h.JournalId(), this->row_->tolerate_missing_entry);
      });
      return h.response;
    };
    if (this->row_->runner == Runner::kDirect) return steps();
    Transaction tx = NewTransaction();
    h.transaction = &tx;
    return RunWithRollback(run, tx, steps);
  }

 private:
  void dropEntry(const context::Context& ctx) {
    try {
      RemoveStoredCreate<typename H::CreateRequest>(ctx, this->hooks_.JournalId(), true);
    } catch (const errors::Error& e) {
      this->Log().Error("failed to remove the journal entry of a missing object", {{"error", e.Message()}});
    }
  }
};

// Validate, Resolve, PrepareResponse; no transaction, nothing to undo.
template <typename H>
class Query : public Base<H> {
 public:
  using Base<H>::Base;

  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    auto& h = this->hooks_;
    typename Base<H>::Scope scope(*this, ctx);
    const auto& run = scope.run;
    this->validate(run, false);
    this->takeKeys(scope);
    this->stage(run, "resolve", false, [&](const context::Context& c) { h.Resolve(c); });
    this->stage(run, "prepare-response", false, [&](const context::Context& c) { h.PrepareResponse(c); });
    return h.response;
  }
};

template <typename H>
using Get = Query<H>;

template <typename H>
class Update : public Base<H> {
 public:
  using Base<H>::Base;

  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    auto& h = this->hooks_;
    Transaction tx = NewTransaction();
    h.transaction = &tx;
    typename Base<H>::Scope scope(*this, ctx);
    const auto& run = scope.run;
    const bool rec = true;
    return RunWithRollback(run, tx, [&]() -> std::shared_ptr<Message> {
      this->validate(run, rec);
      this->takeKeys(scope);
      this->stage(run, "resolve", rec, [&](const context::Context& c) { h.Resolve(c); });
      if constexpr (HasSetup<H>) {
        this->stage(run, "setup", rec, [&](const context::Context& c) { h.Setup(c); });
      }
      this->stage(run, "run", rec, [&](const context::Context& c) { h.Run(c); });
      this->stage(run, "save", rec, [&](const context::Context& c) { h.Save(c); });
      return h.response;
    });
  }
};

}  // namespace corvane::usecase::shape
