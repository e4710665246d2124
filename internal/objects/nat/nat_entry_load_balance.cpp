/*
 * Keeps one load balancer as a list of pairs, each a virtual address with its downstream
 * addresses, and turns that list into OpenFlow groups and flows on the bound switch. groups()
 * makes one select group per pair, whose identifier is the virtual address read as a 32-bit
 * number; flows() makes the flows that point at those groups. Create installs the groups before
 * the flows, Delete removes the flows before the groups, and Update swaps the previous flows for
 * the new ones in one bundle and then modifies the groups. Get rebuilds the pairs from dumped
 * flows, and Proto sorts the pairs in place before it exports them.
 */
#include "internal/objects/nat/nat_entry_load_balance.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/common/utils/ip.h"
#include "nat/loadbalance.pb.h"

namespace corvane::objects::nat {

using common::utils::IPv4ToUint32;

// A stored pair matches when its virtual address equals the argument's, or when any of its
// downstreams equals any of the argument's downstreams. Every match is removed, so one call can
// drop several pairs.
void LoadBalance::DelPair(const PairIP& pair) {
  auto matches = [&](const PairIP& p) {
    if (p.GetFrom().Equal(pair.GetFrom())) return true;
    for (const auto& d : p.GetDownstream()) {
      for (const auto& g : pair.GetDownstream()) {
        if (d.Equal(g)) return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i < pairs_.size();) {
    if (matches(pairs_[i])) {
      // The match is overwritten with the last pair and the back is popped, so i is not advanced
      // and the moved-in pair is tested next. The order of the remaining pairs is not kept.
      pairs_[i] = pairs_.back();
      pairs_.pop_back();
    } else {
      ++i;
    }
  }
}

void LoadBalance::checkGroupIDs() const {
  for (const auto& p : pairs_) {
    const uint32_t g = IPv4ToUint32(p.GetFrom());
    if (g >= kFirstReservedGroup) {
      throw errors::Errorf("invalid virtual address {}: group id {:#x} is reserved by OpenFlow", p.GetFrom().String(),
                           g);
    }
  }
}

// With dump the switch is asked for its groups once, and any pair whose group identifier is
// already present is skipped. Create uses this so that AddGroups is never sent a group that
// exists. Without dump a group is built for every pair.
std::vector<GroupPtr> LoadBalance::groups(const context::Context& ctx, bool dump) const {
  const auto& pipeline = datalink();
  std::set<uint32_t> present;
  if (dump) {
    for (const auto& g : attrs_.ofSwitch->DumpGroups(ctx, 0xfffffffc)) present.insert(g->ID());
  }
  std::vector<GroupPtr> out;
  for (const auto& p : pairs_) {
    const uint32_t id = IPv4ToUint32(p.GetFrom());
    if (dump && present.count(id)) continue;
    std::vector<vswitchd::GroupBucketPtr> buckets;
    for (const auto& d : p.GetDownstream()) {
      buckets.push_back(vswitchd::NewGroupBucket(
          {vswitchd::WithBucketID(IPv4ToUint32(d)), vswitchd::WithActions(pipeline.NewLoadBalanceActions(attrs_.ID, d))}));
    }
    // Type 1 is OpenFlow's select group, which picks one bucket for each packet.
    out.push_back(vswitchd::NewGroup({vswitchd::WithID(id), vswitchd::WithType(1), vswitchd::WithBuckets(buckets)}));
  }
  return out;
}

FlowList LoadBalance::flows() const {
  FlowContext fc = flowContext();
  FlowList out;
  // The general flow, when it is on, is built from the prefix and VLAN in the flow context and
  // comes first. After it come each pair's flows in pair order.
  if (general_flow_) out.push_back(fc.pipeline->NewGeneralLoadBalanceFlow(attrs_.ID, fc.prefix, fc.v));
  for (const auto& p : pairs_) {
    auto fl = fc.pipeline->NewPairsLoadBalanceFlow(attrs_.ID, IPv4ToUint32(p.GetFrom()), p.GetFrom(),
                                                   p.GetDownstream(), fc.v);
    out.insert(out.end(), fl.begin(), fl.end());
  }
  return out;
}

// The lambda runs inside createFlows, so a reserved group identifier or a group failure ends the
// create before any flow is returned for installing.
void LoadBalance::Create(const context::Context& ctx, bool) {
  createFlows(ctx, [&] {
    checkGroupIDs();
    // The groups go in before the flows that point to them.
    auto gs = groups(ctx, true);
    // An empty list is not sent, which happens when there are no pairs or every group is already
    // on the switch.
    if (!gs.empty()) attrs_.ofSwitch->AddGroups(ctx, gs);
    return flows();
  });
}

void LoadBalance::Delete(const context::Context& ctx, bool force) {
  log().Info("Deleting NAT");
  // With force every step goes on past a failure, with nothing as its input.
  auto step = [&](const std::function<void()>& body) {
    try {
      body();
    } catch (...) {
      if (!force) failDelete(CurrentError());
    }
  };
  step([&] { validate(); });
  // Without a switch, or a switch without a pipeline, nothing below can
  // reach a bridge: a forced delete leaves every switch as it was.
  if (!attrs_.ofSwitch || !attrs_.ofSwitch->PipelineType()) return;
  FlowList fl;
  step([&] { fl = flows(); });
  // Flows are deleted before the groups they jump to. Command 4 is the strict delete.
  if (!fl.empty()) step([&] { attrs_.ofSwitch->DelFlows(ctx, 4, fl); });
  std::vector<GroupPtr> gs;
  step([&] {
    checkGroupIDs();
    // Groups are built without a dump, so the delete asks to remove every pair's group whether or
    // not the switch still has it.
    gs = groups(ctx, false);
  });
  if (!gs.empty()) step([&] { attrs_.ofSwitch->DelGroups(ctx, gs); });
}

// Any failure, whether it comes from validation, a reserved identifier, building the flows or a
// switch call, is reported through failUpdate.
void LoadBalance::Update(const context::Context& ctx, const LoadBalance& previous) {
  log().Info("Updating NAT");
  try {
    validate();
    checkGroupIDs();
    FlowList mine = flows();
    FlowList theirs = previous.flows();
    // The previous flows are the deletes and the new flows are the adds of one bundle, with
    // nothing to modify, so the switch moves from one set to the other in one step.
    attrs_.ofSwitch->BundleFlows(ctx, theirs, {}, mine);
    auto gs = groups(ctx, false);
    // ModGroups is sent only this object's groups, so a group whose pair exists only in previous
    // is not touched here.
    if (!gs.empty()) attrs_.ofSwitch->ModGroups(ctx, gs);
  } catch (...) {
    failUpdate(CurrentError());
  }
}

// Read-back goes through the datalink pipeline's load-balance dump. A pair counts only when the
// dumped flows show both its group jump and at least one reply rewrite.
void LoadBalance::Get(const context::Context& ctx) {
  FlowContext fc;
  auto dumped = readBack(ctx, fc, [](const auto& p, const auto& c, nat::OfSwitch& sw, uint16_t v) {
    return p.DumpLoadBalanceFlows([&](const FlowList& filters) { return sw.DumpFlows(c, filters); }, v);
  });
  struct Record {
    bool with_group = false;
    net::IP up;
    std::vector<net::IP> down;
  };
  // The records are keyed by the address string, so one record gathers every flow of one virtual
  // address, and pairs come out in string order.
  std::map<std::string, Record> records;
  auto record = [&](const net::IP& up) -> Record& {
    auto [it, made] = records.try_emplace(up.String());
    if (made) it->second.up = up;
    return it->second;
  };
  for (const auto& f : dumped) {
    if (!f->Match) continue;
    for (const auto& a : f->Actions()) {
      // A flow with a group action and a destination match marks that destination as a virtual
      // address that has a group.
      if (std::dynamic_pointer_cast<vswitchd::ActionGroup>(a) && f->Match->IpDa) {
        record(*f->Match->IpDa).with_group = true;
      }
    }
    // A flow whose source lies in the flow context's address range, with a set-field that rewrites
    // the source, records that source as a downstream of the rewritten address.
    if (f->Match->IpSa && fc.address.Contains(*f->Match->IpSa)) {
      for (const auto& a : f->Actions()) {
        auto sf = std::dynamic_pointer_cast<vswitchd::ActionSetField>(a);
        if (!sf) continue;
        auto m = sf->Match();
        if (m.IpSa) record(*m.IpSa).down.push_back(*f->Match->IpSa);
      }
    }
  }
  // A record that has only a group, or only downstreams, is dropped. Pairs are appended to pairs_,
  // which is not cleared first.
  for (auto& [key, r] : records) {
    if (r.with_group && !r.down.empty()) pairs_.emplace_back(r.up, r.down);
  }
}

namespace {
bool ByBytes(const net::IP& a, const net::IP& b) {
  auto x = a.bytes(), y = b.bytes();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}
}  // namespace

// The pairs are sorted by virtual address, and each pair's downstreams are sorted and written back
// into the pair, so the export is in a stable order and pairs_ keeps that order afterwards.
std::shared_ptr<google::protobuf::Message> LoadBalance::Proto() {
  std::sort(pairs_.begin(), pairs_.end(), [](const PairIP& a, const PairIP& b) { return ByBytes(a.GetFrom(), b.GetFrom()); });
  auto msg = std::make_shared<::loadbalance::LoadBalance>();
  for (auto& p : pairs_) {
    auto down = p.GetDownstream();
    std::sort(down.begin(), down.end(), ByBytes);
    p.SetDownstream(down);
    auto* m = msg->add_pairs();
    m->set_virtual_address(p.GetFrom().String());
    for (const auto& d : down) m->add_downstream_address(d.String());
  }
  return msg;
}

// Only the virtual addresses are announced. Downstream addresses are not part of the announcement.
std::vector<net::IPNet> LoadBalance::PrepareAnnounce() const {
  std::vector<net::IP> vips;
  for (const auto& p : pairs_) vips.push_back(p.GetFrom());
  return AnnouncePrefixes(vips);
}

}  // namespace corvane::objects::nat
