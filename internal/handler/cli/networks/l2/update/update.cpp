/*
 * Builds the `update` command group for L2 networks from two shared update blocks, MTU and VLANs.
 * Each block gets a row of help text, example, flag help, failure format and success format, and
 * does the parsing, request and printing itself.
 */
#include "internal/handler/cli/networks/l2/update/update.h"

#include "internal/handler/cli/networks/blocks/update.h"
#include "internal/handler/cli/utils/leaf.h"

namespace corvane::handler::cli::networks::l2::update {

command::CommandPtr NewCommand() {
  // The VLANs row leaves its second flag help empty, and its success text fills only the `{1}`
  // slot.
  return utils::Group(
      "update", "Update L2 network",
      {
          blocks::UpdateMTU({"Change MTU of an L2 network", "  corvctl network l2 update mtu --id <uuid> --mtu 9000",
                             "L2 Network ID (required)", "MTU for the L2 network (required)",
                             "failed to change MTU for L2 network: {}",
                             "Successfully changed MTU to {0} in L2 network {1}"}),
          blocks::UpdateVLANs({"Update VLANs to an L2 network",
                               "  corvctl network l2 update vlans --id <uuid> --add 10-20 --remove 100,200",
                               "L2 Network ID (required)", "", "failed to set VLANs for L2 network: {}",
                               "Successfully update VLANs in L2 network {1}"}),
      });
}

}  // namespace corvane::handler::cli::networks::l2::update
