/*
 * Builds one masquerade entry from its address range and turns it into the datalink pipeline's
 * masquerade flows, using the BVI's network as the inside prefix and the stored datalink VLAN. Get
 * reads the range back from the dumped flows' destination prefixes, and Proto and PrepareAnnounce
 * export the range as it is stored.
 */
#include "internal/objects/nat/nat_entry_masquerade.h"

#include <algorithm>

#include "internal/common/utils/ip.h"
#include "nat/masquerade.pb.h"

namespace corvane::objects::nat {

FlowList Masquerade::flows() const {
  const auto& pipeline = datalink();
  const uint16_t v = vlan();
  auto address = attrs_.Bvi->GetAddress();
  net::IPNet prefix{net::Mask(address->ip, address->mask), address->mask};
  return pipeline.NewMasqueradeFlow(attrs_.ID, prefix, v, datalink_vlan_.Uint32(), pair_.GetFrom(), pair_.GetTo());
}

void Masquerade::Create(const context::Context& ctx, bool) {
  createFlows(ctx, [this] { return flows(); });
}

void Masquerade::Delete(const context::Context& ctx, bool) {
  log().Info("Deleting NAT");
  FlowList fl;
  try {
    validate();
    fl = flows();
  } catch (...) {
    // Both a failed validation and a failed flow build go to failDelete, whatever force is.
    failDelete(CurrentError());
  }
  // Strict on table, priority and match only: the flows of any zone go.
  if (!fl.empty()) attrs_.ofSwitch->DelFlows(ctx, 4, fl);
}

void Masquerade::Get(const context::Context& ctx) {
  FlowContext fc;
  auto dumped = readBack(ctx, fc, [](const auto& p, const auto& c, nat::OfSwitch& sw, uint16_t v) {
    return p.DumpMasqueradeFlows([&](const FlowList& filters) { return sw.DumpFlows(c, filters); }, v);
  });
  std::vector<net::IPNet> prefixes;
  for (const auto& f : dumped) {
    if (!f->Match || !f->Match->IpDa) continue;
    // A dumped destination without a mask counts as a single host (/32). A mask that has no IPv4
    // form keeps that default.
    net::IPMask mask = net::IPMask::CIDRMask(32, 32);
    if (f->Match->IpDaMask) {
      auto m4 = f->Match->IpDaMask->To4();
      if (!m4.empty()) mask = net::IPMask(m4.bytes());
    }
    prefixes.push_back({f->Match->IpDa->To4(), mask});
  }
  if (prefixes.empty()) failGet(errors::New("no masquerade range"));
  // Sorting by address bytes puts the lowest prefix first and the highest last.
  std::sort(prefixes.begin(), prefixes.end(), [](const net::IPNet& a, const net::IPNet& b) {
    auto x = a.ip.bytes(), y = b.ip.bytes();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });
  // The range starts at the lowest prefix's address and ends at the last address of the highest
  // prefix.
  pair_.SetFrom(prefixes.front().ip.To4());
  const auto& last = prefixes.back();
  net::IP end = last.ip.To4();
  for (size_t i = 0; i < 4 && i < last.mask.size(); ++i) end[i] = static_cast<uint8_t>(end[i] | ~last.mask[i]);
  pair_.SetTo(end);
}

std::shared_ptr<google::protobuf::Message> Masquerade::Proto() const {
  auto msg = std::make_shared<::masquerade::Masquerade>();
  msg->set_address_range_start(pair_.GetFrom().String());
  msg->set_address_range_end(pair_.GetTo().String());
  return msg;
}

std::vector<net::IPNet> Masquerade::PrepareAnnounce() const {
  return common::utils::AggregateRange(pair_.GetFrom(), pair_.GetTo());
}

}  // namespace corvane::objects::nat
