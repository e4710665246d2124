// The client of the mirror service file (Mirror).
#pragma once

#include "mirror/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Mirror)
