// The API service "service.Tools": every method runs its use case.
#pragma once

#include <memory>
#include <vector>

#include "internal/handler/grpc/general/general.h"

namespace corvane::handler::grpc::tools {

using general::ServiceOption;

// Makes the object(s) of "service.Tools" and registers them.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});

}  // namespace corvane::handler::grpc::tools
