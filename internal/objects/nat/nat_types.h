// The frame the three NAT kinds share: the address pair, the base record
// with the L3 network's BVI and the datalink bridge, validation, the VLAN
// rule, the flow context and the read-back frame, and the error kinds.
//
// Kinds: nat_entry_floating.h, nat_entry_load_balance.h,
// nat_entry_masquerade.h; factories in nat.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/objects/interfaces.h"
#include "internal/objects/nat/nat_switch.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects::nat {

// One address and a list: external → internal (floating), virtual →
// downstreams (load balancing), first → last (masquerade).
class PairIP {
 public:
  PairIP() = default;
  PairIP(net::IP from, std::vector<net::IP> to) : from_(std::move(from)), to_(std::move(to)) {}
  const net::IP& GetFrom() const { return from_; }
  void SetFrom(net::IP ip) { from_ = std::move(ip); }
  // The only element of the list, else 0.0.0.0 (16-byte form).
  net::IP GetTo() const;
  void SetTo(net::IP ip) { to_ = {std::move(ip)}; }
  const std::vector<net::IP>& GetDownstream() const { return to_; }
  void SetDownstream(std::vector<net::IP> to) { to_ = std::move(to); }

 private:
  net::IP from_;
  std::vector<net::IP> to_;
};

struct NatAttrs {
  uuid::UUID ID;
  std::shared_ptr<objects::Interface> Bvi;
  std::shared_ptr<nat::OfSwitch> ofSwitch;
};

// The network prefix and VLAN a kind builds and reads its flows with.
struct FlowContext {
  const pipelines::datalink::Pipeline* pipeline = nullptr;
  net::IPNet prefix;   // the BVI's network, host bits cleared
  net::IPNet address;  // the BVI's address with its mask
  uint16_t v = 0;      // the BVI's VLAN identifier
};

class Entry {
 public:
  Entry();  // a fresh random (version 4) UUID
  virtual ~Entry() = default;

  NatAttrs& Attrs() { return attrs_; }
  const NatAttrs& Attrs() const { return attrs_; }
  virtual void Create(const context::Context&, bool) {}
  virtual void Delete(const context::Context&, bool) {}
  uuid::UUID Nat() const { return attrs_.ID; }
  void SetOfSwitch(std::shared_ptr<nat::OfSwitch> sw) { attrs_.ofSwitch = std::move(sw); }
  const std::shared_ptr<nat::OfSwitch>& OfSwitch() const { return attrs_.ofSwitch; }
  virtual std::string Type() const { return ""; }

 protected:
  // "invalid BVI", "invalid IP address", "invalid OfSwitch", "failed to
  // resolve pipeline".
  void validate() const;
  // The BVI's one VLAN identifier; "invalid vlan id" for none or several.
  uint16_t vlan() const;
  // The datalink pipeline ("invalid pipeline type: %s"), the prefix (the
  // BVI's address present, "invalid IP address"), v.
  FlowContext flowContext() const;
  const pipelines::datalink::Pipeline& datalink() const;
  // The frame of every read-back: validate, pipeline kind, VLAN, then the
  // kind's dump of its table at priority v; each flow's UUID becomes ID.
  // Failures end with "get NAT: ...", not-found flows as "not found".
  FlowList readBack(const context::Context& ctx, FlowContext& fc,
                    const std::function<FlowList(const pipelines::datalink::Pipeline&, const context::Context&,
                                                 nat::OfSwitch&, uint16_t)>& dump);

  // The frame of every kind's Create: "Creating NAT", then validate and
  // `build` (which may install what the flows point to first) with their
  // failures as "create NAT: ..."; the flows it returns go to the switch.
  void createFlows(const context::Context& ctx, const std::function<FlowList()>& build);

  log::Logger log() const;

  NatAttrs attrs_;
};

// The error kinds: "create NAT: %s" and so on, each wrapping its cause.
[[noreturn]] void failCreate(const errors::Error& cause);
[[noreturn]] void failGet(const errors::Error& cause);  // flow not found → not found
[[noreturn]] void failUpdate(const errors::Error& cause);
[[noreturn]] void failDelete(const errors::Error& cause);
errors::Error CurrentError();

// The prefixes to announce for a list of addresses: host prefixes merged.
std::vector<net::IPNet> AnnouncePrefixes(const std::vector<net::IP>& addresses);

}  // namespace corvane::objects::nat
