// The client of the engine service file (Engine).
#pragma once

#include "engine/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Engine)
