/*
 * Turns floating-IP entries into flows and reads them back. The flow context's pipeline builds an
 * optional general flow and two flows per pair, and create and delete push or remove that list on
 * the OpenFlow switch. Get rebuilds pairs from the dumped outbound flows. The API message and the
 * prefixes to announce come from the same pair list.
 */
#include "internal/objects/nat/nat_entry_floating.h"

#include "internal/adapter/ovs/vswitchd/action.h"
#include "nat/floating.pb.h"

namespace corvane::objects::nat {

void Floating::DelPair(const PairIP& pair) {
  // A removed pair's place is taken by the last one.
  for (size_t i = 0; i < pairs_.size();) {
    if (pairs_[i].GetTo().Equal(pair.GetTo()) || pairs_[i].GetFrom().Equal(pair.GetFrom())) {
      pairs_[i] = pairs_.back();
      pairs_.pop_back();
    } else {
      ++i;
    }
  }
}

FlowList Floating::flows() const {
  FlowContext fc = flowContext();
  FlowList out;
  if (general_flow_) out.push_back(fc.pipeline->NewGeneralFloatingFlow(attrs_.ID, fc.prefix, fc.v));
  for (const auto& p : pairs_) {
    auto two = fc.pipeline->NewPairsFloatingFLow(attrs_.ID, p.GetFrom(), p.GetTo(), fc.v);
    out.insert(out.end(), two.begin(), two.end());
  }
  return out;
}

void Floating::Create(const context::Context& ctx, bool) {
  createFlows(ctx, [this] { return flows(); });
}

void Floating::Delete(const context::Context& ctx, bool force) {
  log().Info("Deleting NAT");
  try {
    validate();
  } catch (...) {
    failDelete(CurrentError());
  }
  FlowList fl;
  try {
    fl = flows();
  } catch (...) {
    // With force, a flow-building failure leaves the list empty, and the method returns without
    // touching the switch.
    if (!force) failDelete(CurrentError());
  }
  if (fl.empty()) return;
  try {
    attrs_.ofSwitch->DelFlows(ctx, 4, fl);
  } catch (...) {
    if (!force) failDelete(CurrentError());
  }
}

void Floating::Get(const context::Context& ctx) {
  FlowContext fc;
  auto dumped = readBack(ctx, fc, [](const auto& p, const auto& c, nat::OfSwitch& sw, uint16_t v) {
    return p.DumpFloatingsFlows([&](const FlowList& filters) { return sw.DumpFlows(c, filters); }, v);
  });
  for (const auto& f : dumped) {
    // Outbound flows: source = an internal address of the network, and a
    // set-field of the external source address.
    if (!f->Match || !f->Match->IpSa || !fc.address.Contains(*f->Match->IpSa)) continue;
    PairIP pair;
    pair.SetTo(*f->Match->IpSa);
    for (const auto& a : f->Actions()) {
      auto sf = std::dynamic_pointer_cast<vswitchd::ActionSetField>(a);
      if (!sf) continue;
      auto m = sf->Match();
      if (!m.IpSa) continue;
      pair.SetFrom(*m.IpSa);
      // Only the first set-field carrying a source address is used per flow. Pairs are appended to
      // any already held, not replacing them.
      AddPair({pair});
      break;
    }
  }
}

std::shared_ptr<google::protobuf::Message> Floating::Proto() const {
  auto msg = std::make_shared<::floating::Floating>();
  for (const auto& p : pairs_) {
    auto* m = msg->add_pairs();
    m->set_external_address(p.GetFrom().String());
    m->set_internal_address(p.GetTo().String());
  }
  return msg;
}

std::vector<net::IPNet> Floating::PrepareAnnounce() const {
  std::vector<net::IP> ext;
  // Only the external addresses are announced.
  for (const auto& p : pairs_) ext.push_back(p.GetFrom());
  return AnnouncePrefixes(ext);
}

}  // namespace corvane::objects::nat
