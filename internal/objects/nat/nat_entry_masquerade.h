// Masquerade of an L3 network: new connections leaving the network are
// source-translated into an address range through connection tracking, in
// the datalink pipeline's CONNTRACK and MASQUERADE tables.
#pragma once

#include "internal/common/utils/integer.h"
#include "internal/objects/nat/nat_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::nat {

class Masquerade : public Entry {
 public:
  std::string Type() const override { return "masquerade"; }
  void Create(const context::Context& ctx, bool flag) override;
  // Force is not read: a refused delete fails with or without it.
  void Delete(const context::Context& ctx, bool force) override;
  void Get(const context::Context& ctx);

  const PairIP& Pair() const { return pair_; }
  void SetPair(PairIP pair) { pair_ = std::move(pair); }
  void SetDatalinkVlan(common::utils::Uint12 vlan) { datalink_vlan_ = vlan; }
  common::utils::Uint12 DatalinkVlan() const { return datalink_vlan_; }

  std::shared_ptr<google::protobuf::Message> Proto() const;
  // The range as host prefixes, merged.
  std::vector<net::IPNet> PrepareAnnounce() const;
  FlowList flows() const;

 private:
  PairIP pair_;
  common::utils::Uint12 datalink_vlan_;
};

}  // namespace corvane::objects::nat
