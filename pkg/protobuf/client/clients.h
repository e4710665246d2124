// The API's clients, one a service, made over one connection to the engine.
//
// Each operation is called through Call (call.h), which gives the response or
// throws the call's status. This header brings in every service's generated
// code; code that talks to one service includes that service's own header
// (engine_client.h, ...) and compiles much faster.
#pragma once

#include "pkg/protobuf/client/dhcp_client.h"
#include "pkg/protobuf/client/dumper_client.h"
#include "pkg/protobuf/client/engine_client.h"
#include "pkg/protobuf/client/firewall_client.h"
#include "pkg/protobuf/client/health_client.h"
#include "pkg/protobuf/client/interfaces_client.h"
#include "pkg/protobuf/client/mirror_client.h"
#include "pkg/protobuf/client/nat_client.h"
#include "pkg/protobuf/client/networks_client.h"
#include "pkg/protobuf/client/qos_client.h"
#include "pkg/protobuf/client/resolver_client.h"
#include "pkg/protobuf/client/router_client.h"
#include "pkg/protobuf/client/sriov_client.h"
#include "pkg/protobuf/client/tools_client.h"
