/*
 * Builds the `update` group for L2C networks from three shared blocks: MTU, VNI and VTEPs. Each
 * block gets its help text, example, flag help, failure format and a success format whose `{0}`
 * and `{1}` slots the block fills.
 */
#include "internal/handler/cli/networks/l2c/update/update.h"

#include "internal/handler/cli/networks/blocks/update.h"
#include "internal/handler/cli/utils/leaf.h"

namespace corvane::handler::cli::networks::l2c::update {

command::CommandPtr NewCommand() {
  // The VTEPs row has an empty second flag help, and its success text fills only `{1}`. Its
  // example shows comma-separated --add and --remove lists.
  return utils::Group(
      "update", "Update L2C network",
      {
          blocks::UpdateMTU({"Change MTU of an L2C network", "  corvctl network l2c update mtu --id <uuid> --mtu 9000",
                             "L2C Network ID (required)", "MTU for the L2C network (required)",
                             "failed to change MTU for L2C network: {}",
                             "Successfully changed MTU to {0} in L2C network {1}"}),
          blocks::UpdateVNI({"Change VNI of an L2C network", "  corvctl network l2c update vni --id <uuid> --vni 5000",
                             "L2C Network ID (required)", "VNI for the L2C network (required)",
                             "failed to change VNI for L2C network: {}",
                             "Successfully changed VNI to {0} in L2C network {1}"}),
          blocks::UpdateVTEPs({"Update VTEPs to an L2C network",
                               "  corvctl network l2c update vteps --id <uuid> --add 10.0.0.1,10.0.0.2 --remove "
                               "20.0.0.1,20.0.0.2",
                               "L2C Network ID (required)", "", "failed to change VTEPs for L2C network: {}",
                               "Successfully change VTEPs in L2C network {1}"}),
      });
}

}  // namespace corvane::handler::cli::networks::l2c::update
