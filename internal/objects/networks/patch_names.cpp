#include "internal/objects/networks/patch_names.h"

#include <cctype>
#include <string>

namespace corvane::objects::networks {

namespace {
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
}  // namespace

bool IsUplinkOf(std::string_view port, const uuid::UUID& upper) {
  constexpr std::string_view kPrefix = "uplink-";
  if (!port.starts_with(kPrefix)) return false;
  port.remove_prefix(kPrefix.size());
  // A word character is never "-", so the run of them before the "-" is
  // the whole run: no shorter one can be followed by "-".
  size_t run = 0;
  while (run < port.size() && isWord(port[run])) ++run;
  if (run == 0) return false;
  port.remove_prefix(run);
  const std::string tail = "-" + upper.String().substr(0, 6);
  return port.starts_with(tail);
}

}  // namespace corvane::objects::networks
