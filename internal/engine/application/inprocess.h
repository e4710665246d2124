// The applications that run inside the engine: the gRPC server, the libvirt
// client and the recovery journal. Each is built only when its subsystem is
// part of the engine (see Seams); otherwise the agent runs without it and
// says so once.
#pragma once

#include "internal/engine/application/application.h"

namespace corvane::engine::application {

class Grpc : public Entry {
 public:
  static std::shared_ptr<Grpc> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void Start(const context::Context& ctx) override;

 private:
  Grpc() : Entry(TypeGrpc()) {}
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 30666;
  int64_t maxRecvMsgSize_ = 104857600;
  int64_t maxSendMsgSize_ = 104857600;
};

class Libvirt : public Entry {
 public:
  static std::shared_ptr<Libvirt> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void Start(const context::Context& ctx) override;

 private:
  Libvirt() : Entry(TypeLibvirt()) {}
};

class Recovery : public Entry {
 public:
  static std::shared_ptr<Recovery> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void Start(const context::Context& ctx) override;

 private:
  Recovery() : Entry(TypeRecovery()) {}
  std::string fileName_ = "/etc/corvane/startup.conf";
};

}  // namespace corvane::engine::application
