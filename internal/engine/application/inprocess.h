// The applications that run inside the engine: the gRPC server, the libvirt
// client and the recovery journal. The gRPC application is built only when
// the server is part of the engine (see Seams); otherwise the agent runs
// without it and says so once.
#pragma once

#include <optional>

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
  const LibvirtOptions& options() const { return options_; }

 private:
  Libvirt() : Entry(TypeLibvirt()) {}
  LibvirtOptions options_;
};

class Recovery : public Entry {
 public:
  static std::shared_ptr<Recovery> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void Start(const context::Context& ctx) override;
  // For tests: the journal file (fixed otherwise).
  void SetFileName(std::string name) { fileName_ = std::move(name); }

 private:
  Recovery() : Entry(TypeRecovery()) {}
  std::string fileName_ = "/etc/corvane/startup.conf";
};

// The engine's own process-wide records, used while no adapter is wired in
// through the seams.
//
// The libvirt client's settings: New installs them ("client already exists"
// when some are), Del removes them ("client not initialized" when none are).
void NewLibvirtClient(const context::Context& ctx, const LibvirtOptions& options);
void DelLibvirtClient(const context::Context& ctx);
std::optional<LibvirtOptions> InstalledLibvirtClient();
const errors::Error& ErrLibvirtAlreadyExists();   // "already exists"
const errors::Error& ErrLibvirtNotInitialized();  // "not initialized"

// The journal: makes `file` empty when it does not exist (an existing one
// is left as it is) and installs the manager on it, replacing any earlier
// one. Throws "failed to create file: <cause>" or "failed to check file
// existence: <cause>".
void NewJournalManager(const context::Context& ctx, const std::string& file);
void DelJournalManager();
// The journal file of the installed manager; empty when none is.
std::string InstalledJournal();

}  // namespace corvane::engine::application
