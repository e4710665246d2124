// What every use case is built from: the base Entry (logger and stage
// runner), the Transaction of undo steps, the duplicate check, and the
// retrying Runner of task-bus tasks.
//
// A use case's Run makes a Transaction and runs its stages through Exec
// inside RunWithRollback: the first failing stage is logged ("Running
// use-case failed") and thrown; RunWithRollback plays the undo steps back,
// last added first, and lets the failure go on to the caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/utils/reflect.h"
#include "internal/objects/objects.h"
#include "internal/usecase/usecase.h"
#include "pkg/uuid/uuid.h"

namespace corvane::usecase {

// A stage: throws an errors::Error when it fails.
using Stage = std::function<void(const context::Context&)>;
// An undo step: handles its own failures.
using RollbackFn = std::function<void(const context::Context&)>;

class Entry : public UseCase {
 public:
  void SetLogger(log::Logger logger) override { log_ = std::move(logger); }
  // The run's logger, or the disabled logger before SetLogger.
  const log::Logger& Log() const;
  // Runs the stage; on failure writes the error record "Running use-case
  // failed" (attribute "error": the error's text) and throws the error.
  void Exec(const context::Context& ctx, const Stage& stage) const;

 private:
  std::optional<log::Logger> log_;
};

// Like Entry::Exec without the record.
void Exec(const context::Context& ctx, const Stage& stage);

class Transaction {
 public:
  void AddRollback(RollbackFn fn) { rollbacks_.push_back(std::move(fn)); }
  // Calls every step, last added first. The list is kept, so a second call
  // runs them all again. A step that throws is logged and the others still
  // run.
  void Rollback(const context::Context& ctx) const;
  size_t size() const noexcept { return rollbacks_.size(); }

 private:
  std::vector<RollbackFn> rollbacks_;
};
inline Transaction NewTransaction() { return Transaction(); }

// The use-case Run contract: runs `body`; when it throws, plays `tx` back
// and throws the failure on as an errors::Error (a non-error exception
// becomes an error with its text). The undo steps get `ctx`'s values but not
// its cancellation or deadline, bounded by kRollbackTimeout instead, so a
// caller that went away still leaves nothing behind.
inline constexpr std::chrono::seconds kRollbackTimeout{30};
std::shared_ptr<Message> RunWithRollback(const context::Context& ctx, const Transaction& tx,
                                         const std::function<std::shared_ptr<Message>()>& body);

// Throws when `id` names an existing object of kind T: ErrDuplicate()
// wrapped with "<kind> <id>", or "failed to verify \"<kind>\" existence: ..."
// when the lookup fails otherwise than with objects::ErrObjectNotFound().
// The nil UUID passes without a lookup.
template <typename T>
void EnsureNoDuplicate(const context::Context& ctx, const objects::GetterByID<T>& lookup, const uuid::UUID& id) {
  if (id.IsNil()) return;
  std::shared_ptr<T> found;
  try {
    found = lookup(ctx, id);
  } catch (const errors::Error& e) {
    if (errors::Is(e, objects::ErrObjectNotFound())) return;
    throw errors::Errorf("failed to verify {:?} existence: {}", common::utils::New<T>()->Type(), e);
  }
  if (!common::utils::IsNil(found)) {
    throw errors::Wrapf(ErrDuplicate(), "{} {}", common::utils::New<T>()->Type(), id.String());
  }
}

// One task of the task bus, run with retries.
class Runner {
 public:
  struct Response {
    std::shared_ptr<Message> data;
    std::optional<errors::Error> err;
  };

  Runner(std::string reply_to, std::vector<uint8_t> payload, const objects::Type& type, uuid::UUID task_id);

  // "runner-<type name>/<package>-<task UUID>": the owner of its records.
  std::string Type() const;
  const std::string& ReplyTo() const noexcept { return reply_to_; }

  // Runs the use case with WithPayload up to `attempts` times (at least
  // once) within 30 s, sleeping `delay` after each failure; never throws.
  Response Run(const context::Context& ctx, int attempts, std::chrono::milliseconds delay);

 private:
  uuid::UUID task_id_;
  std::string reply_to_;
  std::vector<uint8_t> payload_;
  const objects::Type* use_case_type_;
  Response response_;
};

inline Runner NewRunner(std::string reply_to, std::vector<uint8_t> payload, const objects::Type& type,
                        uuid::UUID task_id) {
  return Runner(std::move(reply_to), std::move(payload), type, task_id);
}

// The use case "invalid": keeps a raw payload and always fails with
// objects::ErrInvalidUseCase().
class InvalidUseCase : public Entry, public HasLoad, public HasSet {
 public:
  std::shared_ptr<Message> Run(const context::Context& ctx) override;
  std::string Type() const override { return "invalid"; }
  void Load(std::vector<uint8_t> payload) override;
  // Nothing gives "invalid" a value.
  void Set(std::any value) override;
  const std::shared_ptr<objects::InvalidConfig>& Config() const { return config_; }

 private:
  std::shared_ptr<objects::InvalidConfig> config_;
};
std::shared_ptr<UseCase> NewInvalid(const context::Context& ctx, const std::vector<Option>& options);

}  // namespace corvane::usecase
