/*
 * Wraps each supported flow action in a FlowAction subclass that can compare itself with another
 * action, build the OpenFlow or vendor action message for the switch, and print itself as
 * flow-dump style text. The New... functions build these objects. decodeAction goes the other way,
 * turning a decoded of::Action into the matching subclass by trying one dynamic_cast after
 * another. Most Equals methods compare stored fields directly. Where a field is a codec object,
 * its binary encoding is compared instead, and an encoding error counts as not equal. Learn,
 * connection-tracking and routing actions also carry nested specs, zones or action lists that go
 * into their messages.
 */
#include "internal/adapter/ovs/vswitchd/action.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Gives every Equals its type check. The cast yields null when other is null or is not a T, so
// Equals answers false in both cases without touching fields.
template <typename T>
const T* Same(const FlowAction* other) {
  return dynamic_cast<const T*>(other);
}

// Copies the UUID's bytes in order into the codec's fixed-size byte array, starting at index 0;
// FromBytes below is the reverse copy.
of::UUIDBytes UUIDBytes(const uuid::UUID& id) {
  of::UUIDBytes b{};
  std::copy(id.bytes().begin(), id.bytes().end(), b.begin());
  return b;
}

uuid::UUID FromBytes(const of::UUIDBytes& b) {
  uuid::UUID::Bytes raw{};
  std::copy(b.begin(), b.end(), raw.begin());
  return uuid::UUID(raw);
}

// Two OXM ids match only when all five header parts agree, so the same field with and without a
// mask counts as different.
bool SameOxmId(const of::OxmId& a, const of::OxmId& b) {
  return a.Class == b.Class && a.Field == b.Field && a.HasMask == b.HasMask && a.Length == b.Length &&
         a.ExperimenterID == b.ExperimenterID;
}

// Lists are equal only at the same length with element-wise equal encodings in the same order; two
// empty lists are equal.
bool EqualActionLists(const std::vector<of::ActionPtr>& a, const std::vector<of::ActionPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!EqualMessage(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

// Compares two codec actions by their wire encodings. Two nulls are equal and one null is not. If
// either side fails to encode, the error is swallowed and the result is false.
bool EqualMessage(const of::ActionPtr& a, const of::ActionPtr& b) {
  if (!a || !b) return !a && !b;
  try {
    return a->MarshalBinary() == b->MarshalBinary();
  } catch (const errors::Error&) {
    return false;
  }
}

// ---- output, group, queue, push ----

bool ActionOutput::Equals(const FlowAction* other) const {
  auto o = Same<ActionOutput>(other);
  return o && o->port_ == port_;
}
of::ActionPtr ActionOutput::GetActionMessage() const { return of::NewActionOutput(port_); }
// Three reserved port numbers print under the names the switch uses; every other value prints as
// its decimal number.
std::string ActionOutput::String() const {
  switch (port_) {
    case 0xfffffff6: return "output:NORMAL_NO_LEARN";
    case 0xfffffffa: return "output:NORMAL";
    case 0xfffffffb: return "output:FLOOD";
    default: return fmt::format("output:{}", port_);
  }
}

bool ActionGroup::Equals(const FlowAction* other) const {
  auto o = Same<ActionGroup>(other);
  return o && o->id_ == id_;
}
of::ActionPtr ActionGroup::GetActionMessage() const { return of::NewActionGroup(id_); }
std::string ActionGroup::String() const { return fmt::format("group:{}", id_); }

bool ActionSetQueue::Equals(const FlowAction* other) const {
  auto o = Same<ActionSetQueue>(other);
  return o && o->queue_id_ == queue_id_;
}
of::ActionPtr ActionSetQueue::GetActionMessage() const { return of::NewActionSetQueue(queue_id_); }
std::string ActionSetQueue::String() const { return fmt::format("set_queue:{}", queue_id_); }

bool ActionPushVlan::Equals(const FlowAction* other) const {
  auto o = Same<ActionPushVlan>(other);
  return o && o->ether_type_ == ether_type_;
}
of::ActionPtr ActionPushVlan::GetActionMessage() const { return of::NewActionPushVlan(ether_type_); }
// The ether type prints as four zero-padded hex digits, e.g. 0x81 gives "push_vlan(0x0081)".
std::string ActionPushVlan::String() const { return fmt::format("push_vlan(0x{:04x})", ether_type_); }

// Carries no data, so any other ActionPopVlan is equal.
bool ActionPopVlan::Equals(const FlowAction* other) const { return Same<ActionPopVlan>(other) != nullptr; }
of::ActionPtr ActionPopVlan::GetActionMessage() const { return of::NewActionPopVlan(); }
std::string ActionPopVlan::String() const { return "pop_vlan"; }

bool ActionPushMpls::Equals(const FlowAction* other) const {
  auto o = Same<ActionPushMpls>(other);
  return o && o->ether_type_ == ether_type_;
}
of::ActionPtr ActionPushMpls::GetActionMessage() const { return of::NewActionPushMpls(ether_type_); }
std::string ActionPushMpls::String() const { return fmt::format("push_mpls(0x{:04x})", ether_type_); }

// ---- set-field, load, copy-field ----

FlowMatch ActionSetField::Match() const {
  // Decodes the single set-field value by putting it into an otherwise empty codec match and
  // unmarshalling that into a FlowMatch. String relies on this to reuse the match's text form.
  of::Match m = of::NewMatch();
  m.AddField(field_);
  FlowMatch fm = NewFlowMatch();
  fm.UnmarshalMessage(m);
  return fm;
}

bool ActionSetField::Equals(const FlowAction* other) const {
  auto o = Same<ActionSetField>(other);
  if (!o) return false;
  try {
    auto a = field_;
    auto b = o->field_;
    // Equality is decided by the encoded bytes of the two fields, so field header, value and mask
    // all take part; an encoding failure means unequal.
    return a.MarshalBinary() == b.MarshalBinary();
  } catch (const errors::Error&) {
    return false;
  }
}

of::ActionPtr ActionSetField::GetActionMessage() const { return of::NewActionSetField(field_); }

// If decoding the field throws, the error message is printed after "set_field:" instead of
// failing.
std::string ActionSetField::String() const {
  FlowMatch m;
  try {
    m = Match();
  } catch (const errors::Error& e) {
    return fmt::format("set_field:{}", e.Message());
  }
  // Strips leading and trailing spaces, tabs and line breaks; an all-blank input becomes an empty
  // view.
  auto trim = [](std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::string_view();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  };
  std::string text = m.String();
  std::string_view piece = trim(text);
  if (piece.empty()) return "set_field:";
  // Only the text before the first comma is kept, because the match holds just the one field.
  piece = trim(piece.substr(0, piece.find(',')));
  size_t eq = piece.find('=');
  // Turns the match's "name=value" form into the action's "value->name" form, e.g. "reg1=0x5"
  // gives "set_field:0x5->reg1". Text with no '=' or starting with '=' is printed as it is.
  if (eq == std::string_view::npos || eq == 0) return fmt::format("set_field:{}", piece);
  return fmt::format("set_field:{}->{}", piece.substr(eq + 1), piece.substr(0, eq));
}

std::shared_ptr<ActionSetField> NewActionSetField(const of::MatchField& field) {
  return std::make_shared<ActionSetField>(field);
}

// Only the first field of the match is used and any others are ignored; a match with no fields
// throws.
std::shared_ptr<ActionSetField> NewActionSetFieldFromMatch(const FlowMatch& match) {
  auto encoded = match.MarshalMessage();
  if (encoded.Fields.empty()) throw errors::Error("provided match has not field to define action set_field");
  return std::make_shared<ActionSetField>(encoded.Fields.front());
}

bool ActionLoad::Equals(const FlowAction* other) const {
  auto o = Same<ActionLoad>(other);
  return o && o->value_ == value_ && o->register_id_ == register_id_;
}
of::ActionPtr ActionLoad::GetActionMessage() const {
  // A register number outside 0..15 names no field; the codec refuses it.
  return of::NewActionSetField(of::NewRegMatchFieldWithMask(int(register_id_), value_, 0xffffffff));
}
// The value prints in hex and the register in decimal, e.g. value 255 into register 3 gives
// "load:0xff->reg3".
std::string ActionLoad::String() const { return fmt::format("load:0x{:x}->reg{}", value_, register_id_); }

bool ActionCopyField::Equals(const FlowAction* other) const {
  auto o = Same<ActionCopyField>(other);
  return o && o->n_bits_ == n_bits_ && o->src_ofs_ == src_ofs_ && o->dst_ofs_ == dst_ofs_ &&
         SameOxmId(o->src_, src_) && SameOxmId(o->dst_, dst_);
}
of::ActionPtr ActionCopyField::GetActionMessage() const {
  return of::NewActionCopyField(n_bits_, src_ofs_, dst_ofs_, src_, dst_);
}
// Only the field numbers of the two OXM ids are printed; offsets, bit counts and classes are left
// out.
std::string ActionCopyField::String() const { return fmt::format("move:{}->{}", src_.Field, dst_.Field); }

// ---- resubmit, conjunction, note, vendor actions ----

bool ActionResubmit::Equals(const FlowAction* other) const {
  auto o = Same<ActionResubmit>(other);
  return o && o->ofport_ == ofport_ && o->with_ct_ == with_ct_ && o->next_table_ == next_table_;
}
of::ActionPtr ActionResubmit::GetActionMessage() const {
  // An absent table is sent as 255 in the message, and decodeAction reads this back as no table
  // only through the conntrack path. The resubmit path passes the table id through as it is.
  uint8_t table = next_table_.value_or(255);
  if (with_ct_) return of::NewNXActionResubmitTableCT(ofport_, table);
  return of::NewNXActionResubmitTableAction(ofport_, table);
}
std::string ActionResubmit::String() const {
  // An absent table prints as 0 here, and an in_port of kInPortAny is left empty, e.g.
  // "resubmit(,5)".
  int table = next_table_ ? *next_table_ : 0;
  if (ofport_ == kInPortAny) return fmt::format("resubmit(,{})", table);
  return fmt::format("resubmit({},{})", ofport_, table);
}

bool ActionConjunction::Equals(const FlowAction* other) const {
  auto o = Same<ActionConjunction>(other);
  return o && o->clause_ == clause_ && o->n_clause_ == n_clause_ && o->conj_id_ == conj_id_;
}
of::ActionPtr ActionConjunction::GetActionMessage() const {
  return of::NewNXActionConjunction(clause_, n_clause_, conj_id_);
}
std::string ActionConjunction::String() const {
  // The clause is stored zero-based and printed one-based, e.g. clause 0 of 2 in conjunction 10
  // gives "conjunction(10,1/2)".
  return fmt::format("conjunction({},{}/{})", conj_id_, uint8_t(clause_ + 1), n_clause_);
}

bool ActionNote::Equals(const FlowAction* other) const {
  auto o = Same<ActionNote>(other);
  return o && o->note_ == note_;
}
of::ActionPtr ActionNote::GetActionMessage() const {
  auto a = of::NewNXActionNote();
  a->Note = note_;
  return a;
}
std::string ActionNote::String() const {
  std::string hex;
  // Each note byte prints as two lowercase hex digits, e.g. bytes 0x01,0xab give "note(01ab)".
  for (uint8_t c : note_) hex += fmt::format("{:02x}", c);
  return fmt::format("note({})", hex);
}

bool ActionSetUUID::Equals(const FlowAction* other) const {
  auto o = Same<ActionSetUUID>(other);
  return o && o->uuid_ == uuid_;
}
of::ActionPtr ActionSetUUID::GetActionMessage() const { return of::NewNXActionSetUUID(UUIDBytes(uuid_)); }
std::string ActionSetUUID::String() const { return "set_uuid:" + uuid_.String(); }

bool ActionLogTimestamp::Equals(const FlowAction* other) const {
  auto o = Same<ActionLogTimestamp>(other);
  return o && o->rule_id_ == rule_id_ && o->bridge_id_ == bridge_id_;
}
of::ActionPtr ActionLogTimestamp::GetActionMessage() const {
  return of::NewNXActionLogTimestamp(UUIDBytes(rule_id_), UUIDBytes(bridge_id_));
}
std::string ActionLogTimestamp::String() const {
  return fmt::format("log_timestamp(uuid={},bridge_uuid={})", rule_id_.String(), bridge_id_.String());
}

// ---- learn ----

std::shared_ptr<of::NXLearnSpecField> LearnField::getNXLearnSpecField() const {
  // Looks the field header up by name, then builds a spec field that holds only that header and
  // the start offset. Any error from the lookup propagates to the caller.
  auto header = of::FindFieldHeaderByName(Name, false);
  auto f = std::make_shared<of::NXLearnSpecField>();
  f->Field = std::make_shared<of::MatchField>(header);
  f->Ofs = Start;
  return f;
}

FlowLearn::FlowLearn(uint8_t table, uint16_t priority, uint16_t idle_timeout, uint16_t hard_timeout,
                     uint16_t fin_idle_timeout, uint16_t fin_hard_timeout, uint16_t flags, uint64_t cookie)
    : idle_timeout_(idle_timeout),
      hard_timeout_(hard_timeout),
      priority_(priority),
      cookie_(cookie),
      flags_(flags),
      table_(table),
      fin_idle_timeout_(fin_idle_timeout),
      fin_hard_timeout_(fin_hard_timeout) {}

std::shared_ptr<FlowLearn> NewLearnAction(uint8_t table, uint16_t priority, uint16_t idle_timeout,
                                          uint16_t hard_timeout, uint16_t fin_idle_timeout,
                                          uint16_t fin_hard_timeout, uint16_t flags, uint64_t cookie) {
  return std::make_shared<FlowLearn>(table, priority, idle_timeout, hard_timeout, fin_idle_timeout,
                                     fin_hard_timeout, flags, cookie);
}

// A value takes priority: when value is non-null, src is ignored and the header says "from value".
// With no value a source field is required. If both are null this throws before anything is
// pushed, so specs_ is unchanged. Specs are kept in call order, which is the order they appear in
// the message.
void FlowLearn::AddSpec(bool load, const LearnField& field, uint16_t n_bits, const LearnField* src,
                        const Bytes* value) {
  auto dst = field.getNXLearnSpecField();
  auto spec = std::make_shared<of::NXLearnSpec>();
  spec->DstField = dst;
  if (value) {
    spec->Header = load ? of::NewLearnHeaderLoadFromValue(n_bits) : of::NewLearnHeaderMatchFromValue(n_bits);
    spec->SrcValue = *value;
  } else {
    spec->Header = load ? of::NewLearnHeaderLoadFromField(n_bits) : of::NewLearnHeaderMatchFromField(n_bits);
    if (!src) throw errors::Error("learn spec needs a source field or a value");
    spec->SrcField = src->getNXLearnSpecField();
  }
  specs_.push_back(std::move(spec));
}

void FlowLearn::AddMatch(const LearnField& field, uint16_t n_bits, const LearnField* src, const Bytes* value) {
  AddSpec(false, field, n_bits, src, value);
}
void FlowLearn::AddLoadAction(const LearnField& field, uint16_t n_bits, const LearnField* src, const Bytes* value) {
  AddSpec(true, field, n_bits, src, value);
}
// An output spec has only a source field and no destination; the learned flow sends packets to the
// port read from that field.
void FlowLearn::AddOutputAction(const LearnField& field, uint16_t n_bits) {
  auto src = field.getNXLearnSpecField();
  auto spec = std::make_shared<of::NXLearnSpec>();
  spec->Header = of::NewLearnHeaderOutputFromField(n_bits);
  spec->SrcField = src;
  specs_.push_back(std::move(spec));
}

bool FlowLearn::Equals(const FlowAction* other) const {
  auto o = Same<FlowLearn>(other);
  if (!o) return false;
  // The cheap scalar checks and the spec count run first, so the encoding work below only happens
  // for candidates that could still match.
  if (o->idle_timeout_ != idle_timeout_ || o->hard_timeout_ != hard_timeout_ || o->priority_ != priority_ ||
      o->cookie_ != cookie_ || o->flags_ != flags_ || o->table_ != table_ ||
      o->fin_idle_timeout_ != fin_idle_timeout_ || o->fin_hard_timeout_ != fin_hard_timeout_ ||
      o->specs_.size() != specs_.size()) {
    return false;
  }
  try {
    for (size_t i = 0; i < specs_.size(); ++i) {
      // A null spec matches only a null spec in the same position.
      if (!specs_[i] || !o->specs_[i]) {
        if (specs_[i] != o->specs_[i]) return false;
        continue;
      }
      // Specs are compared by encoded bytes, and an encoding error anywhere makes the whole result
      // false.
      if (specs_[i]->MarshalBinary() != o->specs_[i]->MarshalBinary()) return false;
    }
  } catch (const errors::Error&) {
    return false;
  }
  return true;
}

of::ActionPtr FlowLearn::GetActionMessage() const {
  auto a = of::NewNXActionLearn();
  a->IdleTimeout = idle_timeout_;
  a->HardTimeout = hard_timeout_;
  a->Priority = priority_;
  a->Cookie = cookie_;
  a->Flags = flags_;
  a->TableID = table_;
  a->FinIdleTimeout = fin_idle_timeout_;
  a->FinHardTimeout = fin_hard_timeout_;
  a->LearnSpecs = specs_;
  return a;
}

std::string FlowLearn::String() const {
  // Only table is always printed. Timeouts, priority and cookie appear only when non-zero, and
  // flags, fin timeouts and specs never appear. For example, table 10 with priority 100 gives
  // "learn(table=10,priority=100)".
  std::string items = fmt::format("table={}", table_);
  if (idle_timeout_ != 0) items += fmt::format(",idle_timeout={}", idle_timeout_);
  if (hard_timeout_ != 0) items += fmt::format(",hard_timeout={}", hard_timeout_);
  if (priority_ != 0) items += fmt::format(",priority={}", priority_);
  if (cookie_ != 0) items += fmt::format(",cookie=0x{:x}", cookie_);
  return fmt::format("learn({})", items);
}

// ---- connection tracking ----

std::shared_ptr<ConnectionTrackingZone> NewConnectionTrackingZone() {
  return std::make_shared<ConnectionTrackingZone>();
}

namespace {

// Maps a few known class and field pairs to the names printed in zone text. Register,
// tunnel-metadata and xxreg fields get their index subtracted from the first field number of their
// block. Anything else returns nullopt so the caller prints the raw pair.
std::optional<std::string> FriendlyName(uint16_t cls, uint8_t field) {
  if (cls == 0x0000 && field == 4) return "NXM_OF_VLAN_TCI";
  if (cls == 0x0001 && field <= 15) return fmt::format("NXM_NX_REG{}", field);
  if (cls == 0x0001 && field >= 40 && field <= 47) return fmt::format("NXM_NX_TUN_METADATA{}", field - 40);
  if (cls == 0x0001 && field >= 111 && field <= 114) return fmt::format("NXM_NX_XXREG{}", field - 111);
  if (cls == 0x8000) {
    switch (field) {
      case 0: return "OXM_OF_IN_PORT";
      case 2: return "OXM_OF_METADATA";
      case 3: return "OXM_OF_ETH_DST";
      case 4: return "OXM_OF_ETH_SRC";
      case 6: return "OXM_OF_VLAN_VID";
      case 8: return "OXM_OF_IP_DSCP";
      case 10: return "OXM_OF_IP_PROTO";
      case 11: return "OXM_OF_IPV4_SRC";
      case 12: return "OXM_OF_IPV4_DST";
      default: break;
    }
  }
  return std::nullopt;
}

// An absent range or a zero bit count prints nothing. One bit prints as "[ofs]", and a wider range
// prints its inclusive end, e.g. ofs 0 with 16 bits gives "[0..15]".
std::string RangeText(const std::optional<of::NXRange>& r) {
  if (!r || r->GetNbits() == 0) return "";
  if (r->GetNbits() == 1) return fmt::format("[{}]", r->GetOfs());
  return fmt::format("[{}..{}]", r->GetOfs(), r->GetOfs() + r->GetNbits() - 1);
}

}  // namespace

std::string ConnectionTrackingZone::String() const {
  // An immediate zone id wins over a source field. With neither set the text is empty, and ct()
  // then leaves the zone out.
  if (id_) return fmt::format("zone={}", *id_);
  if (!src_field_) return "";
  auto name = FriendlyName(src_field_->Class, src_field_->Field)
                  .value_or(fmt::format("oxm(0x{:04x},{})", src_field_->Class, src_field_->Field));
  return fmt::format("zone={}{}", name, RangeText(src_range_));
}

bool ConnectionTrackingZone::Equals(const ConnectionTrackingZone& other) const {
  if (id_ != other.id_) return false;
  if (src_field_.has_value() != other.src_field_.has_value()) return false;
  // Source fields are compared by their header encoding only, so any value held in the field does
  // not affect equality.
  if (src_field_ && src_field_->MarshalHeader() != other.src_field_->MarshalHeader()) return false;
  if (src_range_.has_value() != other.src_range_.has_value()) return false;
  if (src_range_ && (src_range_->GetOfs() != other.src_range_->GetOfs() ||
                     src_range_->GetNbits() != other.src_range_->GetNbits())) {
    return false;
  }
  return true;
}

bool ActionConnectionTracking::Equals(const FlowAction* other) const {
  auto o = Same<ActionConnectionTracking>(other);
  if (!o || o->commit_ != commit_ || o->force_ != force_ || o->table_ != table_) return false;
  // Both zones must be present or both absent before their contents are compared.
  if ((zone_ == nullptr) != (o->zone_ == nullptr)) return false;
  if (zone_ && !zone_->Equals(*o->zone_)) return false;
  return EqualActionLists(actions_, o->actions_);
}

of::ActionPtr ActionConnectionTracking::GetActionMessage() const {
  auto ct = of::NewNXActionConnTrack();
  if (commit_) ct->Commit();
  if (force_) ct->Force();
  if (table_) ct->Table(*table_);
  if (zone_) {
    // A field-based zone is used only when both field and range are set. Otherwise the immediate
    // id is used, and with neither the message carries no zone.
    if (zone_->src_field_ && zone_->src_range_) {
      ct->ZoneRange(*zone_->src_field_, *zone_->src_range_);
    } else if (zone_->id_) {
      ct->ZoneImm(*zone_->id_);
    }
  }
  // Nested actions are added one at a time in list order.
  for (const auto& a : actions_) ct->AddAction({a});
  return ct;
}

std::string ActionConnectionTracking::String() const {
  std::vector<std::string> items;
  if (commit_) items.push_back("commit");
  if (force_) items.push_back("force");
  if (table_) items.push_back(fmt::format("table={}", *table_));
  if (zone_) {
    if (auto z = zone_->String(); !z.empty()) items.push_back(z);
  }
  // Nested actions are not printed. With no flags, table or zone the text is "ct()".
  return fmt::format("ct({})", fmt::join(items, ","));
}

// ---- routing and controller ----

bool ActionRouting::Equals(const FlowAction* other) const {
  auto o = Same<ActionRouting>(other);
  return o && o->vrf_ == vrf_ && EqualActionLists(actions_, o->actions_);
}
of::ActionPtr ActionRouting::GetActionMessage() const {
  auto r = of::NewNXActionRouting();
  // Every routing message gets this fixed datalink value; a VRF of 0 is left unset.
  r->SetDatalink(0xfffe);
  if (vrf_ != 0) r->SetVrf(vrf_);
  for (const auto& a : actions_) r->AddAction({a});
  return r;
}
std::string ActionRouting::String() const {
  if (vrf_ == 0) return "routing()";
  return fmt::format("routing(vrf={})", vrf_);
}

std::string PacketInReason::String() const {
  // Values 0 to 2 have names; any other prints as "reason(N)".
  switch (value) {
    case 0: return "no_match";
    case 1: return "action";
    case 2: return "invalid_ttl";
    default: return fmt::format("reason({})", value);
  }
}

bool ActionController::Equals(const FlowAction* other) const {
  auto o = Same<ActionController>(other);
  return o && o->controller_id_ == controller_id_ && o->reason_ == reason_ && o->max_length_ == max_length_;
}
of::ActionPtr ActionController::GetActionMessage() const {
  auto c = of::NewNXActionController(controller_id_);
  c->MaxLen = max_length_;
  c->Reason = reason_.value;
  return c;
}
std::string ActionController::String() const {
  std::vector<std::string> items;
  // Values equal to the defaults checked here are omitted: reason 1, max_len 0xffff and id 0. For
  // example, reason 0 with max_len 128 gives "controller(reason=no_match,max_len=128)".
  if (reason_.value != 1) items.push_back("reason=" + reason_.String());
  if (max_length_ != 0xffff) items.push_back(fmt::format("max_len={}", max_length_));
  if (controller_id_ != 0) items.push_back(fmt::format("id={}", controller_id_));
  return fmt::format("controller({})", fmt::join(items, ","));
}

// ---- constructors ----

FlowActionPtr NewActionOutput(uint32_t port) { return std::make_shared<ActionOutput>(port); }
FlowActionPtr NewActionGroup(uint32_t id) { return std::make_shared<ActionGroup>(id); }
FlowActionPtr NewActionSetQueue(uint32_t queue_id) { return std::make_shared<ActionSetQueue>(queue_id); }
FlowActionPtr NewActionPushVlan(uint16_t ether_type) { return std::make_shared<ActionPushVlan>(ether_type); }
FlowActionPtr NewActionPopVlan() { return std::make_shared<ActionPopVlan>(); }
FlowActionPtr NewActionPushMpls(uint16_t ether_type) { return std::make_shared<ActionPushMpls>(ether_type); }
FlowActionPtr NewActionLoad(uint32_t value, uint32_t register_id) {
  return std::make_shared<ActionLoad>(value, register_id);
}
FlowActionPtr NewActionCopyField(uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs, const of::OxmId& src,
                                 const of::OxmId& dst) {
  return std::make_shared<ActionCopyField>(n_bits, src_ofs, dst_ofs, src, dst);
}
// A missing port becomes kInPortAny; the table stays optional and is resolved when the message is
// built.
FlowActionPtr NewActionResubmit(std::optional<uint16_t> port, std::optional<uint8_t> table) {
  return std::make_shared<ActionResubmit>(port.value_or(kInPortAny), table, false);
}
FlowActionPtr NewActionResubmitWithCT(std::optional<uint16_t> port, std::optional<uint8_t> table) {
  return std::make_shared<ActionResubmit>(port.value_or(kInPortAny), table, true);
}
std::shared_ptr<ActionConjunction> NewActionConjunction(uint8_t clause, uint8_t n_clause, uint32_t conj_id) {
  return std::make_shared<ActionConjunction>(clause, n_clause, conj_id);
}
FlowActionPtr NewActionNote(const Bytes& note) { return std::make_shared<ActionNote>(note); }
FlowActionPtr NewActionSetUUID(const uuid::UUID& id) { return std::make_shared<ActionSetUUID>(id); }
FlowActionPtr NewActionLogTimestamp(const uuid::UUID& rule_id, const uuid::UUID& bridge_id) {
  return std::make_shared<ActionLogTimestamp>(rule_id, bridge_id);
}
FlowActionPtr NewActionConnectionTracking(bool commit, bool force, std::optional<uint8_t> table,
                                          std::shared_ptr<ConnectionTrackingZone> zone,
                                          std::vector<of::ActionPtr> actions) {
  return std::make_shared<ActionConnectionTracking>(commit, force, table, std::move(zone), std::move(actions));
}
FlowActionPtr NewActionRouting(uint32_t vrf, std::vector<of::ActionPtr> actions) {
  return std::make_shared<ActionRouting>(vrf, std::move(actions));
}
FlowActionPtr NewActionController(uint16_t controller_id, PacketInReason reason, uint16_t max_length) {
  return std::make_shared<ActionController>(controller_id, reason, max_length);
}

// ---- decoding ----

std::shared_ptr<ActionConnectionTracking> decodeActionConnectionTracking(
    const std::shared_ptr<of::NXActionConnTrack>& action) {
  // A null action throws instead of yielding an empty action.
  if (!action) throw errors::Error("conntrack action is nil");
  std::shared_ptr<ConnectionTrackingZone> zone;
  // A non-zero ZoneSrc means the zone comes from a field. ZoneSrc holds the 32-bit field header,
  // which is split into four big-endian bytes for UnmarshalHeader.
  if (action->ZoneSrc != 0) {
    zone = NewConnectionTrackingZone();
    uint32_t src = action->ZoneSrc;
    Bytes header{uint8_t(src >> 24), uint8_t(src >> 16), uint8_t(src >> 8), uint8_t(src)};
    of::MatchField f;
    f.UnmarshalHeader(header);
    zone->SetSrcField(f);
    // ZoneOfsNbits packs the offset in the bits above the low six and stores the bit count minus
    // one in the low six bits. For example, 463 gives offset 463>>6 = 7 and bit count (463&63)+1 =
    // 16.
    zone->SetSrcRange(of::NewNXRangeByOfsNBits(action->ZoneOfsNbits >> 6, (action->ZoneOfsNbits & 0x3f) + 1));
  } else if (action->ZoneOfsNbits != 0) {
    zone = NewConnectionTrackingZone();
    zone->SetID(action->ZoneOfsNbits);
  }
  std::optional<uint8_t> table;
  // Table 255 decodes as no recirculation table, matching the value GetActionMessage sends when
  // none is set.
  if (action->RecircTable != 255) table = action->RecircTable;
  // Flag bit 0x1 is read as commit and bit 0x2 as force, and the nested codec actions are kept as
  // they are.
  return std::make_shared<ActionConnectionTracking>((action->Flags & 0x1) != 0, (action->Flags & 0x2) != 0, table,
                                                    zone, action->Actions);
}

// Checks run in this order and the first matching type wins. A null action matches none of them
// and reaches the final error with "<nil>".
FlowActionPtr decodeAction(const of::ActionPtr& action) {
  of::Action* a = action.get();
  if (auto v = dynamic_cast<of::ActionOutput*>(a)) return NewActionOutput(v->Port);
  if (auto v = dynamic_cast<of::ActionGroup*>(a)) return NewActionGroup(v->GroupId);
  if (auto v = dynamic_cast<of::ActionSetqueue*>(a)) return NewActionSetQueue(v->QueueId);
  // A push object is told apart by its header type. Only VLAN and MPLS pushes are supported, and
  // anything else throws.
  if (auto v = dynamic_cast<of::ActionPush*>(a)) {
    uint16_t type = v->ActHeader.Type;
    if (type == of::kActionTypePushVlan) return NewActionPushVlan(v->EtherType);
    if (type == of::kActionTypePushMpls) return NewActionPushMpls(v->EtherType);
    throw errors::Error(fmt::format("unsupported push action type: {}", type));
  }
  // Pop VLAN is recognised as an of::ActionDecNwTtl object whose header type is pop-vlan. Any
  // other such object moves on to the remaining checks.
  if (auto v = dynamic_cast<of::ActionDecNwTtl*>(a); v && v->ActHeader.Type == of::kActionTypePopVlan) {
    return NewActionPopVlan();
  }
  if (auto v = dynamic_cast<of::ActionSetField*>(a)) return vswitchd::NewActionSetField(v->Field);
  if (auto v = dynamic_cast<of::ActionCopyField*>(a)) {
    return vswitchd::NewActionCopyField(v->NBits, v->SrcOffset, v->DstOffset, v->OxmIdSrc, v->OxmIdDst);
  }
  // The table form is checked before the plain resubmit. It keeps the decoded table id and
  // conntrack flag, while the plain form decodes with no table and no conntrack.
  if (auto v = dynamic_cast<of::NXActionResubmitTable*>(a)) {
    return std::make_shared<ActionResubmit>(v->InPort, v->TableID, v->IsCT());
  }
  if (auto v = dynamic_cast<of::NXActionResubmit*>(a)) {
    return std::make_shared<ActionResubmit>(v->InPort, std::nullopt, false);
  }
  if (auto v = dynamic_cast<of::NXActionNote*>(a)) return NewActionNote(v->Note);
  if (auto v = dynamic_cast<of::NXActionConjunction*>(a)) return NewActionConjunction(v->Clause, v->NClause, v->ID);
  if (auto v = dynamic_cast<of::NXActionLearn*>(a)) {
    auto learn = NewLearnAction(v->TableID, v->Priority, v->IdleTimeout, v->HardTimeout, v->FinIdleTimeout,
                                v->FinHardTimeout, v->Flags, v->Cookie);
    // Specs are taken over from the codec action in one assignment instead of being rebuilt
    // through AddSpec.
    learn->specs_ = v->LearnSpecs;
    return learn;
  }
  // This test casts the shared pointer itself because decodeActionConnectionTracking takes
  // ownership-sharing access to the codec object.
  if (auto v = std::dynamic_pointer_cast<of::NXActionConnTrack>(action)) return decodeActionConnectionTracking(v);
  if (auto v = dynamic_cast<of::NXActionController*>(a)) {
    return NewActionController(v->ControllerID, PacketInReason{v->Reason}, v->MaxLen);
  }
  if (auto v = dynamic_cast<of::NXActionSetUUID*>(a)) return NewActionSetUUID(FromBytes(v->UUID));
  if (auto v = dynamic_cast<of::NXActionLogTimestamp*>(a)) {
    return NewActionLogTimestamp(FromBytes(v->UUID), FromBytes(v->BridgeUUID));
  }
  if (auto v = dynamic_cast<of::NXActionRouting*>(a)) return NewActionRouting(v->Vrf, v->Actions);
  // Any action type without a wrapper ends here with its codec type name in the error.
  throw errors::Error(fmt::format("unsupported action type: {}", a ? a->TypeName() : "<nil>"));
}

}  // namespace corvane::adapter::ovs::vswitchd
