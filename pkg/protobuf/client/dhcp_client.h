// The client of the dhcp service file (Dhcp).
#pragma once

#include "dhcp/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Dhcp)
