#include "internal/objects/mode.h"

namespace corvane::objects {

std::string Mode::String() const {
  switch (v_) {
    case 0:
      return "disabled";
    case 1:
      return "agent";
    case 2:
      return "controller";
    case 3:
      return "agent-controller";
    case 255:
      return "enabled";
    default:
      return "";
  }
}

// The switch has no default, so a value outside the three enumerators falls through to nullopt.
std::optional<std::string> VlanModeName(VlanMode m) {
  switch (m) {
    case VlanMode::kAccess:
      return "access";
    case VlanMode::kTrunk:
      return "trunk";
    case VlanMode::kNativeUntagged:
      return "native-untagged";
  }
  return std::nullopt;
}

std::optional<VlanMode> VlanModeByName(std::string_view name) {
  if (name == "access") return VlanMode::kAccess;
  if (name == "trunk") return VlanMode::kTrunk;
  if (name == "native-untagged") return VlanMode::kNativeUntagged;
  return std::nullopt;
}

}  // namespace corvane::objects
