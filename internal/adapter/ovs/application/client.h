// The engine's one client of ovs-vswitchd's control socket: JSON-RPC over the
// unix socket "ovs-vswitchd.<pid>.ctl" (or "ovs-vswitchd.ctl" without a pid)
// in the run directory, one short-lived connection per call and one call at
// a time across the process. The facade (internal/adapter/ovs) owns the one
// instance and offers its ten commands to the rest of the engine: static
// forwarding-table entries and routes for networks and NAT, and the
// forwarding-table, conntrack and trace reads of the diagnostics.
//
// Failures are thrown as errors::Error. Argument checks come first and make
// no connection; the daemon's "Not found" answers match
// adapter::ovs::errors::ErrNotFound().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::ovs::application {

// The daemon's process id, written by its owner while calls read it.
using PIDRef = std::shared_ptr<std::atomic<int64_t>>;
// The run directory. Its owner fills it before the client is used; it is
// read at every call.
using DirRef = std::shared_ptr<const std::string>;

inline constexpr auto kCallTimeout = std::chrono::seconds(10);
inline constexpr uint64_t kRequestID = 1;
// The most a call buffers of the daemon's reply: a larger (or unterminated)
// value ends the call, so one odd reply cannot take the engine's memory.
// The largest honest reply, a full forwarding table, is a few MiB.
inline constexpr size_t kMaxReplyBytes = size_t(64) << 20;

struct JSONRPCRequest {
  std::string Method;
  std::vector<std::string> Params;
  uint64_t ID = kRequestID;
  // The request as written: members in this order, params always an array.
  std::string Marshal() const;
};

struct JSONRPCResponse {
  std::string Result;
  // The raw JSON text of the "error" member; empty when absent.
  std::string Error;
  std::optional<uint64_t> ID;
};

// Decodes one reply value; throws when a member has the wrong JSON type.
JSONRPCResponse DecodeResponse(std::string_view json);
// The call's error for a raw "error" member, or nothing for an empty or null
// one. The errors carry no frames.
std::optional<errors::Error> decodeRPCError(std::string_view raw);

struct FDBReader;

// One forwarding-table entry, or a LookupFDB filter.
struct Mac {
  static constexpr uint32_t kAnyPort = 0xffffffff;
  static constexpr uint16_t kAnyVlan = 0xffff;
  static constexpr uint32_t kLocalPort = 65534;
  static constexpr uint64_t kStaticAge = UINT64_MAX;

  std::string Bridge;
  uint32_t OfPort = 0;
  uint16_t Vlan = 0;
  std::optional<net::HardwareAddr> Mac;

  uint64_t Age() const { return age_; }
  bool Static() const { return static_; }

 private:
  friend struct FDBReader;
  uint64_t age_ = 0;
  bool static_ = false;
};

struct Route {
  std::string Source;  // "Cached", "User" or empty
  std::optional<net::IPNet> Dst;
  std::optional<net::IP> Gateway;
  std::string Dev;
  std::optional<net::IP> Src;
  uint32_t Mark = 0;
  bool Local = false;
};

struct FDBEntry {
  std::string Bridge;
  std::string Port;
  uint16_t Vlan = 0;
  std::optional<net::HardwareAddr> Mac;
};

struct FDBEntryKey {
  std::string Bridge;
  uint16_t Vlan = 0;
  std::optional<net::HardwareAddr> Mac;
};

// The readers of the daemon's text replies.
std::pair<std::vector<Mac>, std::optional<errors::Error>> parseLookupFDB(const std::string& bridge,
                                                                        std::string_view text);
Route& parseLookupRoute(std::string_view text, Route& route);
std::pair<std::vector<Route>, std::optional<errors::Error>> parseShowRoutes(std::string_view text, uint32_t mark);

class Client {
 public:
  // `pid` may be null: the socket is then "ovs-vswitchd.ctl".
  static std::unique_ptr<Client> NewClient(DirRef dir, PIDRef pid);

  // The socket path of the next call.
  std::string socket() const;

  // The one exchange. Not locked: the ten commands take mu_ around it.
  JSONRPCResponse Call(const context::Context& ctx, const std::string& method, std::vector<std::string> params);

  std::vector<Mac> LookupFDB(const context::Context& ctx, const Mac* filter);
  void FlushFDB(const context::Context& ctx, const std::string& bridge);
  void CreateFDBEntry(const context::Context& ctx, const FDBEntry* entry);
  void DeleteFDBEntry(const context::Context& ctx, const FDBEntryKey* key);
  void AddRoute(const context::Context& ctx, const Route* route);
  void DelRoute(const context::Context& ctx, const Route* route);
  Route& LookupRoute(const context::Context& ctx, Route* route);
  // The routes read before a line reader failure are returned with it; a
  // failure of the call itself is thrown.
  std::pair<std::vector<Route>, std::optional<errors::Error>> ShowRoutes(const context::Context& ctx, uint32_t mark);
  std::string DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone);
  std::string TraceOpenFlow(const context::Context& ctx, std::string bridge, std::string flow, bool generate);

 private:
  Client(DirRef dir, PIDRef pid) : dir_(std::move(dir)), pid_(std::move(pid)) {}
  std::string locked(const context::Context& ctx, const std::string& method, std::vector<std::string> params);

  DirRef dir_;
  PIDRef pid_;
  std::mutex mu_;  // admits one control-socket exchange at a time
};

}  // namespace corvane::adapter::ovs::application
