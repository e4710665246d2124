/*
 * Exposes the internal DHCP lease loader through the public lease package, passing the
 * configuration and path straight through.
 */
#include "pkg/dhcp/server/pkg/lease/lease.h"

#include "pkg/dhcp/server/internal/dhcp/lease.h"

namespace corvane::dhcp::server::lease {

std::shared_ptr<configuration::LeaseDatabase> LoadDatabase(const configuration::Configuration& config,
                                                           const std::string& path) {
  return dhcp::LoadLeaseDatabase(config, path);
}

}  // namespace corvane::dhcp::server::lease
