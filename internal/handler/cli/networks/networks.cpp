/*
 * Builds the `network` group from ten subcommand trees, each made by its package's NewCommand, and
 * hangs it under the root through AddCommand.
 */
#include "internal/handler/cli/networks/networks.h"

#include "internal/handler/cli/networks/blackhole/blackhole.h"
#include "internal/handler/cli/networks/datalink/datalink.h"
#include "internal/handler/cli/networks/external/external.h"
#include "internal/handler/cli/networks/fdb/fdb.h"
#include "internal/handler/cli/networks/l2/l2.h"
#include "internal/handler/cli/networks/l2c/l2c.h"
#include "internal/handler/cli/networks/l3/l3.h"
#include "internal/handler/cli/networks/mgmt/mgmt.h"
#include "internal/handler/cli/networks/show/show.h"
#include "internal/handler/cli/networks/storage/storage.h"
#include "internal/handler/cli/root.h"
#include "internal/handler/cli/utils/leaf.h"

namespace corvane::handler::cli::networks {

void Register() {
  // Until Register runs the root has no `network` command, so it has to run before Execute looks
  // up the command line.
  AddCommand(utils::Group("network", "Manage networks",
                          {blackhole::NewCommand(), datalink::NewCommand(), external::NewCommand(),
                           fdb::NewCommand(), l2::NewCommand(), l2c::NewCommand(), l3::NewCommand(),
                           mgmt::NewCommand(), show::NewCommand(), storage::NewCommand()}));
}

}  // namespace corvane::handler::cli::networks
