// The client of the interfaces service file (Interfaces).
#pragma once

#include "interfaces/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Interfaces)
