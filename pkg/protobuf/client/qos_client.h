// The client of the qos service file (QoS).
#pragma once

#include "qos/service.grpc.pb.h"
#include "pkg/protobuf/client/api_client.h"

CORVANE_API_CLIENT(QoS)
