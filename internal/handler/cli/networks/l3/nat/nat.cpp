/*
 * Builds the `nat` group by handing utils::Group its name, its help line and three child commands,
 * each made afresh by its package's NewCommand on every call.
 */
#include "internal/handler/cli/networks/l3/nat/nat.h"

#include "internal/handler/cli/networks/l3/nat/floating/floating.h"
#include "internal/handler/cli/networks/l3/nat/loadbalance/loadbalance.h"
#include "internal/handler/cli/networks/l3/nat/masquerade/masquerade.h"
#include "internal/handler/cli/utils/leaf.h"

namespace corvane::handler::cli::networks::l3::nat {

command::CommandPtr NewCommand() {
  return utils::Group("nat", "Manage NAT L3 virtual networks",
                      {floating::NewCommand(), loadbalance::NewCommand(), masquerade::NewCommand()});
}

}  // namespace corvane::handler::cli::networks::l3::nat
