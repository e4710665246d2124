/*
 * Builds the factory options, each a closure run on the Entry being made. The kind-specific
 * options use dynamic_cast to reach Floating, LoadBalance or Masquerade and do nothing for any
 * other kind. Every closure holds its own copy of the argument, so one option can be applied to
 * several entries.
 */
#include "internal/objects/nat/nat_options.h"

#include "internal/objects/nat/nat_entry_floating.h"
#include "internal/objects/nat/nat_entry_load_balance.h"
#include "internal/objects/nat/nat_entry_masquerade.h"

namespace corvane::objects::nat {

Option WithID(const uuid::UUID& id) {
  return [id](Entry& e) { e.Attrs().ID = id; };
}
Option WithBvi(std::shared_ptr<objects::Interface> bvi) {
  return [bvi](Entry& e) { e.Attrs().Bvi = bvi; };
}
Option WithOfSwitch(std::shared_ptr<OfSwitch> sw) {
  return [sw](Entry& e) { e.SetOfSwitch(sw); };
}
Option WithMapping(std::vector<PairIP> pairs) {
  return [pairs](Entry& e) {
    if (auto* f = dynamic_cast<Floating*>(&e)) f->SetPairs(pairs);
    if (auto* l = dynamic_cast<LoadBalance*>(&e)) l->SetPairs(pairs);
    // A Masquerade takes only the first pair. An empty list leaves its pair unchanged.
    if (auto* m = dynamic_cast<Masquerade*>(&e); m && !pairs.empty()) m->SetPair(pairs.front());
  };
}
Option WithGeneralFlow() {
  return [](Entry& e) {
    if (auto* f = dynamic_cast<Floating*>(&e)) f->SetGeneralFlow(true);
    if (auto* l = dynamic_cast<LoadBalance*>(&e)) l->SetGeneralFlow(true);
  };
}
Option WithDatalinkVlan(common::utils::Uint12 vlan) {
  return [vlan](Entry& e) {
    if (auto* m = dynamic_cast<Masquerade*>(&e)) m->SetDatalinkVlan(vlan);
  };
}

}  // namespace corvane::objects::nat
