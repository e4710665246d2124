// The client of the firewall service file (Firewall, FirewallLoggingService).
#pragma once

#include "firewall/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Firewall)
CORVANE_API_CLIENT(FirewallLoggingService)
