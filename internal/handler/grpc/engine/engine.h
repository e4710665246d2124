// The API service "service.Engine": control of the engine process itself.
#pragma once

#include <memory>
#include <vector>

#include "internal/handler/grpc/general/general.h"

namespace corvane::handler::grpc::engine {

using general::ServiceOption;

// The implementation object of "service.Engine", with the options applied.
std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options = {});
// Makes the object of "service.Engine" and registers it.
void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});

}  // namespace corvane::handler::grpc::engine
