// The eight host daemons the engine supervises as systemd units.
#pragma once

#include <atomic>

#include "internal/engine/application/app_service.h"

namespace corvane::engine::application {

#define CORVANE_UNIT_APP_FRIENDS                          \
  template <typename U>                                   \
  friend std::shared_ptr<U> MakeUnitApp(std::vector<Option> options, EnabledFunc fn);

// The switch: besides its unit, it owns the process-wide switch client. The
// client keeps references to the run directory and to the daemon's process
// id, so a restarted daemon is reached under its new control socket without
// a new client.
class Ovs : public AppService {
 public:
  static std::shared_ptr<Ovs> Construct(const context::Context& ctx, const std::vector<Option>& options);
  int64_t VswitchdPID();
  void initializeClient(const context::Context& ctx);

 private:
  CORVANE_UNIT_APP_FRIENDS
  friend Option WithSwitchPaths(std::string db_endpoint, std::string run_directory);
  Ovs();
  void readPID(const context::Context& ctx);
  std::shared_ptr<const std::string> dbSocket_ =
      std::make_shared<const std::string>("unix:/var/run/openvswitch/db.sock");
  std::shared_ptr<const std::string> runningDirectory_ = std::make_shared<const std::string>("/var/run/openvswitch");
  std::shared_ptr<dbus::ServiceManager> vswitchdManager_;
  // Written under mu; the switch client reads it from other threads.
  std::shared_ptr<std::atomic<int64_t>> vswitchdPID_ = std::make_shared<std::atomic<int64_t>>(0);
};

// For tests: the switch database's endpoint and the daemons' run directory
// of an Ovs application, in place of the host's.
Option WithSwitchPaths(std::string db_endpoint, std::string run_directory);

class Keepalived : public AppService {
 public:
  static std::shared_ptr<Keepalived> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void initializeClient(const context::Context& ctx);

 private:
  CORVANE_UNIT_APP_FRIENDS
  Keepalived() : AppService(TypeKeepalived(), "keepalived.service") {}
  bool managerMade_ = false;  // written under mu
};

class Quillon : public AppService {
 public:
  static std::shared_ptr<Quillon> Construct(const context::Context& ctx, const std::vector<Option>& options);

 private:
  CORVANE_UNIT_APP_FRIENDS
  Quillon() : AppService(TypeQuillon(), "quillon.service") {}
};

class DhcpClient : public AppService {
 public:
  static std::shared_ptr<DhcpClient> Construct(const context::Context& ctx, const std::vector<Option>& options);

 private:
  CORVANE_UNIT_APP_FRIENDS
  DhcpClient() : AppService(TypeDhcpClient(), "dhcp-client.service") {}
};

class DhcpServer : public AppService {
 public:
  static std::shared_ptr<DhcpServer> Construct(const context::Context& ctx, const std::vector<Option>& options);
  // Also record the switch in the configuration file.
  void Enable(const context::Context& ctx) override;
  void Disable(const context::Context& ctx) override;

 private:
  CORVANE_UNIT_APP_FRIENDS
  DhcpServer() : AppService(TypeDhcpServer(), "dhcp-server.service") {}
};

class DhcpRelay : public AppService {
 public:
  static std::shared_ptr<DhcpRelay> Construct(const context::Context& ctx, const std::vector<Option>& options);

 private:
  CORVANE_UNIT_APP_FRIENDS
  DhcpRelay() : AppService(TypeBrantle(), "brantle.service") {}
};

class Dumper : public AppService {
 public:
  static std::shared_ptr<Dumper> Construct(const context::Context& ctx, const std::vector<Option>& options);
  void checkServiceHealth(const context::Context& ctx);
  // For tests: the daemon's socket.
  void SetServerSocket(std::string path) { serverSocket_ = std::move(path); }

 private:
  CORVANE_UNIT_APP_FRIENDS
  Dumper() : AppService(TypeDumper(), "dumper.service") {}
  std::string serverSocket_ = "/var/run/dumper/dumper.sock";
};

class Bird : public AppService {
 public:
  static std::shared_ptr<Bird> Construct(const context::Context& ctx, const std::vector<Option>& options);
  // One "show status" over BIRD's control socket.
  void checkServiceHealth(const context::Context& ctx);
  // For tests: the daemon's control socket.
  void SetControlSocket(std::string path) { controlSocket_ = std::move(path); }

 private:
  CORVANE_UNIT_APP_FRIENDS
  Bird() : AppService(TypeBird(), "bird.service") {}
  std::string controlSocket_ = "/var/run/bird/bird.ctl";
};

#undef CORVANE_UNIT_APP_FRIENDS

}  // namespace corvane::engine::application
