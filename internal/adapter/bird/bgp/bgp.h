// Readers of BIRD's BGP state: ShowProtocol (one protocol instance with its
// timers and per-channel counters) and ShowRoute (the BGP routes of one
// table), parsed from the text BIRD prints on its control socket.
//
// Callers are the router objects: ShowProtocol once per configured peer,
// ShowRoute to list a VRF table's routes. Both send one command through
// bird::Client::Show and never fail on text they do not understand: such
// lines are skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/bird/client.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::bird {
template <typename Route, typename Kind>
struct RouteListing;
}  // namespace corvane::adapter::bird

namespace corvane::adapter::bird::bgp {

enum class State : uint8_t {};
enum class ChannelState : uint8_t {};
enum class ChannelType : uint8_t {};
enum class Origin : uint8_t {};

std::string String(State s);         // "Idle" .. "Close", else "Unknown"
std::string String(ChannelState s);  // "DOWN" .. "FLUSHING", else "UNKNOWN"
std::string String(ChannelType t);   // "ipv4", "ipv6", else "Unknown"
std::string String(Origin o);        // "IGP", "EGP", "Incomplete", else "Unknown"
State StateFromString(std::string_view s);
ChannelState ChannelStateFromString(std::string_view s);
ChannelType ChannelTypeFromString(std::string_view s);
Origin OriginFromString(std::string_view s);  // 3 ("Unknown") for anything else

// 0: every route of the table; 1: imported by the peer; 2: exported to it.
using RouteDirection = uint8_t;

using Community = std::string;
using ExtCommunity = std::string;
using LargeCommunity = std::string;

struct Timer {
  std::chrono::nanoseconds Current{0};
  std::chrono::nanoseconds Timeout{0};
  friend bool operator==(const Timer&, const Timer&) = default;
};

struct ImportUpdateRouteStat {
  uint32_t Received = 0, Rejected = 0, Filtered = 0, Ignored = 0, RxLimit = 0, InLimit = 0, Accepted = 0;
  friend bool operator==(const ImportUpdateRouteStat&, const ImportUpdateRouteStat&) = default;
};
struct ImportWithdrawRouteStat {
  uint32_t Received = 0, Rejected = 0, Ignored = 0, InLimit = 0;
  friend bool operator==(const ImportWithdrawRouteStat&, const ImportWithdrawRouteStat&) = default;
};
struct ExportUpdateRouteStat {
  uint32_t Received = 0, Rejected = 0, Filtered = 0, RxLimit = 0, InLimit = 0;
  friend bool operator==(const ExportUpdateRouteStat&, const ExportUpdateRouteStat&) = default;
};
struct ExportWithdrawRouteStat {
  uint32_t Received = 0, InLimit = 0;
  friend bool operator==(const ExportWithdrawRouteStat&, const ExportWithdrawRouteStat&) = default;
};
struct ImportRouteStat {
  ImportUpdateRouteStat Update;
  ImportWithdrawRouteStat Withdraw;
};
struct ExportRouteStat {
  ExportUpdateRouteStat Update;
  ExportWithdrawRouteStat Withdraw;
};

struct Route {
  uint32_t Imported = 0, Filtered = 0, Exported = 0, Preferred = 0;
  ImportRouteStat ImportStat;
  ExportRouteStat ExportStat;
};

struct Channel {
  ChannelType Type{};
  ChannelState State{};
  std::string Table;
  uint32_t ImportLimit = 0;
  bgp::Route Route;
};

struct Protocol {
  uint32_t VrfID = 0;
  bgp::State State{};
  net::IP NeighborAddress;
  uint32_t NeighborAS = 0;
  uint32_t LocalAS = 0;
  Timer ConnectDelay;
  std::string LastError;
  net::IP NeighborID;
  Timer HoldTimer, KeepaliveTimer, SendHoldTimer;
  std::vector<std::shared_ptr<bgp::Channel>> Channel;
};

struct BGPRoute {
  uint16_t Distance = 0;
  std::chrono::system_clock::time_point Date;
  net::IPNet Prefix;
  bool Best = false;
  bool Hidden = false;
  net::IP From;
  bgp::Origin Origin{};
  std::vector<uint32_t> AsPath;
  net::IP NextHop;
  std::string Interface;
  uint32_t LocalPref = 0, Med = 0;
  std::vector<bgp::Community> Community;
  std::vector<bgp::LargeCommunity> LargeCommunity;
  std::vector<bgp::ExtCommunity> ExtCommunity;

 private:
  template <typename Route, typename Kind>
  friend struct ::corvane::adapter::bird::RouteListing;
  bool completed = false;
};

// Throws the failure's text (BIRD's "Network not found", a refused name, a
// failed exchange).
std::shared_ptr<Protocol> ShowProtocol(const context::Context& ctx, const Client& client, std::string_view name);
std::vector<std::shared_ptr<BGPRoute>> ShowRoute(const context::Context& ctx, const Client& client,
                                                 std::string_view table, const std::optional<net::IPNet>& prefix,
                                                 RouteDirection direction, std::string_view peer, bool filtered);

// The parsers behind the two readers, over a reply's Raw text.
std::shared_ptr<Protocol> ParseProtocol(std::string_view raw);
std::vector<std::shared_ptr<BGPRoute>> ParseRoutes(std::string_view raw, bool has_prefix, bool filtered,
                                                   std::chrono::system_clock::time_point now);
// The command ShowRoute sends.
std::string RouteCommand(std::string_view table, const std::optional<net::IPNet>& prefix, RouteDirection direction,
                         std::string_view peer, bool filtered);

// "current/timeout" pieces in seconds; both zero unless exactly two pieces.
Timer parseTimer(const std::vector<std::string>& pieces);
// Drops parentheses and blanks, turns commas into colons: "(65000,100" -> "65000:100".
std::string PrepareCommunity(std::string_view text);

}  // namespace corvane::adapter::bird::bgp
