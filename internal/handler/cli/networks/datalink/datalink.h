// `network datalink`: create, update, delete and show datalink networks, and their printer, which the L2 overlay and L3 printers, the network listing and the router tree use too.
#pragma once

#include <iosfwd>

#include "pkg/command/command.h"

namespace datalinkNetwork {
class DatalinkNet;
}

namespace corvane::handler::cli::networks::datalink {

command::CommandPtr NewCommand();
// Four modes: full; brief (the summary lines); nested (summary and network
// lines, two blanks in, no closing empty line: inside another network's
// block); nested and brief (exactly the four summary lines, indented).
void ShowDatalinkInfo(std::ostream& out, const ::datalinkNetwork::DatalinkNet& net, bool brief, bool nested);

}  // namespace corvane::handler::cli::networks::datalink
