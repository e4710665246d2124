// The VLAN configuration of a switch port: a mode and 12-bit identifiers in
// the order they were stored, written into and read from a Port row.
#pragma once

#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/common/utils/integer.h"
#include "internal/objects/interfaces.h"

namespace corvane::objects::interfaces {

using common::utils::Uint12;

class VlanAttrs : public objects::Vlan {
 public:
  VlanAttrs() = default;
  VlanAttrs(VlanMode mode, std::vector<Uint12> vids) : mode_(mode), vids_(std::move(vids)) {}

  void AddVIDs(const std::vector<Uint12>& vids) override;
  void DelVIDs(const std::vector<Uint12>& vids) override;
  VlanMode Mode() const override { return mode_; }
  void SetMode(VlanMode mode) override { mode_ = mode; }
  std::vector<Uint12> VIDs() const override;
  std::vector<uint32_t> Uint32() const;
  const std::vector<Uint12>& Stored() const { return vids_; }

  void Apply(adapter::ovs::ovsdb::Port& port) const;
  void Parse(const adapter::ovs::ovsdb::Port& port);
  // The API message's mode (ACCESS 0, TRUNK 1, NATIVE_UNTAGGED 2).
  int ProtoMode() const;

 private:
  VlanMode mode_ = VlanMode{0};
  std::vector<Uint12> vids_;
};

inline VlanAttrs NewVlan(VlanMode mode, std::vector<Uint12> vids) { return VlanAttrs(mode, std::move(vids)); }

}  // namespace corvane::objects::interfaces
