// The client of the nat service file (Nat).
#pragma once

#include "nat/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(Nat)
