// The engine's own models of flow actions: each encodes itself as a codec
// action, prints itself in the switch's command-line syntax and compares
// with another model of its kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/vswitchd/match.h"
#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::ovs::vswitchd {

// Base of every model. Equals compares model fields, not encoded bytes, so two models can encode
// to identical bytes and still be unequal (see the resubmit round trip in the tests).
class FlowAction {
 public:
  virtual ~FlowAction() = default;
  // True only for a model of the same kind with the same compared fields.
  virtual bool Equals(const FlowAction* other) const = 0;
  // A new codec action; the model is not changed.
  virtual of::ActionPtr GetActionMessage() const = 0;
  // Some fields are not printed, such as learn's fin timeouts or conntrack's nested actions, so
  // equal text does not imply Equals.
  virtual std::string String() const = 0;
};
using FlowActionPtr = std::shared_ptr<FlowAction>;

// Actions that go into the apply-actions instruction (every model here).
class ApplyAction : public FlowAction {
 public:
  // Empty marker with no effect at run time.
  void MarkApplyAction() const {}
};
// Actions that would go into the write-actions instruction.
class WriteAction : public FlowAction {
 public:
  void MarkWriteAction() const {}
};

// String names only some reserved ports: 0xfffffffa prints as NORMAL, 0xfffffffb as FLOOD and
// 0xfffffff6 as NORMAL_NO_LEARN, while 0xfffffffe prints in decimal as 4294967294.
class ActionOutput : public ApplyAction {
 public:
  explicit ActionOutput(uint32_t port) : port_(port) {}
  uint32_t Port() const { return port_; }
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint32_t port_;
};

class ActionGroup : public ApplyAction {
 public:
  explicit ActionGroup(uint32_t id) : id_(id) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint32_t id_;
};

class ActionSetQueue : public ApplyAction {
 public:
  explicit ActionSetQueue(uint32_t queue_id) : queue_id_(queue_id) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint32_t queue_id_;
};

// The ether type is kept as given and printed in hex, e.g. 0x88a8 gives push_vlan(0x88a8).
class ActionPushVlan : public ApplyAction {
 public:
  explicit ActionPushVlan(uint16_t ether_type) : ether_type_(ether_type) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint16_t ether_type_;
};

// Removes the outermost 802.1Q header.
class ActionPopVlan : public ApplyAction {
 public:
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;
};

class ActionPushMpls : public ApplyAction {
 public:
  explicit ActionPushMpls(uint16_t ether_type) : ether_type_(ether_type) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint16_t ether_type_;
};

// Holds one match field and prints as set_field:<value>-><name>. Equals compares the field, so a
// model made from a FlowMatch with only IpDscp 4 equals one made from NewIpDscpField(4).
class ActionSetField : public ApplyAction {
 public:
  explicit ActionSetField(of::MatchField field) : field_(std::move(field)) {}
  const of::MatchField& Field() const { return field_; }
  // The field as a match; throws the decoder's error.
  FlowMatch Match() const;
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  of::MatchField field_;
};

// Prints as load:0x2a->reg3 for value 0x2a and register 3. Decoding its encoded form yields an
// ActionSetField, so an ActionLoad never Equals its own decoded form.
class ActionLoad : public ApplyAction {
 public:
  ActionLoad(uint32_t value, uint32_t register_id) : value_(value), register_id_(register_id) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint32_t value_;
  uint32_t register_id_;
};

// Copies n_bits bits from src at src_ofs into dst at dst_ofs. Equals also compares the OXM ids'
// ExperimenterID, so ids that differ only there are unequal.
class ActionCopyField : public ApplyAction {
 public:
  ActionCopyField(uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs, of::OxmId src, of::OxmId dst)
      : n_bits_(n_bits), src_ofs_(src_ofs), dst_ofs_(dst_ofs), src_(src), dst_(dst) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint16_t n_bits_, src_ofs_, dst_ofs_;
  of::OxmId src_, dst_;
};

// with_ct_ selects the conntrack-aware form. An absent table prints as 0, as in resubmit(,0). That
// model's decoded form encodes to the same bytes but is not Equal to it, because the original's
// table is absent.
class ActionResubmit : public ApplyAction {
 public:
  ActionResubmit(uint16_t ofport, std::optional<uint8_t> next_table, bool with_ct)
      : ofport_(ofport), next_table_(next_table), with_ct_(with_ct) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint16_t ofport_;
  std::optional<uint8_t> next_table_;
  bool with_ct_;
};

// clause_ is zero-based but printed one-based: clause 0 of 2 with id 7 prints conjunction(7,1/2),
// and clause 1 prints 2/2.
class ActionConjunction : public ApplyAction {
 public:
  ActionConjunction(uint8_t clause, uint8_t n_clause, uint32_t conj_id)
      : clause_(clause), n_clause_(n_clause), conj_id_(conj_id) {}
  uint8_t Clause() const { return clause_; }
  uint8_t NumClause() const { return n_clause_; }
  uint32_t ConjunctionID() const { return conj_id_; }
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint8_t clause_, n_clause_;
  uint32_t conj_id_;
};

// Prints the bytes as hex with no separators: {0x01,0xab} gives note(01ab) and empty gives note().
// In the tests a 6-byte note Equals its decoded form while a 3-byte note does not.
class ActionNote : public ApplyAction {
 public:
  explicit ActionNote(Bytes note) : note_(std::move(note)) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  Bytes note_;
};

class ActionSetUUID : public ApplyAction {
 public:
  explicit ActionSetUUID(uuid::UUID id) : uuid_(id) {}
  const uuid::UUID& UUID() const { return uuid_; }
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uuid::UUID uuid_;
};

// Prints both ids as log_timestamp(uuid=...,bridge_uuid=...).
class ActionLogTimestamp : public ApplyAction {
 public:
  ActionLogTimestamp(uuid::UUID rule_id, uuid::UUID bridge_id) : rule_id_(rule_id), bridge_id_(bridge_id) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uuid::UUID rule_id_, bridge_id_;
};

// A bit range of a named field, for learn specs.
struct LearnField {
  // Looked up by name when a spec is added; an unknown name such as NO_SUCH_FIELD makes the add
  // throw.
  std::string Name;
  // First bit of the range; the bit count comes with each Add call.
  uint16_t Start = 0;

  std::shared_ptr<of::NXLearnSpecField> getNXLearnSpecField() const;
};

// Specs are appended in call order, and Equals compares them in order, so the same specs added in
// another order are unequal. Equals also compares the fin timeouts, which String omits. String
// prints table, idle_timeout, priority and cookie in that order and leaves out zero timeouts,
// priority and cookie; flag 0x1 is not printed either.
class FlowLearn : public ApplyAction {
 public:
  FlowLearn(uint8_t table, uint16_t priority, uint16_t idle_timeout, uint16_t hard_timeout,
            uint16_t fin_idle_timeout, uint16_t fin_hard_timeout, uint16_t flags, uint64_t cookie);

  // Each throws the field lookup's error and then leaves the specs alone.
  void AddMatch(const LearnField& field, uint16_t n_bits, const LearnField* src, const Bytes* value);
  // Adds a spec that loads n_bits into field, starting at its Start. The bits come from src, or
  // from value when src is null, as in the tests.
  void AddLoadAction(const LearnField& field, uint16_t n_bits, const LearnField* src, const Bytes* value);
  void AddOutputAction(const LearnField& field, uint16_t n_bits);
  // ORs in 0x2 and keeps the other bits, so calling it twice on flags 0x1 gives 0x3.
  void DeleteLearnedFlowsAfterDeletion() { flags_ |= 0x2; }
  uint16_t Flags() const { return flags_; }
  const std::vector<std::shared_ptr<of::NXLearnSpec>>& Specs() const { return specs_; }

  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  // Lets decoding fill the private fields and specs directly.
  friend FlowActionPtr decodeAction(const of::ActionPtr& action);
  void AddSpec(bool load, const LearnField& field, uint16_t n_bits, const LearnField* src, const Bytes* value);

  uint16_t idle_timeout_ = 0, hard_timeout_ = 0, priority_ = 0;
  uint64_t cookie_ = 0;
  uint16_t flags_ = 0;
  uint8_t table_ = 0;
  uint16_t fin_idle_timeout_ = 0, fin_hard_timeout_ = 0;
  // Order is kept and counts in Equals.
  std::vector<std::shared_ptr<of::NXLearnSpec>> specs_;
};
std::shared_ptr<FlowLearn> NewLearnAction(uint8_t table, uint16_t priority, uint16_t idle_timeout,
                                          uint16_t hard_timeout, uint16_t fin_idle_timeout,
                                          uint16_t fin_hard_timeout, uint16_t flags, uint64_t cookie);

// Zone of a ct action: either an immediate id or a bit range of a source field. The setters return
// *this so calls chain. Equals compares id, field and range but ignores the field's Value, so a
// REG6 field carrying 9 equals one carrying none. An id-6 zone is not equal to a REG6[0..15] zone.
class ConnectionTrackingZone {
 public:
  ConnectionTrackingZone& SetID(uint16_t id) {
    id_ = id;
    return *this;
  }
  ConnectionTrackingZone& SetSrcField(const of::MatchField& field) {
    src_field_ = field;
    return *this;
  }
  ConnectionTrackingZone& SetSrcRange(const of::NXRange& range) {
    src_range_ = range;
    return *this;
  }
  bool Equals(const ConnectionTrackingZone& other) const;
  // Prints zone=<id> or a register range such as zone=NXM_NX_REG6[0..15]. A one-bit range prints
  // as [16], and a field of unknown class prints raw as oxm(0xffff,1).
  std::string String() const;

  std::optional<uint16_t> id_;
  std::optional<of::MatchField> src_field_;
  std::optional<of::NXRange> src_range_;
};
// Returns an empty zone to be filled with the setters.
std::shared_ptr<ConnectionTrackingZone> NewConnectionTrackingZone();

// zone_ may be null, which prints ct(). An absent table is not printed, while table 0 prints
// table=0. Nested actions count in Equals but are not printed.
class ActionConnectionTracking : public ApplyAction {
 public:
  ActionConnectionTracking(bool commit, bool force, std::optional<uint8_t> table,
                           std::shared_ptr<ConnectionTrackingZone> zone, std::vector<of::ActionPtr> actions)
      : commit_(commit), force_(force), table_(table), zone_(std::move(zone)), actions_(std::move(actions)) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  bool commit_, force_;
  std::optional<uint8_t> table_;
  std::shared_ptr<ConnectionTrackingZone> zone_;
  std::vector<of::ActionPtr> actions_;
};

// vrf 0 is left out of String (routing()). The encoded form carries Datalink 0xfffe, and it drops
// the nested actions, which still count in Equals.
class ActionRouting : public ApplyAction {
 public:
  ActionRouting(uint32_t vrf, std::vector<of::ActionPtr> actions) : vrf_(vrf), actions_(std::move(actions)) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint32_t vrf_;
  std::vector<of::ActionPtr> actions_;
};

// The reason code of a packet-in.
struct PacketInReason {
  // Defaults to 1, which ActionController's String leaves out; 0 prints as no_match and codes
  // without a name as reason(N).
  uint8_t value = 1;
  std::string String() const;
  friend bool operator==(PacketInReason, PacketInReason) = default;
};

// String prints only non-default parts, in the order reason, max_len, id. Id 0, reason 1 and
// max_length 0xffff give controller(), while max_length 0 is printed as max_len=0.
class ActionController : public ApplyAction {
 public:
  ActionController(uint16_t controller_id, PacketInReason reason, uint16_t max_length)
      : controller_id_(controller_id), reason_(reason), max_length_(max_length) {}
  bool Equals(const FlowAction* other) const override;
  of::ActionPtr GetActionMessage() const override;
  std::string String() const override;

 private:
  uint16_t controller_id_;
  PacketInReason reason_;
  uint16_t max_length_;
};

// Constructors by their usual names.
inline constexpr uint16_t kInPortAny = 0xfff8;
FlowActionPtr NewActionOutput(uint32_t port);
FlowActionPtr NewActionGroup(uint32_t id);
FlowActionPtr NewActionSetQueue(uint32_t queue_id);
FlowActionPtr NewActionPushVlan(uint16_t ether_type);
FlowActionPtr NewActionPopVlan();
FlowActionPtr NewActionPushMpls(uint16_t ether_type);
std::shared_ptr<ActionSetField> NewActionSetField(const of::MatchField& field);
// Throws "provided match has not field to define action set_field" for a
// match that encodes to nothing.
std::shared_ptr<ActionSetField> NewActionSetFieldFromMatch(const FlowMatch& match);
FlowActionPtr NewActionLoad(uint32_t value, uint32_t register_id);
FlowActionPtr NewActionCopyField(uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs, const of::OxmId& src,
                                 const of::OxmId& dst);
// An absent port leaves the text before the comma empty, e.g. resubmit(,3).
FlowActionPtr NewActionResubmit(std::optional<uint16_t> port, std::optional<uint8_t> table);
// Same as NewActionResubmit with the conntrack form chosen; the text looks alike, e.g.
// resubmit(7,20).
FlowActionPtr NewActionResubmitWithCT(std::optional<uint16_t> port, std::optional<uint8_t> table);
std::shared_ptr<ActionConjunction> NewActionConjunction(uint8_t clause, uint8_t n_clause, uint32_t conj_id);
FlowActionPtr NewActionNote(const Bytes& note);
FlowActionPtr NewActionSetUUID(const uuid::UUID& id);
FlowActionPtr NewActionLogTimestamp(const uuid::UUID& rule_id, const uuid::UUID& bridge_id);
// zone may be null.
FlowActionPtr NewActionConnectionTracking(bool commit, bool force, std::optional<uint8_t> table,
                                          std::shared_ptr<ConnectionTrackingZone> zone,
                                          std::vector<of::ActionPtr> actions);
FlowActionPtr NewActionRouting(uint32_t vrf, std::vector<of::ActionPtr> actions);
FlowActionPtr NewActionController(uint16_t controller_id, PacketInReason reason, uint16_t max_length);

// The model of a decoded codec action; throws for kinds without a model.
FlowActionPtr decodeAction(const of::ActionPtr& action);
// Throws "conntrack action is nil" for null. Only ZoneOfsNbits set (5) reads as the immediate zone
// 5. A set ZoneSrc reads ZoneOfsNbits 15 as the range 0..15. The table is printed only once it is
// set on the codec action.
std::shared_ptr<ActionConnectionTracking> decodeActionConnectionTracking(
    const std::shared_ptr<of::NXActionConnTrack>& action);

// Two codec actions encode to the same bytes (both absent: equal).
bool EqualMessage(const of::ActionPtr& a, const of::ActionPtr& b);

}  // namespace corvane::adapter::ovs::vswitchd
