// Reader of BIRD's BFD sessions ("show bfd sessions [<protocol>]"), so that
// each BGP peer of a router can show the state of its BFD session.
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

namespace corvane::adapter::bird::bfd {

enum class State : uint8_t {};
std::string String(State s);  // "AdminDown", "Down", "Init", "Up", else "Unknown"
// Underscores dropped, letter case ignored: "admin_down" and "AdminDown" are 1.
State StateFromString(std::string_view s);

struct Session {
  net::IP NeighborAddress;
  std::string Interface;
  bfd::State State{};
  std::string Since;  // as printed
  std::chrono::nanoseconds Interval{0};
  std::chrono::nanoseconds Timeout{0};
};

// An empty name lists the sessions of every BFD protocol.
std::vector<std::shared_ptr<Session>> ShowSessions(const context::Context& ctx, const Client& client,
                                                   std::string_view name);
std::vector<std::shared_ptr<Session>> ParseSessions(const std::vector<std::string>& lines);
// "1.5s", "300ms", "1m30s" or a bare number of seconds ("0.3").
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace corvane::adapter::bird::bfd
