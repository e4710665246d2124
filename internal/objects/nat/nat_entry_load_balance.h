// Load balancing of an L3 network: one virtual address spread over its
// downstream addresses through a select group whose identifier is the
// virtual address, with the flows in the datalink pipeline's LOAD_BALANCE
// table.
#pragma once

#include "internal/objects/nat/nat_types.h"

namespace google::protobuf {
class Message;
}

namespace corvane::objects::nat {

// Group identifiers from here up are OpenFlow's reserved ones (OFPG_MAX
// and the special groups): a virtual address 255.255.255.0 or above has no
// group of its own.
inline constexpr uint32_t kFirstReservedGroup = 0xffffff00;

class LoadBalance : public Entry {
 public:
  std::string Type() const override { return "load-balance"; }
  void Create(const context::Context& ctx, bool flag) override;
  void Delete(const context::Context& ctx, bool force) override;
  // The object is the state wanted, `previous` the one on the switch now.
  void Update(const context::Context& ctx, const LoadBalance& previous);
  void Get(const context::Context& ctx);

  const std::vector<PairIP>& Pairs() const { return pairs_; }
  void SetPairs(std::vector<PairIP> pairs) { pairs_ = std::move(pairs); }
  void AddPair(const std::vector<PairIP>& pairs) { pairs_.insert(pairs_.end(), pairs.begin(), pairs.end()); }
  // Removes each pair with the same virtual address or sharing a downstream.
  void DelPair(const PairIP& pair);
  void SetGeneralFlow(bool on) { general_flow_ = on; }

  // Sorts the pairs (and each pair's downstreams) by address bytes first.
  std::shared_ptr<google::protobuf::Message> Proto();
  std::vector<net::IPNet> PrepareAnnounce() const;
  // With `dump`, groups the switch has already are left out.
  std::vector<GroupPtr> groups(const context::Context& ctx, bool dump) const;
  FlowList flows() const;

 private:
  // Refuses a virtual address whose group identifier is reserved.
  void checkGroupIDs() const;

  std::vector<PairIP> pairs_;
  bool general_flow_ = false;
};

}  // namespace corvane::objects::nat
