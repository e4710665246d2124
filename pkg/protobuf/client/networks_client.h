// The client of the networks service file (Networks).
#pragma once

#include "networks/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Networks)
