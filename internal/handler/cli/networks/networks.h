// `network`: the group of every network command (kinds, NAT, FDB, the
// listing), hung under the root of corvctl.
#pragma once

namespace corvane::handler::cli::networks {

void Register();

}  // namespace corvane::handler::cli::networks
