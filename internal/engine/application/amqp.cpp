#include "internal/engine/application/amqp.h"

namespace corvane::engine::application {

void AmqpBase::init(const std::vector<Option>& options) {
  for (const auto& opt : options) {
    if (opt) opt(*this);
  }
  entity_.SetID(uuid::UUID::New());
  log_ = log::Default().SetOwner(type_name_);
}

std::string AmqpBase::FormatAmqpURI() const {
  return fmt::format("amqp://{}:{}@{}:{}/", username, password, host, port);
}

void AmqpBase::Start(const context::Context&) {
  struct Reset {
    objects::Entity& e;
    ~Reset() { e.SetState(objects::kModeDisabled); }
  } reset{entity_};
  log_.Info("Application has been starting.");
  // The task-bus client is not part of this engine: say so, never claim a
  // connection.
  auto err = errors::New("the task bus client is not part of this build");
  log_.Error("Application started failed.");
  log_.Error(err.Message());
  throw err;
}

std::shared_ptr<AmqpAgent> AmqpAgent::Construct(const context::Context&, const std::vector<Option>& options) {
  std::shared_ptr<AmqpAgent> a(new AmqpAgent());
  a->init(options);
  return a;
}

std::shared_ptr<AmqpController> AmqpController::Construct(const context::Context&,
                                                          const std::vector<Option>& options) {
  std::shared_ptr<AmqpController> c(new AmqpController());
  c->init(options);
  return c;
}

}  // namespace corvane::engine::application
