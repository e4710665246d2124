// corvctl: the command-line client of the engine.
#include "internal/handler/cli/docs/docs.h"
#include "internal/handler/cli/engine/engine.h"
#include "internal/handler/cli/networks/networks.h"
#include "internal/handler/cli/root.h"
#include "internal/handler/cli/tools/tools.h"

int main(int argc, char** argv) {
  using namespace corvane::handler::cli;
  // Each command tree hangs itself under the root; the order does not show.
  engine::Register();
  tools::Register();
  docs::Register();
  networks::Register();
  Execute(argc, argv);
  return 0;
}
