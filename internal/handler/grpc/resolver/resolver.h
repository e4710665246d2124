// The API services "service.HostsManagerService", "service.DNSService": every method runs its use case.
#pragma once

#include <memory>
#include <vector>

#include "internal/handler/grpc/general/general.h"

namespace corvane::handler::grpc::resolver {

using general::ServiceOption;

// The implementation object of "service.HostsManagerService", with the options applied.
std::shared_ptr<::grpc::Service> NewHostsManagerServer(const std::vector<ServiceOption>& options = {});
// The implementation object of "service.DNSService", with the options applied.
std::shared_ptr<::grpc::Service> NewDNSServiceServer(const std::vector<ServiceOption>& options = {});
// Makes the object(s) of "service.HostsManagerService", "service.DNSService" and registers them.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});

}  // namespace corvane::handler::grpc::resolver
