#include "internal/usecase/networks/common/keys.h"

#include <fmt/format.h>

#include "internal/objects/networks/network.h"

namespace corvane::usecase::networks {

namespace nw = objects::networks;

std::string NetworkKey(const context::Context& ctx, const std::string& subject) {
  uuid::UUID key;
  try {
    const auto id = uuid::UUID::Parse(subject);
    key = id;
    if (auto network = nw::ResolveNetworkByID(ctx, id); network && network->Type() != "external") {
      uuid::UUID ext = network->ExternalNetworkID();
      if (ext.IsNil()) {
        if (auto datalink = network->GetDatalink()) ext = datalink->ExternalNetworkID();
      }
      if (!ext.IsNil()) key = ext;
    }
  } catch (const errors::Error&) {
    // Not readable now: the subject is its own key. A run that needs the
    // network fails on its own in Resolve.
    if (key.IsNil()) return fmt::format("{}:{}", kNetworkKey, subject);
  }
  return fmt::format("{}:{}", kNetworkKey, key.String());
}

}  // namespace corvane::usecase::networks
