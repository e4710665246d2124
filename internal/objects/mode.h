// Mode: the 8-bit role mask of an entity (1 agent, 2 controller).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::objects {

class Mode {
 public:
  constexpr Mode() = default;
  constexpr Mode(uint8_t v) : v_(v) {}  // NOLINT: a Mode is its byte
  constexpr uint8_t value() const noexcept { return v_; }

  // "disabled", "agent", "controller", "agent-controller", "enabled", or
  // the empty text for any other value.
  std::string String() const;
  constexpr bool Is(Mode other) const noexcept { return v_ == other.v_; }
  // Every bit of `b` is set here: any mode permits 0, and 255 permits all.
  constexpr bool IsPermitted(Mode b) const noexcept { return (v_ & b.v_) == b.v_; }

  friend constexpr bool operator==(Mode, Mode) = default;

 private:
  uint8_t v_ = 0;
};

inline constexpr Mode kModeDisabled{0};
inline constexpr Mode kModeAgent{1};
inline constexpr Mode kModeController{2};
inline constexpr Mode kModeAgentController{3};
inline constexpr Mode kModeEnabled{255};

// The VLAN mode of a switch port: "access" 1, "trunk" 2, "native-untagged" 4.
enum class VlanMode : uint8_t { kAccess = 1, kTrunk = 2, kNativeUntagged = 4 };
// The name of a mode, or nullopt for a value without one (3, 5, ...).
std::optional<std::string> VlanModeName(VlanMode m);
// The mode of a name, or nullopt.
std::optional<VlanMode> VlanModeByName(std::string_view name);

}  // namespace corvane::objects

template <>
struct fmt::formatter<corvane::objects::Mode> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(corvane::objects::Mode m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(m.String(), ctx);
  }
};
