// Floating IPs of an L3 network: one external address rewritten one-to-one
// onto one internal address, as flow pairs in the datalink pipeline's
// FLOATING table.
#pragma once

#include "internal/objects/nat/nat_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::nat {

class Floating : public Entry {
 public:
  std::string Type() const override { return "floating"; }
  void Create(const context::Context& ctx, bool flag) override;
  void Delete(const context::Context& ctx, bool force) override;
  void Get(const context::Context& ctx);

  const std::vector<PairIP>& Pairs() const { return pairs_; }
  void SetPairs(std::vector<PairIP> pairs) { pairs_ = std::move(pairs); }
  void AddPair(const std::vector<PairIP>& pairs) { pairs_.insert(pairs_.end(), pairs.begin(), pairs.end()); }
  // Removes every pair with the same internal or the same external address.
  void DelPair(const PairIP& pair);
  void SetGeneralFlow(bool on) { general_flow_ = on; }

  std::shared_ptr<google::protobuf::Message> Proto() const;
  std::vector<net::IPNet> PrepareAnnounce() const;
  // The general flow (when set), then inbound and outbound of each pair.
  FlowList flows() const;

 private:
  std::vector<PairIP> pairs_;
  bool general_flow_ = false;
};

}  // namespace corvane::objects::nat
