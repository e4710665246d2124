// quillon: the flow-log timestamp exporter. Reads no arguments, environment
// or configuration file: the switch database says what to do.
#include <csignal>

#include "pkg/context/context.h"
#include "pkg/quillon/quillon.h"
#include "pkg/signals/signals.h"

int main() {
  using namespace corvane;
  // Before any thread exists, so that only the dispatcher takes them.
  signals::Block({SIGINT, SIGTERM});
  // A collector that closes its stream must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  // The first signal starts the stop; later ones change nothing.
  signals::Notify(SIGINT, cancel);
  signals::Notify(SIGTERM, cancel);
  return quillon::Execute(ctx);
}
