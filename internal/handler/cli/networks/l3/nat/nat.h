// `network l3 nat`: the NAT entries of an L3 network (floating pairs, load
// balancers, the masquerade pool), one package a kind beneath.
#pragma once

#include "pkg/command/command.h"

namespace corvane::handler::cli::networks::l3::nat {

command::CommandPtr NewCommand();

}  // namespace corvane::handler::cli::networks::l3::nat
