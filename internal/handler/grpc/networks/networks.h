// The API service "service.Networks": every method runs its use case.
#pragma once

#include <memory>
#include <vector>

#include "internal/handler/grpc/general/general.h"

namespace corvane::handler::grpc::networks {

using general::ServiceOption;

// The implementation object of "service.Networks", with the options applied.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options = {});
// Makes the object(s) of "service.Networks" and registers them.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});

}  // namespace corvane::handler::grpc::networks
