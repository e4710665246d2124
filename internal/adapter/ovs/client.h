// The process-wide switch client: the one place where the engine holds its
// three channels to Open vSwitch (the database access layer, the bridges'
// OpenFlow side and the daemon's control socket), and the frame that every
// facade operation of this package runs in.
//
// The frame: take the published client (ErrClientNotInitialized when there
// is none), hold its read side until the operation has finished, and carry
// the client's logger in the context. `Close` takes the write side, so it
// waits for every running operation. A std::shared_mutex is not recursive:
// one call chain holds the read side once. Work that runs inside a frame
// calls the `Client` methods (which take no lock of their own), never a
// package-level operation; debug builds abort on such a re-entry.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/adapter/ovs/application/client.h"
#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "pkg/context/context.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::ovs {

using ovsdb::Bridge;
using ovsdb::Interface;
using ovsdb::LogTimestampExport;
using ovsdb::Mirror;
using ovsdb::OpenvSwitch;
using ovsdb::Port;
using ovsdb::QoS;
using ovsdb::QoSIngress;
using ovsdb::Queue;
using ovsdb::Vrf;

using Ctx = context::Context;

inline constexpr std::string_view kDefaultDatabaseEndpoint = "unix:/var/run/openvswitch/db.sock";
inline constexpr std::string_view kDefaultRunDirectory = "/var/run/openvswitch";

class Client;

// The client's settings. The three references are the caller's variables:
// the clients below read through them at every use.
struct Options {
  Client* client = nullptr;
  std::shared_ptr<const std::string> dbEndpoint;
  std::shared_ptr<const std::string> runDirectory;
  application::PIDRef appPID;
  // Tests only, off by default: bridges get datapath_type "netdev" (the
  // userspace datapath) without the DPDK row forms, so that a test switch
  // without the dummy override still runs them in user space.
  bool netdevDatapathForTests = false;
  // Where bridge snapshots live. Production keeps the fixed directory
  // whatever the run directory is; tests point it at their own directory.
  std::string snapshotDirectory = "/var/run/openvswitch";
};

// An option fails by throwing.
using Option = std::function<void(Options&)>;

Option WithDatabaseEndpoint(std::shared_ptr<const std::string> endpoint);
Option WithRunningDirectory(std::shared_ptr<const std::string> dir);
Option WithLogger(log::Logger logger);
Option WithApplicationPID(application::PIDRef pid);
Option WithNetdevDatapathForTests(bool on);
Option WithSnapshotDirectory(std::string dir);

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // The logger for records of this call: the context's logger with group
  // "application" and type=ovs, else the client's own.
  log::Logger Log(const context::Context& ctx) const;
  context::Context NewContext(const context::Context& ctx) const;

  // The read side of the client's lock (the frame uses them).
  void Lock();
  void Unlock();
  // Closes the database connection once every operation holding the read
  // side has finished. Never fails.
  void Close();

  ovsdb::Client& DB() { return *db_; }
  vswitchd::Client& Vswitchd() { return *vswitchd_; }
  application::Client& Application() { return *application_; }
  const Options& options() const { return options_; }

  // ---- control socket: hand-overs to the control-socket client ----
  std::vector<application::Mac> LookupFDB(const context::Context& ctx, const application::Mac* filter);
  void FlushFDB(const context::Context& ctx, const std::string& bridge);
  void CreateFDBEntry(const context::Context& ctx, const application::FDBEntry* entry);
  void DeleteFDBEntry(const context::Context& ctx, const application::FDBEntryKey* key);
  void AddRoute(const context::Context& ctx, const application::Route* route);
  void DelRoute(const context::Context& ctx, const application::Route* route);
  application::Route& LookupRoute(const context::Context& ctx, application::Route* route);
  std::pair<std::vector<application::Route>, std::optional<errors::Error>> ShowRoutes(const context::Context& ctx,
                                                                                      uint32_t mark);
  std::string DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone);
  std::string TraceOpenFlow(const context::Context& ctx, const std::string& bridge, const std::string& flow,
                            bool generate);

  // ---- database rows (database.cpp) ----
  void AddBridge(const context::Context& ctx, bool may_exist, Bridge& bridge, Port* port, Interface* iface);
  void DelBridge(const context::Context& ctx, Bridge& bridge);
  void GetBridge(const context::Context& ctx, Bridge& bridge);
  std::vector<Bridge> FindBridge(const context::Context& ctx, const Bridge& pattern);
  std::vector<Bridge> ListBridges(const context::Context& ctx);
  void SetBridge(const context::Context& ctx, const Bridge& bridge);
  void AddBondIface(const context::Context& ctx, Port& port, std::vector<Interface>& interfaces);
  void DelBondIface(const context::Context& ctx, Port& port, std::vector<Interface>& interfaces);
  std::vector<Interface> ListInterfaces(const context::Context& ctx, Bridge& bridge);
  void GetInterface(const context::Context& ctx, Interface& iface);
  std::vector<Interface> FindInterface(const context::Context& ctx, const Interface& pattern);
  void SetInterface(const context::Context& ctx, const Interface& iface);
  void SetInterfacesMTU(const context::Context& ctx, const std::vector<Interface>& interfaces);
  void DelAddress(const context::Context& ctx, const Interface& iface);

  void CreateLogTimestampExport(const context::Context& ctx, std::vector<Bridge>& bridges,
                                const LogTimestampExport& lte);
  void GetLogTimestampExport(const context::Context& ctx, LogTimestampExport& lte);
  std::vector<LogTimestampExport> ListLogTimestampExport(const context::Context& ctx);
  void SetLogTimestampExport(const context::Context& ctx, const LogTimestampExport& lte);
  void DeleteLogTimestampExport(const context::Context& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);
  void AttachLogTimestampExport(const context::Context& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);
  void DetachLogTimestampExport(const context::Context& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);

  void CreateMirror(const context::Context& ctx, bool may_exist, Bridge& bridge, const Mirror& mirror);
  void GetMirror(const context::Context& ctx, Mirror& mirror);
  std::vector<Mirror> FindMirror(const context::Context& ctx, const Mirror& pattern);
  std::vector<Mirror> ListMirror(const context::Context& ctx);
  void SetMirror(const context::Context& ctx, const Mirror& mirror);
  void DeleteMirror(const context::Context& ctx, Bridge& bridge, Mirror& mirror);
  std::vector<Bridge> MirrorToBridge(const context::Context& ctx, Mirror& mirror);

  std::optional<OpenvSwitch> GetOpenVSwitch();
  void CreateQueue(const context::Context& ctx, bool may_exist, const Queue& queue);
  void DeleteQueue(const context::Context& ctx, Queue& queue);
  void GetQueue(const context::Context& ctx, Queue& queue);
  void CreateVrf(const context::Context& ctx, bool may_exist, const Vrf& vrf);
  void DeleteVrf(const context::Context& ctx, Vrf& vrf);
  void GetVrf(const context::Context& ctx, Vrf& vrf);
  std::vector<Vrf> ListVrf(const context::Context& ctx);
  std::vector<Bridge> VrfToBridge(const context::Context& ctx, Vrf& vrf);

  // ---- ports (ports.cpp) ----
  void AddPort(const context::Context& ctx, bool may_exist, const Bridge& bridge, Port& port,
               std::vector<Interface>& interfaces);
  void AddPatch(const context::Context& ctx, bool may_exist, Bridge& bridge_a, Port& port_a, Interface& iface_a,
                Bridge& bridge_b, Port& port_b, Interface& iface_b);
  std::vector<Port> ListPorts(const context::Context& ctx, Bridge& bridge);
  void GetPort(const context::Context& ctx, Port& port);
  std::vector<Port> FindPort(const context::Context& ctx, const Port& pattern);
  void SetPort(const context::Context& ctx, const Port& port, const std::vector<std::string>& columns);
  void DelPort(const context::Context& ctx, Bridge& bridge, Port& port);
  void UnsetQoS(const context::Context& ctx, Port& port, std::vector<Interface>& interfaces);
  void DelPatch(const context::Context& ctx, Bridge& bridge_a, Port& port_a, Bridge& bridge_b, Port& port_b);
  Bridge PortToBridge(const context::Context& ctx, Port& port);
  // The OpenFlow port number and hardware address of an interface.
  std::pair<uint32_t, std::vector<uint8_t>> resolveModPortTarget(const context::Context& ctx, Interface* iface);

  // ---- pipeline rows (pipeline.cpp) ----
  void CreatePipeline(const context::Context& ctx, bool may_exist, Bridge& bridge,
                      const ovsdb::models::Pipeline& row);
  // True when it wrote anything: the row created or changed, or the bridge
  // pointed at it.
  bool UpdatePipeline(const context::Context& ctx, Bridge& bridge, const ovsdb::models::Pipeline& row);
  void GetPipeline(const context::Context& ctx, ovsdb::models::Pipeline& row);
  void SetPipeline(const context::Context& ctx, const ovsdb::models::Pipeline& row);

  // ---- flow tables (switch.cpp) ----
  // Inserts the Flow_Table rows of the tables that have none and adds their
  // numbers to the bridge's flow_tables, in one transaction.
  void CreateTables(const context::Context& ctx, bool may_exist, Bridge& bridge,
                    const vswitchd::Seq<std::shared_ptr<vswitchd::Table>>& tables);
  void GetTable(const context::Context& ctx, ovsdb::models::FlowTable& row);

  // ---- QoS policies (qos.cpp) ----
  void CreateQoS(const context::Context& ctx, bool may_exist, QoS& qos, const std::vector<Queue>& queues);
  void CreateQoSIngress(const context::Context& ctx, bool may_exist, const QoSIngress& qos);
  void SetQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues);
  void DeleteQoS(const context::Context& ctx, QoS& qos, const std::vector<Queue>& queues);
  void DeleteQoSIngress(const context::Context& ctx, QoSIngress& qos);
  std::vector<Bridge> QoSToBridge(const context::Context& ctx, QoS& qos);
  std::vector<Bridge> QoSIngressToBridge(const context::Context& ctx, QoSIngress& qos);
  std::vector<Port> QoSToPort(const context::Context& ctx, QoS& qos);
  std::vector<Port> QoSIngressToPort(const context::Context& ctx, QoSIngress& qos);

 private:
  friend void New(const context::Context& ctx, std::vector<Option> options);
  friend Option WithLogger(log::Logger logger);
  Client() = default;
  void newOptions(std::vector<Option> options);
  void init(const context::Context& ctx);
  void withLogger(const log::Logger& logger);

  std::unique_ptr<ovsdb::Client> db_;
  std::unique_ptr<vswitchd::Client> vswitchd_;
  std::unique_ptr<application::Client> application_;
  log::Logger log_;
  bool have_logger_ = false;
  Options options_;
  // Read side: every facade operation, for its whole run. Write side: init
  // and Close.
  std::shared_mutex mu_;
};

// ---- the process-wide client ----
void New(const context::Context& ctx, std::vector<Option> options = {});
void Del(const context::Context& ctx);
// Publishes `client`, or withdraws the published one when given null.
void SetClient(std::shared_ptr<Client> client);
std::shared_ptr<Client> GetClient(const context::Context& ctx);
// Whether the published client makes its bridges "netdev" for tests
// (WithNetdevDatapathForTests); false without a client.
bool NetdevDatapathForTests();

// True while this thread runs inside a facade frame.
bool InFrame();

// Holds the read side of a client for one frame; refuses (in debug builds,
// by aborting) a second hold on the same thread.
class ReadHold {
 public:
  explicit ReadHold(Client& client);
  ~ReadHold();
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

 private:
  Client& client_;
};

// The frame of a package-level operation: `fn(client, context)` under the
// read side, with the client's logger in the context.
template <typename Fn>
decltype(auto) Frame(const context::Context& ctx, Fn&& fn) {
  std::shared_ptr<Client> client = GetClient(ctx);
  ReadHold hold(*client);
  return fn(*client, client->NewContext(ctx));
}

// ---- control-socket operations (package level) ----
std::vector<application::Mac> LookupFDB(const context::Context& ctx, const application::Mac* filter);
void FlushFDB(const context::Context& ctx, const std::string& bridge);
void CreateFDBEntry(const context::Context& ctx, const application::FDBEntry* entry);
void DeleteFDBEntry(const context::Context& ctx, const application::FDBEntryKey* key);
void AddRoute(const context::Context& ctx, const application::Route* route);
void DelRoute(const context::Context& ctx, const application::Route* route);
application::Route& LookupRoute(const context::Context& ctx, application::Route* route);
std::pair<std::vector<application::Route>, std::optional<errors::Error>> ShowRoutes(const context::Context& ctx,
                                                                                    uint32_t mark);
std::string DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone);
std::string TraceOpenFlow(const context::Context& ctx, const std::string& bridge, const std::string& flow,
                          bool generate);

}  // namespace corvane::adapter::ovs
