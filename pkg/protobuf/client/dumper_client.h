// The client of the dumper service file (Dumper).
#pragma once

#include "dumper/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Dumper)
