/*
 * Implements the base that the NAT kinds share: checks on the BVI and switch, the VLAN and flow
 * context taken from them, the create and read-back frames, errors wrapped per operation, and the
 * merging of addresses into prefixes to announce. createFlows and readBack run validation and the
 * kind's callback inside one try; CurrentError turns whatever was thrown into an errors::Error,
 * and failCreate or failGet rethrows it with the operation's prefix. readBack also takes the
 * entry's ID from the flows it dumps, so a read-back object matches what was created.
 */
#include "internal/objects/nat/nat_types.h"

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/common/utils/ip.h"
#include "internal/objects/objects.h"

namespace corvane::objects::nat {

net::IP PairIP::GetTo() const {
  // Exactly one element is returned as is; an empty list or several, such as two downstreams, give
  // 0.0.0.0.
  if (to_.size() == 1) return to_.front();
  return net::IP::V4(0, 0, 0, 0).To16();
}

Entry::Entry() { attrs_.ID = uuid::UUID::New(); }

log::Logger Entry::log() const {
  return log::Default().With({{"nat_type", Type()}, {"nat_id", attrs_.ID.String()}});
}

void Entry::validate() const {
  if (!attrs_.Bvi) throw errors::Errorf("invalid BVI");
  auto address = attrs_.Bvi->GetAddress();
  if (!address || address->ip.empty() || address->ip.IsUnspecified()) throw errors::Errorf("invalid IP address");
  if (!attrs_.ofSwitch) throw errors::Errorf("invalid OfSwitch");
  // Only a missing type fails here; a type without a datalink pipeline passes and fails later in
  // datalink().
  if (!attrs_.ofSwitch->PipelineType()) throw errors::Errorf("failed to resolve pipeline");
}

uint16_t Entry::vlan() const {
  auto v = attrs_.Bvi ? attrs_.Bvi->Vlan() : nullptr;
  if (!v) throw errors::Errorf("invalid vlan id");
  auto vids = v->VIDs();
  if (vids.size() != 1) throw errors::Errorf("invalid vlan id");
  return vids.front().Uint16();
}

const pipelines::datalink::Pipeline& Entry::datalink() const {
  const auto* p = attrs_.ofSwitch ? attrs_.ofSwitch->Datalink() : nullptr;
  if (p == nullptr) {
    auto type = attrs_.ofSwitch ? attrs_.ofSwitch->PipelineType() : std::nullopt;
    // With no switch or no type the message ends in an empty name.
    throw errors::Errorf("invalid pipeline type: {}", type.value_or(""));
  }
  return *p;
}

FlowContext Entry::flowContext() const {
  FlowContext fc;
  fc.pipeline = &datalink();
  auto address = attrs_.Bvi ? attrs_.Bvi->GetAddress() : std::nullopt;
  if (!address || address->ip.empty() || address->ip.IsUnspecified()) throw errors::Errorf("invalid IP address");
  fc.address = *address;
  fc.prefix = net::IPNet{net::Mask(address->ip, address->mask), address->mask};
  // The VLAN comes last, so an address error is reported before a VLAN error.
  fc.v = vlan();
  return fc;
}

void Entry::createFlows(const context::Context& ctx, const std::function<FlowList()>& build) {
  log().Info("Creating NAT");
  FlowList fl;
  try {
    validate();
    fl = build();
  } catch (...) {
    // failCreate never returns, so AddFlows runs only after validation and build both succeeded;
    // AddFlows is outside the try, so its own failures are not given the "create NAT" prefix.
    failCreate(CurrentError());
  }
  attrs_.ofSwitch->AddFlows(ctx, fl);
}

FlowList Entry::readBack(const context::Context& ctx, FlowContext& fc,
                         const std::function<FlowList(const pipelines::datalink::Pipeline&, const context::Context&,
                                                      nat::OfSwitch&, uint16_t)>& dump) {
  log().Debug("Getting NAT");
  FlowList flows;
  try {
    validate();
    fc = flowContext();
    flows = dump(*fc.pipeline, ctx, *attrs_.ofSwitch, fc.v);
  } catch (...) {
    failGet(CurrentError());
  }
  for (const auto& f : flows) {
    // Flows with a nil ID are skipped, and the last non-nil one wins; with no such flow the
    // current ID stays.
    if (!f->ID().IsNil()) attrs_.ID = f->ID();
  }
  return flows;
}

void failCreate(const errors::Error& cause) { throw errors::Errorf("create NAT: {}", cause); }
void failUpdate(const errors::Error& cause) { throw errors::Errorf("update NAT: {}", cause); }
void failDelete(const errors::Error& cause) { throw errors::Errorf("delete NAT: {}", cause); }
void failGet(const errors::Error& cause) {
  if (errors::Is(cause, adapter::ovs::errors::ErrFlowNotFound())) {
    // The flow-not-found cause is replaced by the objects' not-found, so callers test with
    // errors::Is against ErrObjectNotFound.
    throw errors::Errorf("get NAT: {}", objects::ErrObjectNotFound());
  }
  throw errors::Errorf("get NAT: {}", cause);
}

errors::Error CurrentError() {
  try {
    // Rethrows the exception being handled, so this must only be called inside a catch block.
    throw;
  } catch (const errors::Error& e) {
    return e;
  } catch (const std::exception& e) {
    return errors::Error(e.what());
  }
}

std::vector<net::IPNet> AnnouncePrefixes(const std::vector<net::IP>& addresses) {
  std::vector<net::IPNet> hosts;
  for (const auto& a : addresses) hosts.push_back({a.To4(), net::IPMask::CIDRMask(32, 32)});
  // An empty list returns before Aggregate is called; otherwise e.g. .4, .5, .6, .7 as /32s merge
  // into .4/30.
  if (hosts.empty()) return {};
  return common::utils::Aggregate(hosts);
}

}  // namespace corvane::objects::nat
