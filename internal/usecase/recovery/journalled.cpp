/*
 * Maps each journalled request message to its journal keys (package, type, operation) and to the
 * use case that replays it, and builds journal points from that table. ReplayAction wraps a use
 * case as a journal action that copies the stored request and runs it marked as recoverable.
 * NewRecoveryPoint finds the row by the message's full name to bind one request to a point;
 * RegisterJournalledRequests registers one point per row, with an empty prototype message, so the
 * journal can read and replay every type.
 */
#include "internal/usecase/recovery/journalled.h"

#include <google/protobuf/descriptor.h>

#include "internal/usecase/usecase.h"

namespace corvane::usecase::recovery {

namespace rc = adapter::recovery;
namespace pb = google::protobuf;

const std::vector<JournalledRequest>& JournalledRequests() {
  // Built once on first use; rows are matched by exact full message name, and each replay entry is
  // a function so the use-case type is looked up only when needed.
  static const std::vector<JournalledRequest> rows = {
      {"logging.CreateCollectorRequest", "firewall", "logging", "create", &types::FirewallLoggingCollectorCreate},
      {"logging.AttachCollectorRequest", "firewall", "logging", "attach", &types::FirewallLoggingCollectorAttach},
      {"external.CreateRequest", "networks", "external", "create", &types::CreateNetworkExternal},
      {"mgmt.CreateRequest", "networks", "mgmt", "create", &types::CreateNetworkMgmt},
      {"storage.CreateRequest", "networks", "storage", "create", &types::CreateNetworkStorage},
      {"datalinkNetwork.CreateRequest", "networks", "datalink", "create", &types::CreateNetworkDatalink},
      {"l2.CreateRequest", "networks", "l2", "create", &types::CreateNetworkL2},
      {"l2c.CreateRequest", "networks", "l2c", "create", &types::CreateNetworkL2c},
      {"l3.CreateRequest", "networks", "l3", "create", &types::CreateNetworkL3},
      {"blackhole.CreateRequest", "networks", "blackhole", "create", &types::CreateNetworkBlackhole},
      {"libvirt.CreateRequest", "interfaces", "libvirt", "create", &types::CreateInterfaceLibvirt},
      {"libvirt.AttachRequest", "interfaces", "libvirt", "attach", &types::AttachInterfaceLibvirt},
      {"iface_storage.CreateRequest", "interfaces", "internal", "create", &types::CreateInterfaceStorage},
      {"sriov.EnableRequest", "interfaces", "device", "sriov", &types::EnableSriov},
      {"span.CreateRequest", "mirror", "span", "create", &types::CreateMirrorSpan},
      {"rspan.CreateRequest", "mirror", "rspan", "create", &types::CreateMirrorRspan},
      {"erspan.CreateRequest", "mirror", "erspan", "create", &types::CreateMirrorErspan},
      {"floating.CreateRequest", "nat", "floating", "create", &types::CreateFloatings},
      {"loadbalance.CreateRequest", "nat", "load-balance", "create", &types::CreateLoadBalance},
      {"masquerade.CreateRequest", "nat", "masquerade", "create", &types::CreateMasquerade},
      {"qos_egress.CreateRequest", "qos", "egress", "create", &types::CreateQosEgress},
      {"qos_ingress.CreateRequest", "qos", "ingress", "create", &types::CreateQosIngress},
      {"router.CreateRequest", "router", "virtual-router", "create", &types::RouterCreate},
      {"bgp.CreateRequest", "router", "bgp", "create", &types::BgpCreate},
      {"static.CreateRequest", "router", "static", "create", &types::StaticCreate},
  };
  return rows;
}

std::shared_ptr<const rc::NamedAction> ReplayAction(const std::string& operation, const objects::Type& useCase) {
  // The pointer is captured, not the reference, so the action keeps pointing at the same type
  // object after this call returns.
  const objects::Type* uc = &useCase;
  return rc::NewAction(operation, [uc](const context::Context& ctx, const pb::Message& request) {
    // The action gets the request only by reference, so a fresh message of the same concrete type
    // is filled with a copy and handed to the use case as a shared value.
    std::shared_ptr<pb::Message> value(request.New());
    value->CopyFrom(request);
    // Any failure of the use case propagates out of the action unchanged.
    Run(ctx, *uc, {WithValue(value), WithRecoverable()});
  });
}

namespace {
// Linear scan of the table by full name; the first matching row wins and no match gives null.
const JournalledRequest* RowOf(const pb::Descriptor* d) {
  for (const auto& row : JournalledRequests()) {
    if (row.message == d->full_name()) return &row;
  }
  return nullptr;
}
}  // namespace

rc::Point NewRecoveryPoint(std::shared_ptr<pb::Message> request) {
  const auto* row = RowOf(request->GetDescriptor());
  // A message type with no row cannot be journalled, so the call throws with that name rather than
  // building a point.
  if (row == nullptr) throw errors::Errorf("{} is not a journalled request", request->GetDescriptor()->full_name());
  return rc::Point(rc::ObjectType(row->package, row->type), std::move(request),
                   ReplayAction(row->operation, row->replay()));
}

void RegisterJournalledRequests() {
  for (const auto& row : JournalledRequests()) {
    const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(row.message);
    // A row whose message is missing from the generated pool stops start-up through Fatal instead
    // of being skipped.
    if (d == nullptr) objects::Fatal(errors::Errorf("journalled request {} is not compiled in", row.message));
    // An empty message from the prototype only tells the point its message type; no request data
    // is stored by this registration.
    std::shared_ptr<pb::Message> empty(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
    rc::Point(rc::ObjectType(row.package, row.type), empty, ReplayAction(row.operation, row.replay())).Register();
  }
}

}  // namespace corvane::usecase::recovery
