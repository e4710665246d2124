/*
 * Holds the relay's shared registry. PacketQueue is a bounded queue whose eventfd signals pending
 * packets. The With* options fill in a Metadata record. State keeps the uplink record's fields,
 * the downlink records indexed both by interface name and by UUID, and the relay agent and server
 * addresses. Handlers build a record with NewMetadata, register it with Add, look up peers with
 * GetMetadata and unregister with Remove. Every State accessor takes mu_, shared for reads and
 * exclusive for writes.
 */
#include "pkg/dhcp/relay/internal/dhcp/state.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay::dhcp {

// The eventfd counter starts at zero, so the fd is not readable until the first push. EFD_NONBLOCK
// keeps the read in TryPop from blocking, and EFD_CLOEXEC keeps the fd out of exec'd children.
PacketQueue::PacketQueue(size_t capacity) : capacity_(capacity), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // A queue is never left without a working eventfd: construction fails instead.
  if (fd_ < 0) throw errors::Errorf("eventfd: {}", std::strerror(errno));
}

PacketQueue::~PacketQueue() { ::close(fd_); }

bool PacketQueue::TryPush(Packet packet) {
  std::lock_guard lock(mu_);
  // With the default capacity of 64, a 65th push before any pop returns false and the queue is
  // unchanged.
  if (items_.size() >= capacity_) return false;
  items_.push_back(std::move(packet));
  // Each push adds one to the eventfd counter, which makes the fd readable; the write's result is
  // not checked.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  return true;
}

std::optional<Packet> PacketQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Packet p = std::move(items_.front());
  items_.pop_front();
  // Only when the last item leaves is the counter read, which returns the whole count and resets
  // it to zero. For example, three pushes set it to 3, the first two pops leave it there, and the
  // third pop reads 3 and clears it. Doing this under mu_ keeps a concurrent push from being lost
  // between the emptiness check and the read.
  if (items_.empty()) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  }
  return p;
}

size_t PacketQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

// Each option captures its argument by value and assigns one field. NewMetadata applies the
// options in list order, so a later option for the same field wins.
MetadataOption WithType(IfaceType t) {
  return [t](Metadata& m) { m.typ = t; };
}
MetadataOption WithPipe(std::shared_ptr<PacketQueue> q) {
  return [q](Metadata& m) { m.pipe = q; };
}
MetadataOption WithInterface(Interface iface) {
  return [iface](Metadata& m) { m.iface = iface; };
}
MetadataOption WithUuid(UUID uuid) {
  return [uuid](Metadata& m) { m.uid = uuid; };
}
MetadataOption WithCustomServerID(IP ip) {
  return [ip](Metadata& m) { m.customServerID = ip; };
}
MetadataOption WithCancel(std::function<void()> cancel) {
  return [cancel](Metadata& m) { m.cancel = cancel; };
}

MetadataOption WithCapture(std::shared_ptr<Capture> capture) {
  return [capture](Metadata& m) { m.capture = capture; };
}

// Fields that no option names keep their defaults; for example, typ stays kUplink.
std::shared_ptr<Metadata> NewMetadata(std::initializer_list<MetadataOption> options) {
  auto m = std::make_shared<Metadata>();
  for (const auto& o : options) o(*m);
  return m;
}

// Each helper sets exactly one of the filter's two fields.
Filter FilterIfaceName_(std::string name) { return Filter{std::move(name), std::nullopt}; }
Filter FilterOption82(UUID uuid) { return Filter{std::nullopt, uuid}; }

State::State()
    : uplink_pipe_(std::make_shared<PacketQueue>()),
      relay_agent_address_(IP::V4(0, 0, 0, 0)),
      server_address_(IP::V4(255, 255, 255, 255)) {}

void State::Add(const std::shared_ptr<Metadata>& record) {
  std::unique_lock lock(mu_);
  // An uplink record is not stored whole: only its interface, cancel and capture are copied,
  // replacing those of any earlier uplink record.
  if (record->typ == IfaceType::kUplink) {
    uplink_iface_ = record->iface;
    uplink_cancel_ = record->cancel;
    uplink_capture_ = record->capture;
    return;
  }
  // A downlink record without an interface is keyed by the empty name. A second record for a name
  // already present is ignored, so the first stays until Remove.
  std::string name = record->iface ? record->iface->name : "";
  if (interface_metadata_.count(name)) return;
  interface_metadata_[name] = record;
  // Two records with different names but the same uid leave the UUID table pointing at the later
  // one.
  option82_metadata_[record->uid] = record;
}

std::shared_ptr<Metadata> State::GetMetadata(const Filter& f) const {
  std::shared_lock lock(mu_);
  // A name in the filter takes precedence, and any uuid is then ignored.
  if (f.name) {
    auto it = interface_metadata_.find(*f.name);
    if (it == interface_metadata_.end()) {
      throw errors::Errorf("downlink interface with interface name {} not found", configuration::Quote(*f.name));
    }
    return it->second;
  }
  // A filter with neither field set also ends in the not-found error, which then shows a
  // default-constructed UUID.
  auto it = f.uuid ? option82_metadata_.find(*f.uuid) : option82_metadata_.end();
  if (it == option82_metadata_.end()) {
    throw errors::Errorf("downlink interface with Option82 {} not found",
                         configuration::Quote(f.uuid.value_or(UUID()).String()));
  }
  return it->second;
}

void State::Remove(std::initializer_list<MetadataOption> options) {
  Metadata m;
  // Only typ and iface of the built record are consulted, and the options are applied before the
  // lock is taken.
  for (const auto& o : options) o(m);
  std::unique_lock lock(mu_);
  // Removing the uplink clears all three uplink fields, whichever record set them.
  if (m.typ == IfaceType::kUplink) {
    uplink_iface_.reset();
    uplink_cancel_ = nullptr;
    uplink_capture_.reset();
    return;
  }
  std::string name = m.iface ? m.iface->name : "";
  auto it = interface_metadata_.find(name);
  // An unknown name is a no-op.
  if (it == interface_metadata_.end()) return;
  // The UUID entry goes with the record even when a later record with the
  // same UUID had taken it over: replies for it are refused until a handler
  // with that UUID registers again.
  option82_metadata_.erase(it->second->uid);
  // The name entry is erased last because it->second is still needed for the UUID erase above.
  interface_metadata_.erase(it);
}

void State::UpdateDhcpAgentParam(const IP& giaddr, const IP& server) {
  std::unique_lock lock(mu_);
  // Both addresses change under one exclusive lock.
  if (!relay_agent_address_.Equal(giaddr)) relay_agent_address_ = giaddr;
  if (!server_address_.Equal(server)) server_address_ = server;
}

IP State::RelayAgentAddress() const {
  std::shared_lock lock(mu_);
  return relay_agent_address_;
}

IP State::ServerAddress() const {
  std::shared_lock lock(mu_);
  return server_address_;
}

std::optional<Interface> State::UplinkInterface() const {
  std::shared_lock lock(mu_);
  return uplink_iface_;
}

std::shared_ptr<Capture> State::UplinkCapture() const {
  std::shared_lock lock(mu_);
  return uplink_capture_;
}

// realServerID lives in the record but is guarded by State's mutex, so it is read and written only
// through these two methods.
std::vector<uint8_t> State::RealServerID(const Metadata& record) const {
  std::shared_lock lock(mu_);
  return record.realServerID;
}

void State::SetRealServerID(Metadata& record, std::vector<uint8_t> id) {
  std::unique_lock lock(mu_);
  record.realServerID = std::move(id);
}

// A function-local static is built on the first call, and C++ makes that initialization
// thread-safe.
State& DefaultState() {
  static State state;
  return state;
}

const errors::Error& ErrInterfaceNotReady() {
  // The same error object is returned on each call.
  static const errors::Error err = errors::New("interface is not ready");
  return err;
}

}  // namespace corvane::dhcp::relay::dhcp
