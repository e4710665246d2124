/*
 * Maps the BGP enumerations to and from BIRD's text names, and rewrites community text into the
 * colon form. Each enumeration has one Names table that holds the value of its first name and then
 * the names in order. String falls back to the table's unknown name for any value outside that
 * range. Each FromString returns a fixed default when no name matches exactly, letter case
 * included.
 */
#include <array>
#include <string>

#include "internal/adapter/bird/bgp/bgp.h"

namespace corvane::adapter::bird::bgp {

namespace {

// Each enumeration once, as data: value i+first has name names[i].
template <typename E, size_t N>
struct Names {
  uint8_t first;
  std::array<std::string_view, N> names;
  std::string_view unknown;

  std::string String(E e) const {
    auto v = static_cast<uint8_t>(e);
    // v >= first is tested first, so v - first never wraps. For states (first 1, seven names), 7
    // gives "Close", while 0 and 8 give "Unknown".
    if (v >= first && static_cast<size_t>(v - first) < N) return std::string(names[v - first]);
    return std::string(unknown);
  }
  std::optional<E> From(std::string_view s) const {
    for (size_t i = 0; i < N; ++i)
      if (names[i] == s) return static_cast<E>(first + i);
    return std::nullopt;
  }
};

constexpr Names<State, 7> kStates{
    1, {"Idle", "Connect", "Active", "OpenSent", "OpenConfirm", "Established", "Close"}, "Unknown"};
constexpr Names<ChannelState, 4> kChannelStates{1, {"DOWN", "START", "UP", "FLUSHING"}, "UNKNOWN"};
constexpr Names<ChannelType, 2> kChannelTypes{1, {"ipv4", "ipv6"}, "Unknown"};
constexpr Names<Origin, 3> kOrigins{0, {"IGP", "EGP", "Incomplete"}, "Unknown"};

}  // namespace

std::string String(State s) { return kStates.String(s); }
std::string String(ChannelState s) { return kChannelStates.String(s); }
std::string String(ChannelType t) { return kChannelTypes.String(t); }
std::string String(Origin o) { return kOrigins.String(o); }

State StateFromString(std::string_view s) { return kStates.From(s).value_or(State{0}); }
ChannelState ChannelStateFromString(std::string_view s) { return kChannelStates.From(s).value_or(ChannelState{0}); }
ChannelType ChannelTypeFromString(std::string_view s) { return kChannelTypes.From(s).value_or(ChannelType{0}); }
// Origin{3} is one past the three origins, so String turns it into "Unknown", just as State{0}
// does for states.
Origin OriginFromString(std::string_view s) { return kOrigins.From(s).value_or(Origin{3}); }

std::string PrepareCommunity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Brackets and spaces are dropped and commas become colons: "(65000, 100)" gives "65000:100",
    // and "(65000, 1, 2)" gives "65000:1:2".
    if (c == '(' || c == ')' || c == ' ') continue;
    out.push_back(c == ',' ? ':' : c);
  }
  return out;
}

}  // namespace corvane::adapter::bird::bgp
