// The API services "service.Router", "service.Bgp", "service.Static": every method runs its use case.
#pragma once

#include <memory>
#include <vector>

#include "internal/handler/grpc/general/general.h"

namespace corvane::handler::grpc::router {

using general::ServiceOption;

// The implementation object of "service.Router", with the options applied.
std::shared_ptr<::grpc::Service> NewRouterServer(const std::vector<ServiceOption>& options = {});
// The implementation object of "service.Bgp", with the options applied.
std::shared_ptr<::grpc::Service> NewBgpServer(const std::vector<ServiceOption>& options = {});
// The implementation object of "service.Static", with the options applied.
std::shared_ptr<::grpc::Service> NewStaticServer(const std::vector<ServiceOption>& options = {});
// Makes the object(s) of "service.Router" and registers them.
void RegisterRouter(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});
// Makes the object(s) of "service.Bgp" and registers them.
void RegisterBgp(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});
// Makes the object(s) of "service.Static" and registers them.
void RegisterStatic(general::Registrar& registrar, const std::vector<ServiceOption>& options = {});

}  // namespace corvane::handler::grpc::router
