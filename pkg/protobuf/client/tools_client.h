// The client of the tools service file (Tools).
#pragma once

#include "tools/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Tools)
