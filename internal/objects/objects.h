// The shared vocabulary of the object packages: the generic constructor
// shapes, shared values and errors, and a few constants.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/utils/integer.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects {

// A function that adjusts a T under construction.
template <typename T>
using Option = std::function<void(T&)>;
// A constructor: a new T with the options applied in order (use-case
// constructors have this form for T = UseCase).
template <typename T>
using Product = std::function<std::shared_ptr<T>(const context::Context&, const std::vector<Option<T>>&)>;
// A constructor of the concrete T taking options of the interface I.
template <typename T, typename I>
using Factory = std::function<std::shared_ptr<T>(const context::Context&, const std::vector<Option<I>>&)>;
// A lookup by identifier: the object, or a thrown error matching
// ErrObjectNotFound() when there is none.
template <typename T>
using GetterByID = std::function<std::shared_ptr<T>(const context::Context&, const uuid::UUID&)>;

// Anything with a kind name.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string Type() const = 0;
};
// A network or interface whose ports the bridge rate-limits. (C++ forbids a
// method named like its class, so the one operation is RateLimited.)
class RateLimitObject {
 public:
  virtual ~RateLimitObject() = default;
  virtual const Object& RateLimited() const = 0;
};

// The interface of every use case. Run returns the response message (or
// null) and throws an errors::Error when the use case fails.
class UseCase {
 public:
  virtual ~UseCase() = default;
  virtual std::shared_ptr<google::protobuf::Message> Run(const context::Context& ctx) = 0;
  virtual void SetLogger(log::Logger logger) = 0;
  virtual std::string Type() const = 0;
};

// The configuration of the use case "invalid": raw bytes.
class InvalidConfig {
 public:
  void Decode(std::vector<uint8_t> data) { message_ = std::move(data); }
  const std::vector<uint8_t>& Encode() const noexcept { return message_; }

 private:
  std::vector<uint8_t> message_;
};
inline std::shared_ptr<InvalidConfig> NewInvalidConfig() { return std::make_shared<InvalidConfig>(); }

// The IPv4 zero address and 0.0.0.0/0 (all-zero 4-byte mask): what stands
// for "no address".
const net::IP& IPv4Zero();
const net::IPNet& IPv4ZeroNet();
// VLAN identifier 0 (the configuration's default) and the range that the
// datalink network's VLAN generator hands out.
inline constexpr uint16_t kVlanDefault = 0;
inline constexpr uint16_t kVlanMin = 2;
inline constexpr uint16_t kVlanMax = 4095;

// "not found": the object packages' common error.
const errors::Error& ErrObjectNotFound();
// "received invalid usecase": returned by the use case "invalid".
const errors::Error& ErrInvalidUseCase();
// The task bus client's errors.
const errors::Error& ErrNotConnected();             // "not connected to a server"
const errors::Error& ErrClientClosed();             // "client already closed"
const errors::Error& ErrClientShuttingDown();       // "client is shutting down"
const errors::Error& ErrChannelClosed();            // "channel is already closed"
const errors::Error& ErrConnectionClosed();         // "connection is already closed"
const errors::Error& ErrProduceFailed();            // "produce message failed by few attempts"

// The jumbo MTU of a bridge: 9698 with the DPDK datapath, 16384 otherwise.
constexpr uint16_t JumboFrame(bool dpdk) { return dpdk ? 9698 : 16384; }
// The rate limited to at most 1,000,000,000.
constexpr uint64_t GetDefaultQoSSchedulerMaxRatePriority0(uint64_t rate) {
  return rate > 1000000000ull ? 1000000000ull : rate;
}
constexpr uint64_t GetDefaultQoSSchedulerMinRatePriority0(uint64_t rate) {
  return rate > 1000000000ull ? 1000000000ull : rate;
}

}  // namespace corvane::objects
