#include "internal/usecase/entry.h"

#include <thread>

namespace corvane::usecase {

const log::Logger& Entry::Log() const { return log_ ? *log_ : log::Disabled(); }

void Entry::Exec(const context::Context& ctx, const Stage& stage) const {
  try {
    stage(ctx);
  } catch (...) {
    errors::Error err = errors::FromException(std::current_exception());
    Log().Error("Running use-case failed", {{"error", err.Message()}});
    err.Raise();
  }
}

void Exec(const context::Context& ctx, const Stage& stage) { stage(ctx); }

void Transaction::Rollback(const context::Context& ctx) const {
  for (auto it = rollbacks_.rbegin(); it != rollbacks_.rend(); ++it) {
    try {
      (*it)(ctx);
    } catch (...) {
      // Undo steps report their own failures; one that throws must not keep
      // the others from running.
      log::Error(nullptr, "Rollback step failed",
                 {{"error", errors::FromException(std::current_exception()).Message()}});
    }
  }
}

std::shared_ptr<Message> RunWithRollback(const context::Context& ctx, const Transaction& tx,
                                         const std::function<std::shared_ptr<Message>()>& body) {
  try {
    return body();
  } catch (...) {
    errors::Error err = errors::FromException(std::current_exception());
    // A client that hangs up or times out ends the run's context; undo steps
    // given that context would fail at once and leave half a network behind
    // with no journal entry to find it by. They keep the run's values (its
    // logger, the keys it holds) under a time limit of their own.
    auto [undo_ctx, cancel] = context::WithTimeout(context::WithoutCancel(ctx), kRollbackTimeout);
    context::CancelGuard release(cancel);
    tx.Rollback(undo_ctx);
    err.Raise();
  }
}

Runner::Runner(std::string reply_to, std::vector<uint8_t> payload, const objects::Type& type, uuid::UUID task_id)
    : task_id_(task_id), reply_to_(std::move(reply_to)), payload_(std::move(payload)), use_case_type_(&type) {}

std::string Runner::Type() const { return fmt::format("runner-{}-{}", use_case_type_->String(), task_id_.String()); }

Runner::Response Runner::Run(const context::Context& ctx, int attempts, std::chrono::milliseconds delay) {
  auto [deadline_ctx, cancel] = context::WithTimeout(ctx, std::chrono::seconds(30));
  context::CancelGuard release(cancel);
  const std::string finished =
      fmt::format("Received task [{}] with usecase {}[{}] finished", task_id_.String(), use_case_type_->GetID(),
                  use_case_type_->GetName());
  try {
    for (int attempt = 1;; ++attempt) {
      if (auto err = deadline_ctx.Err()) {
        response_.err = *err;
        break;
      }
      response_.err.reset();
      try {
        response_.data = usecase::Run(deadline_ctx, *use_case_type_, {WithPayload(payload_)});
      } catch (const errors::Error& e) {
        response_.data.reset();
        response_.err = e;
      }
      if (!response_.err) break;
      log::Error(this, fmt::format("Attempt {}: {}", attempt, response_.err->Message()));
      std::this_thread::sleep_for(delay);
      if (attempt >= attempts) {
        response_.err = errors::New("attempt exceeds maximum allowed number of attempts");
        break;
      }
    }
  } catch (...) {
    response_.err = errors::FromException(std::current_exception());
  }
  if (response_.err) {
    log::Error(this, finished + " with error", {{"error", *response_.err}});
  } else {
    log::Info(this, finished);
  }
  return response_;
}

std::shared_ptr<Message> InvalidUseCase::Run(const context::Context&) { throw objects::ErrInvalidUseCase(); }

void InvalidUseCase::Load(std::vector<uint8_t> payload) {
  config_ = objects::NewInvalidConfig();
  config_->Decode(std::move(payload));
}

void InvalidUseCase::Set(std::any) { throw errors::New("implement me"); }

std::shared_ptr<UseCase> NewInvalid(const context::Context& ctx, const std::vector<Option>& options) {
  return Make<InvalidUseCase>()(ctx, options);
}

}  // namespace corvane::usecase
