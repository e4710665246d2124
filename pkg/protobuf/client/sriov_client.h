// The client of the sriov service file (SRIOV).
#pragma once

#include "sriov/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(SRIOV)
