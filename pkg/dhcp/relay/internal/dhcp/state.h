// What every part of the relay shares: the per-interface records, the uplink
// record with its long-lived queue, the two downlink tables, and the relay
// agent and server addresses.
#pragma once

#include <sys/eventfd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "pkg/dhcp/relay/internal/dhcp/packet.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"
#include "pkg/errors/error.h"

namespace corvane::dhcp::relay::dhcp {

using net::IP;
using uuid::UUID;

inline constexpr size_t kPacketQueueSize = 64;

class Capture;

// An interface as the handlers need it.
struct Interface {
  int index = 0;
  std::string name;
  Mac hardware_address{};
  int mtu = 0;
  unsigned flags = 0;
};

// A bounded queue of packets with an eventfd that is readable while the
// queue holds packets, so a handler can poll it beside its capture.
class PacketQueue {
 public:
  explicit PacketQueue(size_t capacity = kPacketQueueSize);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Never waits: false when the queue is full (the packet is not taken).
  bool TryPush(Packet packet);
  std::optional<Packet> TryPop();
  size_t Size() const;
  int Fd() const { return fd_; }

 private:
  const size_t capacity_;
  int fd_;
  mutable std::mutex mu_;  // guards items_ and the eventfd's count
  std::deque<Packet> items_;
};

enum class IfaceType : uint8_t { kUplink = 0, kDownlink = 1 };

struct Metadata {
  IfaceType typ = IfaceType::kUplink;
  std::optional<Interface> iface;
  std::shared_ptr<PacketQueue> pipe;
  UUID uid;
  IP customServerID;  // empty when the configuration gives none
  std::vector<uint8_t> realServerID;  // written under State's lock
  std::function<void()> cancel;
  // The handler's capture, set before the record is registered and never
  // changed: while nothing waits in `pipe`, the other side's handler sends
  // on it directly instead of waking this handler for every packet.
  std::shared_ptr<Capture> capture;
};

using MetadataOption = std::function<void(Metadata&)>;
MetadataOption WithType(IfaceType t);
MetadataOption WithPipe(std::shared_ptr<PacketQueue> q);
MetadataOption WithInterface(Interface iface);
MetadataOption WithUuid(UUID uuid);
MetadataOption WithCustomServerID(IP ip);
MetadataOption WithCancel(std::function<void()> cancel);
MetadataOption WithCapture(std::shared_ptr<Capture> capture);
std::shared_ptr<Metadata> NewMetadata(std::initializer_list<MetadataOption> options);

// A downlink record looked up by interface name or by network UUID.
struct Filter {
  std::optional<std::string> name;
  std::optional<UUID> uuid;
};
Filter FilterIfaceName_(std::string name);
Filter FilterOption82(UUID uuid);

// The relay's shared state. One instance serves the process; tests make
// their own. The kernel file paths are options so tests can supply tables.
class State {
 public:
  State();

  // Registry of records (the interfaceMetadata/option82Metadata tables and
  // the uplink record).
  void Add(const std::shared_ptr<Metadata>& record);
  std::shared_ptr<Metadata> GetMetadata(const Filter& filter) const;
  void Remove(std::initializer_list<MetadataOption> options);

  void UpdateDhcpAgentParam(const IP& giaddr, const IP& server);
  IP RelayAgentAddress() const;
  IP ServerAddress() const;

  // The uplink record's interface, when an uplink handler is registered.
  std::optional<Interface> UplinkInterface() const;
  // The registered uplink handler's capture, if it gave one.
  std::shared_ptr<Capture> UplinkCapture() const;
  // The queue of rewritten requests; lives as long as the state.
  const std::shared_ptr<PacketQueue>& UplinkQueue() const { return uplink_pipe_; }

  std::vector<uint8_t> RealServerID(const Metadata& record) const;
  void SetRealServerID(Metadata& record, std::vector<uint8_t> id);

  std::string arp_path = "/proc/net/arp";
  std::string route_path = "/proc/net/route";

 private:
  // Guards the tables, the uplink record's iface and cancel, every record's
  // realServerID and the two addresses; held only for a lookup or update.
  mutable std::shared_mutex mu_;
  std::shared_ptr<PacketQueue> uplink_pipe_;
  std::optional<Interface> uplink_iface_;
  std::function<void()> uplink_cancel_;
  std::shared_ptr<Capture> uplink_capture_;
  std::map<std::string, std::shared_ptr<Metadata>> interface_metadata_;
  std::map<UUID, std::shared_ptr<Metadata>> option82_metadata_;
  IP relay_agent_address_;
  IP server_address_;
};

// The process-wide state.
State& DefaultState();

// "interface is not ready": what the interface watchers return.
const errors::Error& ErrInterfaceNotReady();

}  // namespace corvane::dhcp::relay::dhcp
