// The client of the router service file (Router, Bgp, Static).
#pragma once

#include "router/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Router)
CORVANE_API_CLIENT(Bgp)
CORVANE_API_CLIENT(Static)
