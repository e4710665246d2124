/*
 * Keeps a port's VLAN mode and identifiers in insertion order, without duplicates. It writes them
 * to an OVSDB Port row's vlan_mode, tag and trunks columns, reads them back from one, and gives
 * the API's mode number. Apply and Uint32 use the stored list, not the reordered list VIDs
 * returns.
 */
#include "internal/objects/interfaces/vlan.h"

#include <algorithm>
#include <deque>

namespace corvane::objects::interfaces {

void VlanAttrs::AddVIDs(const std::vector<Uint12>& vids) {
  for (const auto& v : vids) {
    // Each identifier is checked against the stored list after earlier appends, so a duplicate
    // inside `vids` is kept once.
    if (std::find(vids_.begin(), vids_.end(), v) == vids_.end()) vids_.push_back(v);
  }
}

void VlanAttrs::DelVIDs(const std::vector<Uint12>& vids) {
  for (const auto& v : vids) {
    auto it = std::find(vids_.begin(), vids_.end(), v);
    if (it == vids_.end()) continue;
    *it = vids_.back();
    vids_.pop_back();
  }
}

std::vector<Uint12> VlanAttrs::VIDs() const {
  // One pass comparing each identifier with the one stored before it: an
  // ascending or descending list comes back ascending.
  std::deque<Uint12> out;
  for (size_t i = 0; i < vids_.size(); ++i) {
    if (i == 0 || vids_[i] > vids_[i - 1]) {
      out.push_back(vids_[i]);
    } else {
      // Other orders come back unsorted: [10,30,20] gives [20,10,30].
      out.push_front(vids_[i]);
    }
  }
  return {out.begin(), out.end()};
}

std::vector<uint32_t> VlanAttrs::Uint32() const { return common::utils::Uint12ToUint32(vids_); }

void VlanAttrs::Apply(adapter::ovs::ovsdb::Port& port) const {
  const int64_t first = vids_.empty() ? 0 : vids_.front().Uint16();
  auto single = [&](const char* mode) {
    port.SetVLANMode(std::string(mode));
    port.SetTag(first);
    port.SetTrunks(std::vector<int64_t>{});
  };
  switch (static_cast<uint8_t>(mode_)) {
    case 1: single("access"); break;
    case 3: single("native-tagged"); break;
    case 5: single("dot1q-tunnel"); break;
    case 2: {
      port.SetVLANMode(std::string("trunk"));
      port.SetTag(std::nullopt);
      std::vector<int64_t> trunks;
      for (const auto& v : vids_) trunks.push_back(v.Uint16());
      port.SetTrunks(trunks);
      break;
    }
    case 4:
      port.SetVLANMode(std::string("native-untagged"));
      port.SetTag(first);
      port.SetTrunks(std::vector<int64_t>{first});
      break;
    // Only vlan_mode is written here; tag and trunks keep what the row held.
    default: port.SetVLANMode(std::string(vids_.size() == 1 ? "access" : "trunk")); break;
  }
}

// Adds to the identifiers already stored rather than replacing them. A mode other than access,
// native-untagged or trunk leaves both mode and identifiers unchanged.
void VlanAttrs::Parse(const adapter::ovs::ovsdb::Port& port) {
  auto vid = [](int64_t v) { return common::utils::NewUint12(static_cast<uint16_t>(v)); };
  const auto& mode = port.GetVLANMode();
  // A row without vlan_mode reads as trunk and adds no identifiers.
  if (!mode) {
    mode_ = VlanMode::kTrunk;
    return;
  }
  if (*mode == "access" || *mode == "native-untagged") {
    mode_ = *mode == "access" ? VlanMode::kAccess : VlanMode::kNativeUntagged;
    if (port.GetTag()) AddVIDs({vid(*port.GetTag())});
  } else if (*mode == "trunk") {
    mode_ = VlanMode::kTrunk;
    if (port.GetTrunks()) {
      for (int64_t t : *port.GetTrunks()) AddVIDs({vid(t)});
    }
  }
}

int VlanAttrs::ProtoMode() const {
  switch (static_cast<uint8_t>(mode_)) {
    case 2: return 1;
    case 4: return 2;
    // Every other mode, the zero default included, reports ACCESS.
    default: return 0;
  }
}

}  // namespace corvane::objects::interfaces
