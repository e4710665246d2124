// The task-bus applications of the agent and controller roles. Nothing in
// the engine builds them; they exist with their names and settings so that
// a deployment with a task bus can add them.
#pragma once

#include "internal/engine/application/application.h"

namespace corvane::engine::application {

class AmqpBase : public Entry {
 public:
  std::string Type() const override { return type_name_; }
  void Start(const context::Context& ctx) override;
  // "amqp://user:password@host:port/", nothing escaped.
  std::string FormatAmqpURI() const;
  std::string username = "admin";
  std::string password;
  std::string host;
  uint16_t port = 5672;

 protected:
  explicit AmqpBase(std::string type_name) : Entry(TypeAmqp()), type_name_(std::move(type_name)) {}
  void init(const std::vector<Option>& options);
  std::string type_name_;
};

class AmqpAgent : public AmqpBase {
 public:
  static std::shared_ptr<AmqpAgent> Construct(const context::Context& ctx, const std::vector<Option>& options);
  std::string Queue() const { return "corvane-agent-" + entity_.GetID().String(); }

 private:
  AmqpAgent() : AmqpBase("amqp-agent-client") {}
};

class AmqpController : public AmqpBase {
 public:
  static std::shared_ptr<AmqpController> Construct(const context::Context& ctx, const std::vector<Option>& options);
  std::string Queue() const { return "corvane-controller"; }
  std::string RPCQueue() const { return "corvane-controller-" + entity_.GetID().String(); }

 private:
  AmqpController() : AmqpBase("amqp-controller-client") {}
};

}  // namespace corvane::engine::application
