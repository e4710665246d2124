// The facade's database operations: bridges, bond members, interfaces,
// flow-log collectors, mirrors, the root row, queues, VRFs and QoS policies.
// Each package-level operation runs in the frame of client.h and calls the
// `Client` method of the same name, which checks what must (not) exist and
// then hands one change to the access layer: one transaction, committed and
// waited for. Lookups overwrite the caller's record with the stored row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/client.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::ovs {

using Ctx = context::Context;

// A bridge record ready to be filled and created; touches no database.
Bridge NewBridge(const std::string& name, const std::string* fail_mode, bool dpdk, const uuid::UUID& id);

void AddBondIface(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces);
void DelBondIface(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces);
void GetBridge(const Ctx& ctx, Bridge& bridge);
std::vector<Bridge> FindBridge(const Ctx& ctx, const Bridge& pattern);
std::vector<Bridge> ListBridges(const Ctx& ctx);
void SetBridge(const Ctx& ctx, const Bridge& bridge);
std::vector<Interface> ListInterfaces(const Ctx& ctx, Bridge& bridge);
void GetInterface(const Ctx& ctx, Interface& iface);
std::vector<Interface> FindInterface(const Ctx& ctx, const Interface& pattern);
void SetInterface(const Ctx& ctx, const Interface& iface);
void SetInterfacesMTU(const Ctx& ctx, const std::vector<Interface>& interfaces);
void DelAddress(const Ctx& ctx, const Interface& iface);

void CreateLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, const LogTimestampExport& lte);
void GetLogTimestampExport(const Ctx& ctx, LogTimestampExport& lte);
std::vector<LogTimestampExport> ListLogTimestampExport(const Ctx& ctx);
void SetLogTimestampExport(const Ctx& ctx, const LogTimestampExport& lte);
void DeleteLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);
void AttachLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);
void DetachLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte);

void CreateMirror(const Ctx& ctx, bool may_exist, Bridge& bridge, const Mirror& mirror);
void GetMirror(const Ctx& ctx, Mirror& mirror);
std::vector<Mirror> FindMirror(const Ctx& ctx, const Mirror& pattern);
std::vector<Mirror> ListMirror(const Ctx& ctx);
void SetMirror(const Ctx& ctx, const Mirror& mirror);
void DeleteMirror(const Ctx& ctx, Bridge& bridge, Mirror& mirror);
std::vector<Bridge> ListBridgeByMirror(const Ctx& ctx, Mirror& mirror);

std::optional<OpenvSwitch> GetOpenVSwitch(const Ctx& ctx);
// True exactly when the root row's other_config has "dpdk-init" = "true";
// false without a root row.
bool IsDPDK(const Ctx& ctx);
void CreateQueue(const Ctx& ctx, bool may_exist, const Queue& queue);
void DeleteQueue(const Ctx& ctx, Queue& queue);
void GetQueue(const Ctx& ctx, Queue& queue);
void CreateVrf(const Ctx& ctx, bool may_exist, const Vrf& vrf);
void DeleteVrf(const Ctx& ctx, Vrf& vrf);
void GetVrf(const Ctx& ctx, Vrf& vrf);
std::vector<Vrf> ListVrf(const Ctx& ctx);
std::vector<Bridge> VrfToBridge(const Ctx& ctx, Vrf& vrf);

// QoS policies, egress (QoS, with its queue rows) and ingress (QoSIngress,
// which has none: the queue records are not used). SetQoS serves the
// egress kind only; the ingress kind gets ErrUnexpectedType.
template <typename R>
void CreateQoS(const Ctx& ctx, bool may_exist, R& qos, const std::vector<Queue>& queues);
template <typename R>
void GetQoS(const Ctx& ctx, R& qos);
template <typename R>
void SetQoS(const Ctx& ctx, const R& qos, const std::vector<Queue>& queues);
template <typename R>
void DeleteQoS(const Ctx& ctx, R& qos, const std::vector<Queue>& queues);
template <typename R>
std::vector<R> FindQoS(const Ctx& ctx, const R& pattern);
template <typename R>
std::vector<R> ListQoS(const Ctx& ctx);
template <typename R>
std::vector<Bridge> ListBridgeByQoS(const Ctx& ctx, R& qos);
template <typename R>
std::vector<Port> ListPortByQoS(const Ctx& ctx, R& qos);

}  // namespace corvane::adapter::ovs
