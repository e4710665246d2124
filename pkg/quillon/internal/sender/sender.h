// One sender per collector: empties the collector's ring into a Sample and
// sends it over UDP or TCP when enough records, bytes or time have gathered.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "pkg/errors/error.h"
#include "pkg/quillon/internal/context.h"

namespace corvane::quillon::internal::sender {

using Protocol = std::string;
inline constexpr std::string_view kProtocolTCP = "tcp";
inline constexpr std::string_view kProtocolUDP = "udp";

struct SampleStatisticValue {
  std::atomic<uint64_t> TotalSample{0};
  std::atomic<uint64_t> TotalSamplePacketsDrained{0};
  std::atomic<uint64_t> TotalSamplePacketsDrainFail{0};
  std::atomic<uint64_t> TotalSampleBytesDrained{0};
};

// Settings from a collector row; an absent column gives the default.
Protocol ApplyProtocol(const std::string& protocol);
// Throws errors::Error for a text that is not an IPv4 or IPv6 address (an
// empty text is the default, 127.0.0.1).
std::string ApplyTarget(const std::string& target);
uint16_t ApplyPort(std::optional<int64_t> port);
uint64_t ApplySampling(std::optional<int64_t> sampling);
uint64_t ApplyDrainTotal(std::optional<int64_t> total);
std::chrono::seconds ApplyDrainTimeout(std::optional<int64_t> seconds);

class Sender : public std::enable_shared_from_this<Sender> {
 public:
  ~Sender();

  // Registers the sender and its ring. A UDP sender resolves and opens its
  // socket here; a TCP sender connects in its own task (Start), so an
  // unreachable collector holds up nobody.
  static std::shared_ptr<Sender> New(const Context& parent, Protocol protocol, std::string target,
                                     uint16_t target_port, uint64_t sampling, uint64_t drain_total,
                                     std::chrono::milliseconds drain_timeout, const uuid::UUID& id);
  static std::shared_ptr<Sender> Get(const uuid::UUID& id);
  // Every registered collector's counters (for the statistics loop).
  static std::vector<std::pair<uuid::UUID, std::shared_ptr<SampleStatisticValue>>> Statistics();

  // The send loop, in the calling task, until the sender's scope ends.
  void Start(const Context& parent);
  // Ends the scope, drops the ring and the registrations; does not wait.
  void Stop();

  std::string Target() const;
  const uuid::UUID& Id() const { return id_; }
  const Protocol& GetProtocol() const { return protocol_; }
  uint64_t Sampling() const { return sampling_; }
  uint64_t DrainTotal() const { return drain_total_; }
  std::chrono::milliseconds DrainTimeout() const { return drain_timeout_; }
  uint16_t TargetPort() const { return target_port_; }
  const std::string& TargetAddress() const { return target_; }

 private:
  Sender() = default;
  void Dial(const context::Context& ctx);
  // Connects with a cancellable back-off until connected or the scope ends.
  bool DialRetry();
  size_t Send(const std::vector<uint8_t>& bytes);
  void Close();
  // Sends the sample and empties it. A TCP sample that cannot be sent (the
  // collector closed, reset or stopped acknowledging) is kept and sent
  // again on a new connection; false when the sender stops first.
  bool drain(class Sample& sample);
  // A new TCP connection in place of the current one; false when stopping.
  bool reconnect(const std::string& why);

  Context ctx_;
  uuid::UUID id_;
  Protocol protocol_;
  std::string target_;
  uint16_t target_port_ = 0;
  uint64_t sampling_ = 0;
  uint64_t drain_total_ = 0;
  std::chrono::milliseconds drain_timeout_{0};
  sockaddr_storage srv_addr_{};
  socklen_t srv_len_ = 0;
  int conn_ = -1;
  std::shared_ptr<SampleStatisticValue> stat_;
};

// Sender back-off between TCP connection attempts (10 s); tests shorten it.
void SetRetryInterval(std::chrono::milliseconds d);
// How long sent data may stay unacknowledged before a TCP connection fails
// (TCP_USER_TIMEOUT, 30 s); tests shorten it.
void SetUserTimeout(std::chrono::milliseconds d);

}  // namespace corvane::quillon::internal::sender
