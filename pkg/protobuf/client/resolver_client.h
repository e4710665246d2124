// The client of the resolver service file (HostsManagerService, DNSService).
#pragma once

#include "resolver/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(HostsManagerService)
CORVANE_API_CLIENT(DNSService)
