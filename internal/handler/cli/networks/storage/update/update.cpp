/*
 * Builds `network storage update` from two shared builders in blocks, an MTU leaf and a VLANs
 * leaf, each given its storage texts. The MTU success line fills {0} with the new MTU and {1} with
 * the network; the VLAN line names only {1}.
 */
#include "internal/handler/cli/networks/storage/update/update.h"

#include "internal/handler/cli/networks/blocks/update.h"
#include "internal/handler/cli/utils/leaf.h"

namespace corvane::handler::cli::networks::storage::update {

command::CommandPtr NewCommand() {
  return utils::Group(
      "update", "Update storage network",
      {
          blocks::UpdateMTU({"Change MTU of a storage network",
                             "  corvctl network storage update mtu --id <uuid> --mtu 9000",
                             "Storage Network ID (required)", "MTU for the storage network (required)",
                             "failed to change MTU for storage network: {}",
                             "Successfully changed MTU to {0} in storage network {1}"}),
          blocks::UpdateVLANs({"Update VLANs to a Storage network",
                               "  corvctl network storage update vlans --id <uuid> --add 10-20 --remove 100,200",
                               "Storage Network ID (required)", "", "failed to set VLANs for Storage network: {}",
                               "Successfully update VLANs in Storage network {1}"}),
      });
}

}  // namespace corvane::handler::cli::networks::storage::update
