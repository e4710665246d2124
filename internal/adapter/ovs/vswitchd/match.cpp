/*
 * Keeps a flow's match record and moves it between three forms: text keys looked up through a
 * descriptor table, wire match fields, and the record's own members. Register matches of every
 * width share one store of sixteen 32-bit value and mask words, so NX, X and XX registers are
 * views of the same slots. MarshalMessage emits the set fields in a fixed order, with masked
 * values cut down to their mask. UnmarshalMessage dispatches each field first on its value type
 * and then on its class and field number. Equals and DeepCopy both go through the encoding, so
 * records that encode alike compare equal, and a copy holds what the decoder would build.
 */
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/text_util.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <typeinfo>

#include "pkg/quarnel/openflow15/fields.h"

namespace corvane::adapter::ovs::vswitchd {

using quarnel::util::MessagePtr;

// ---- value carriers ----

Bytes PortField::MarshalBinary() { return {uint8_t(Port >> 8), uint8_t(Port)}; }
// The port is read big-endian from the first two bytes, so {0x01, 0xbb} gives 443; any bytes after
// them are ignored.
void PortField::UnmarshalBinary(ByteView data) {
  if (data.size() < 2) throw errors::Error("the []byte is too short to unmarshal a full PortField message");
  Port = uint16_t(data[0] << 8 | data[1]);
}

Bytes ProtocolField::MarshalBinary() { return {Protocol}; }
void ProtocolField::UnmarshalBinary(ByteView data) {
  // Only the first byte is read; any bytes after it are ignored.
  if (data.empty()) throw errors::Error("the []byte is too short to unmarshal a full ProtocolField message");
  Protocol = data[0];
}

// ---- record ----

FlowMatch NewFlowMatch() { return FlowMatch(); }

// Clears every other VLAN form, so that MarshalMessage, which checks NonVlan first, encodes only
// the untagged match.
void FlowMatch::setNonVlan() {
  NonVlan = true;
  VlanId.reset();
  VlanMask.reset();
  VlanTci.reset();
  VlanTciMask.reset();
}

namespace {

// One row of the descriptor table: the text key of a field (or of the field
// whose mask it is) and how to test and clear it.
struct FieldDescriptor {
  // The text key, possibly with alternatives separated by '|'; field() splits on the bars and
  // trims each alternative before comparing.
  const char* key;
  // True on the row for a field's mask, which shares its key with the value row; field() picks
  // between the two rows by this flag alone.
  bool mask;
  std::function<bool(const FlowMatch&)> is_unset;
  std::function<void(FlowMatch&)> clear;
};

template <typename T>
FieldDescriptor Opt(const char* key, bool mask, std::optional<T> FlowMatch::*member) {
  return {key, mask, [member](const FlowMatch& m) { return !(m.*member).has_value(); },
          [member](FlowMatch& m) { (m.*member).reset(); }};
}
template <typename T>
FieldDescriptor Plain(const char* key, bool mask, T FlowMatch::*member) {
  return {key, mask, [member](const FlowMatch& m) { return m.*member == T{}; },
          [member](FlowMatch& m) { m.*member = T{}; }};
}

// Declaration order of the record.
const std::vector<FieldDescriptor>& Descriptors() {
  // Built once on first use; initialization of a function-local static is thread-safe in C++. The
  // row order must stay fixed, because FieldRef holds a row index.
  static const std::vector<FieldDescriptor> table = [] {
    using M = FlowMatch;
    std::vector<FieldDescriptor> t = {
        Plain("priority", false, &M::Priority),
        Plain("in_port", false, &M::InputPort),
        Opt("dl_dst", false, &M::MacDa),
        Opt("dl_dst", true, &M::MacDaMask),
        Opt("dl_src", false, &M::MacSa),
        Opt("dl_src", true, &M::MacSaMask),
        Plain("dl_type", false, &M::Ethertype),
        Plain("dl_vlan=none", false, &M::NonVlan),
        Opt("vlan_vid", false, &M::VlanId),
        Opt("vlan_vid", true, &M::VlanMask),
        Opt("vlan_tci", false, &M::VlanTci),
        Opt("vlan_tci", true, &M::VlanTciMask),
        Plain("arp_op", false, &M::ArpOper),
        Opt("arp_sha", false, &M::ArpSha),
        Opt("arp_tha", false, &M::ArpTha),
        Opt("arp_spa", false, &M::ArpSpa),
        Opt("arp_tpa", false, &M::ArpTpa),
        Opt("nw_src", false, &M::IpSa),
        Opt("nw_src", true, &M::IpSaMask),
        Opt("nw_dst", false, &M::IpDa),
        Opt("nw_dst", true, &M::IpDaMask),
        Opt("ipv6_src", false, &M::Ipv6Sa),
        Opt("ipv6_src", true, &M::Ipv6SaMask),
        Opt("ipv6_dst", false, &M::Ipv6Da),
        Opt("ipv6_dst", true, &M::Ipv6DaMask),
        Opt("ct_nw_src", false, &M::CtIpSa),
        Opt("ct_nw_src", true, &M::CtIpSaMask),
        Opt("ct_nw_dst", false, &M::CtIpDa),
        Opt("ct_nw_dst", true, &M::CtIpDaMask),
        Opt("ct_ipv6_src", false, &M::CtIpv6Sa),
        Opt("ct_ipv6_src", true, &M::CtIpv6SaMask),
        Opt("ct_ipv6_dst", false, &M::CtIpv6Da),
        Opt("ct_ipv6_dst", true, &M::CtIpv6DaMask),
        Plain("nw_proto", false, &M::IpProto),
        Plain("ct_nw_proto", false, &M::CtIpProto),
        Plain("ip_dscp", false, &M::IpDscp),
        Plain("tp_src", false, &M::SrcPort),
        Opt("tp_src", true, &M::SrcPortMask),
        Plain("tp_dst", false, &M::DstPort),
        Opt("tp_dst", true, &M::DstPortMask),
        Plain("ct_tp_src", false, &M::CtTpSrcPort),
        Plain("ct_tp_dst", false, &M::CtTpDstPort),
        Opt("icmp_code", false, &M::Icmp4Code),
        Opt("icmp_type", false, &M::Icmp4Type),
        Opt("icmpv6_code", false, &M::Icmp6Code),
        Opt("icmpv6_type", false, &M::Icmp6Type),
        Opt("nd_target", false, &M::NdTarget),
        Opt("nd_target", true, &M::NdTargetMask),
        Opt("nd_sll", false, &M::NdSll),
        Opt("nd_tll", false, &M::NdTll),
        Opt("nw_ttl", false, &M::IpTtl),
        Opt("metadata", false, &M::Metadata),
        Opt("metadata", true, &M::MetadataMask),
        Opt("vni", false, &M::Vni),
        Opt("vni", true, &M::VniMask),
        Opt("tun_id", false, &M::TunnelId),
        Opt("tun_dst", false, &M::TunnelDst),
        Opt("tcp_flags", false, &M::TcpFlags),
        Opt("tcp_flags", true, &M::TcpFlagsMask),
        Opt("conj_id", false, &M::ConjunctionID),
        Opt("ct_state", false, &M::CtStates),
        Plain("ct_mark", false, &M::CtMark),
        Opt("ct_mark", true, &M::CtMarkMask),
        Plain("ct_label_lo", false, &M::CtLabelLo),
        Plain("ct_label_lo", true, &M::CtLabelLoMask),
        Plain("ct_label_hi", false, &M::CtLabelHi),
        Plain("ct_label_hi", true, &M::CtLabelHiMask),
        Plain("actset_output", false, &M::ActsetOutput),
        {"tun_metadataN", false, [](const FlowMatch& m) { return m.TunMetadatas.empty(); },
         [](FlowMatch& m) { m.TunMetadatas.clear(); }},
        Plain("pkt_mark", false, &M::PktMark),
        Opt("pkt_mark", true, &M::PktMarkMask),
    };
    return t;
  }();
  return table;
}

}  // namespace

// A FieldRef holds a raw pointer to its match and a row index, so the match must outlive it.
bool FieldRef::IsUnset() const { return Descriptors()[index_].is_unset(*match_); }
void FieldRef::Clear() const { Descriptors()[index_].clear(*match_); }

// "ovs-field" searches value rows and "ovs-field-mask" searches mask rows; any other descriptor
// key gives nullopt. The first row whose trimmed alternative equals text_key exactly wins, so
// "dl_dst" under "ovs-field-mask" yields MacDaMask.
std::optional<FieldRef> FlowMatch::field(std::string_view descriptor_key, std::string_view text_key) {
  bool want_mask;
  if (descriptor_key == "ovs-field") {
    want_mask = false;
  } else if (descriptor_key == "ovs-field-mask") {
    want_mask = true;
  } else {
    return std::nullopt;
  }
  const auto& table = Descriptors();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].mask != want_mask) continue;
    std::string_view alternatives = table[i].key;
    while (true) {
      size_t bar = alternatives.find('|');
      if (Trim(alternatives.substr(0, bar)) == text_key) return FieldRef(this, i);
      if (bar == std::string_view::npos) break;
      alternatives.remove_prefix(bar + 1);
    }
  }
  return std::nullopt;
}

// ---- registers ----

void FlowMatch::AddNXRegister(const NxRegisterValue* value) {
  if (value == nullptr) throw errors::Error("reg must not be nil");
  if (value->ID > 15) throw errors::Error(fmt::format("reg{} is out of range", value->ID));
  // A zero mask means the whole register. Data bits outside the mask are dropped, so data 0x1234
  // under mask 0xff00 is stored as 0x1200.
  uint32_t mask = value->Mask != 0 ? value->Mask : 0xffffffffu;
  uint32_t data = value->Data & mask;
  uint32_t& cur_mask = regMask_[value->ID];
  uint32_t& cur_value = regValue_[value->ID];
  // A zero mask marks an unused slot, and the first slice is stored as given.
  if (cur_mask == 0) {
    cur_mask = mask;
    cur_value = data;
    return;
  }
  uint32_t old = cur_value & cur_mask;
  // Slices merge when they agree where they overlap. For example, mask 0xff00 with value 0x1200
  // already held, plus mask 0x00ff with data 0x34, gives mask 0xffff with value 0x1234. Different
  // bits under a shared mask bit throw.
  if ((mask & cur_mask & (old ^ data)) != 0) {
    throw errors::Error(fmt::format("reg{} overlapping slices conflict", value->ID));
  }
  cur_mask |= mask;
  cur_value = (old | data) & cur_mask;
}

void FlowMatch::setNXRegister(const NxRegisterValue* value) {
  if (value == nullptr) throw errors::Error("reg must not be nil");
  if (value->ID > 15) throw errors::Error(fmt::format("reg{} is out of range", value->ID));
  uint32_t mask = value->Mask != 0 ? value->Mask : 0xffffffffu;
  // Unlike AddNXRegister, this replaces the slot outright, with no merging and no conflict check.
  regMask_[value->ID] = mask;
  regValue_[value->ID] = value->Data & mask;
}

std::optional<NxRegisterValue> FlowMatch::NxRegister(uint8_t id) const {
  if (id > 15 || regMask_[id] == 0) return std::nullopt;
  uint32_t mask = regMask_[id];
  // An exact mask is reported as 0, the same convention the setters accept for a whole register.
  return NxRegisterValue{id, regValue_[id] & mask, mask == 0xffffffffu ? 0u : mask};
}

void FlowMatch::AddXRegister(const XRegisterValue* value) {
  if (value == nullptr) throw errors::Error("xreg must not be nil");
  if (value->ID > 7) throw errors::Error(fmt::format("xreg{} is out of range", value->ID));
  uint64_t mask = value->Mask != 0 ? value->Mask : ~uint64_t{0};
  uint64_t masked = value->Data & mask;
  // xreg n overlays reg 2n for the high half and reg 2n+1 for the low half: xreg1 holds reg2 and
  // reg3. The call overwrites both words, with no merging. A mask of 0x00000000ffffffff leaves reg
  // 2n with mask 0, which reads as unused.
  int hi = 2 * value->ID;
  regMask_[hi] = uint32_t(mask >> 32);
  regValue_[hi] = uint32_t(masked >> 32);
  regMask_[hi + 1] = uint32_t(mask);
  regValue_[hi + 1] = uint32_t(masked);
}

std::optional<XRegisterValue> FlowMatch::XRegister(uint8_t id) const {
  if (id > 7) return std::nullopt;
  int hi = 2 * id;
  // The xreg is reported whenever either half is in use, so a single NX register also shows up
  // here as half of an xreg.
  if (regMask_[hi] == 0 && regMask_[hi + 1] == 0) return std::nullopt;
  XRegisterValue v;
  v.ID = id;
  v.Data = uint64_t(regValue_[hi] & regMask_[hi]) << 32 | (regValue_[hi + 1] & regMask_[hi + 1]);
  bool exact = regMask_[hi] == 0xffffffffu && regMask_[hi + 1] == 0xffffffffu;
  // Only a fully exact pair reports mask 0; any other pair reports both halves joined, for example
  // 0x00000000ffffffff for a low half alone.
  v.Mask = exact ? 0 : (uint64_t(regMask_[hi]) << 32 | regMask_[hi + 1]);
  return v;
}

void FlowMatch::AddXXRegister(const XXRegisterValue* value) {
  if (value == nullptr) throw errors::Error("xxreg must not be nil");
  if (value->ID > 3) throw errors::Error(fmt::format("xxreg{} is out of range", value->ID));
  std::array<uint8_t, 16> b{};
  const Bytes& d = value->Data;
  // The value is packed big-endian into 16 bytes. Longer data keeps its last 16 bytes, and shorter
  // data is padded with leading zeros: {0xab, 0xcd} on xxreg0 leaves reg0 to reg2 at 0 and reg3 at
  // 0x0000abcd.
  if (d.size() >= 16) {
    std::copy(d.end() - 16, d.end(), b.begin());
  } else {
    std::copy(d.begin(), d.end(), b.begin() + (16 - d.size()));
  }
  for (int i = 0; i < 4; ++i) {
    int reg = 4 * value->ID + i;
    regValue_[reg] = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3];
    // Every word is made exact, so an xxreg never carries a mask.
    regMask_[reg] = 0xffffffffu;
  }
}

std::optional<XXRegisterValue> FlowMatch::XXRegister(uint8_t id) const {
  if (id > 3) return std::nullopt;
  XXRegisterValue v;
  v.ID = id;
  for (int i = 0; i < 4; ++i) {
    int reg = 4 * id + i;
    // The xxreg is reported only when all four words are exact; any masked or unused word hides
    // it, even while the words hold values.
    if (regMask_[reg] != 0xffffffffu) return std::nullopt;
    uint32_t x = regValue_[reg];
    v.Data.insert(v.Data.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
  }
  return v;
}

// ---- wire encoding ----

namespace {

of::MatchField Make(uint16_t cls, uint8_t field, MessagePtr value, MessagePtr mask = nullptr) {
  of::MatchField f;
  f.Class = cls;
  f.Field = field;
  f.HasMask = mask != nullptr;
  // The length counts both the value and the mask, so a masked 4-byte field has length 8.
  f.Length = uint8_t(value->Len() + (mask ? mask->Len() : 0));
  f.Value = std::move(value);
  f.Mask = std::move(mask);
  return f;
}

of::MatchField Named(const char* name, MessagePtr value, MessagePtr mask = nullptr) {
  auto h = of::FindFieldHeaderByName(name, false);
  return Make(h.Class, h.Field, std::move(value), std::move(mask));
}

Bytes IPBytes(const net::IP& ip) { return Bytes(ip.bytes().begin(), ip.bytes().end()); }
// Both the optional and the plain form return nullopt or bytes, so masks and values pass through
// the same helpers.
std::optional<Bytes> IPBytes(const std::optional<net::IP>& ip) {
  if (!ip) return std::nullopt;
  return IPBytes(*ip);
}
std::optional<Bytes> MACBytes(const std::optional<net::HardwareAddr>& mac) {
  if (!mac) return std::nullopt;
  return mac->bytes();
}

template <typename T, typename V>
MessagePtr Val(V v) {
  return std::make_shared<T>(v);
}

template <typename T>
MessagePtr MaskOf(const std::optional<Bytes>& m) {
  if (!m) return nullptr;
  return std::make_shared<T>(*m);
}

// Big-endian, hi first: hi = 1 and lo = 2 give byte 7 = 1 and byte 15 = 2, with every other byte
// 0.
Bytes Label(uint64_t hi, uint64_t lo) {
  Bytes b(16);
  for (int i = 0; i < 8; ++i) {
    b[i] = uint8_t(hi >> (56 - 8 * i));
    b[8 + i] = uint8_t(lo >> (56 - 8 * i));
  }
  return b;
}

std::shared_ptr<of::CTLabel> LabelValue(uint64_t hi, uint64_t lo) {
  auto v = std::make_shared<of::CTLabel>();
  auto b = Label(hi, lo);
  std::copy(b.begin(), b.end(), v->Data.begin());
  return v;
}

// The switch refuses a value with bits outside its mask, so a masked field
// carries only the bits it matches; matches that differ only there are the
// same match and encode alike.
void ReduceToMask(of::MatchField& f) {
  if (!f.HasMask || !f.Mask) return;
  Bytes value = f.Value->MarshalBinary();
  Bytes mask = f.Mask->MarshalBinary();
  // Fields whose value and mask differ in size are left as they are.
  if (value.size() != mask.size()) return;
  bool changed = false;
  for (size_t i = 0; i < value.size(); ++i) {
    uint8_t reduced = value[i] & mask[i];
    changed |= reduced != value[i];
    value[i] = reduced;
  }
  if (!changed) return;
  f.Value = of::DecodeMatchField(f.Class, f.Field, f.Length, f.HasMask, value);
}

}  // namespace

of::Match FlowMatch::MarshalMessage() const {
  constexpr uint16_t kBasic = of::kOxmClassOpenflowBasic;
  constexpr uint16_t kNx1 = of::kOxmClassNxm1;
  of::Match m = of::NewMatch();
  auto add = [&m](of::MatchField f) {
    ReduceToMask(f);
    m.AddField(f);
  };
  // Plain members are emitted only when nonzero, so a plain field cannot match on the value 0.
  if (InputPort != 0) add(of::NewInPortField(InputPort));
  if (MacDa) add(of::NewEthDstField(MacDa->bytes(), MACBytes(MacDaMask)));
  if (MacSa) add(of::NewEthSrcField(MacSa->bytes(), MACBytes(MacSaMask)));
  if (Ethertype != 0) add(of::NewEthTypeField(Ethertype));
  // Only one VLAN form goes out, chosen in order: NonVlan, then TCI, then VID with mask, then VID
  // alone. A masked VID gets the tag-present bit 0x1000 added to its mask. A bare VID 100 becomes
  // TCI 0x1064 under mask 0x1fff.
  if (NonVlan) {
    add(of::NewVlanTciField(0x0000, 0x0fff));
  } else if (VlanTci) {
    add(of::NewVlanTciField(*VlanTci, VlanTciMask));
  } else if (VlanId && VlanMask) {
    add(of::NewVlanIdField(*VlanId, uint16_t(*VlanMask | 0x1000)));
  } else if (VlanId) {
    add(of::NewVlanTciField(uint16_t(*VlanId | 0x1000), 0x1fff));
  }
  if (ArpOper != 0) add(of::NewArpOperField(ArpOper));
  if (ArpTha) add(of::NewArpThaField(ArpTha->bytes()));
  if (ArpSha) add(of::NewArpShaField(ArpSha->bytes()));
  if (ArpTpa) add(of::NewArpTpaField(IPBytes(*ArpTpa)));
  if (ArpSpa) add(of::NewArpSpaField(IPBytes(*ArpSpa)));
  if (IpDa) add(of::NewIpv4DstField(IPBytes(*IpDa), IPBytes(IpDaMask)));
  if (IpSa) add(of::NewIpv4SrcField(IPBytes(*IpSa), IPBytes(IpSaMask)));
  if (Ipv6Da) add(of::NewIpv6DstField(IPBytes(*Ipv6Da), IPBytes(Ipv6DaMask)));
  if (Ipv6Sa) add(of::NewIpv6SrcField(IPBytes(*Ipv6Sa), IPBytes(Ipv6SaMask)));
  if (IpProto != 0) add(of::NewIpProtoField(IpProto));
  if (IpDscp != 0) add(of::NewIpDscpField(IpDscp));
  // Ports are emitted only for protocol 6, 17 or 132, and for any other protocol they are dropped.
  // The source field number is 13 for 6, 15 for 17 and 17 for 132, and the destination number is
  // one higher, so a UDP destination port is field 16.
  bool ports = IpProto == 6 || IpProto == 17 || IpProto == 132;
  uint8_t port_base = IpProto == 6 ? 13 : IpProto == 17 ? 15 : 17;
  auto port_mask = [](const std::optional<uint16_t>& mask) -> MessagePtr {
    return mask ? std::make_shared<of::PortField>(*mask) : nullptr;
  };
  if (ports && SrcPort != 0) {
    add(Make(kBasic, port_base, std::make_shared<of::PortField>(SrcPort), port_mask(SrcPortMask)));
  }
  if (ports && DstPort != 0) {
    add(Make(kBasic, uint8_t(port_base + 1), std::make_shared<of::PortField>(DstPort), port_mask(DstPortMask)));
  }
  // TCP flags are emitted only when IpProto is 6.
  if (IpProto == 6 && TcpFlags) add(of::NewTcpFlagsField(*TcpFlags, TcpFlagsMask));
  if (Metadata) add(of::NewMetadataField(*Metadata, MetadataMask));
  if (Vni) add(of::NewVniField(*Vni, VniMask));
  if (TunnelId) add(of::NewTunnelIdField(*TunnelId));
  if (TunnelDst) {
    if (TunnelDst->IsV4()) {
      add(of::NewTunnelIpv4DstField(IPBytes(TunnelDst->To4())));
    } else {
      add(of::NewTunnelIpv6DstField(IPBytes(*TunnelDst)));
    }
  }
  if (ConjunctionID) add(of::NewConjIDMatchField(*ConjunctionID));
  // Every register reaches the wire as part of an xreg pair. For example, reg3 alone goes out as
  // xreg1 with mask 0x00000000ffffffff, and an xxreg goes out as two exact xregs.
  for (uint8_t n = 0; n < 8; ++n) {
    if (auto x = XRegister(n)) add(x->MarshalField());
  }
  if (CtStates) {
    // A state read from text without a mask constrains the bits it names.
    of::CTStates st = *CtStates;
    if (st.Mask == 0) st.Mask = st.Data;
    add(of::NewCTStateMatchField(st));
  }
  // The mark goes out when it is nonzero or when a mask is held; the mask pointer is passed only
  // when a mask is held.
  if (CtMark != 0 || CtMarkMask) {
    uint32_t mask = CtMarkMask.value_or(0);
    add(of::NewCTMarkMatchField(CtMark, CtMarkMask ? &mask : nullptr));
  }
  // The label goes out when any word is nonzero, and a mask is attached only when a mask word is
  // nonzero.
  if (CtLabelHiMask != 0 || CtLabelLoMask != 0 || CtLabelHi != 0 || CtLabelLo != 0) {
    MessagePtr mask;
    if (CtLabelHiMask != 0 || CtLabelLoMask != 0) mask = LabelValue(CtLabelHiMask, CtLabelLoMask);
    add(Named("NXM_NX_CT_LABEL", LabelValue(CtLabelHi, CtLabelLo), mask));
  }
  if (ActsetOutput != 0) add(of::NewActsetOutputField(ActsetOutput));
  // Only slots 0 to 7 are emitted, in slot order; entries under other keys are ignored. A range
  // becomes mask bytes, and without one the mask stays empty.
  for (int i = 0; i < 8; ++i) {
    auto it = TunMetadatas.find(uint8_t(i));
    if (it == TunMetadatas.end()) continue;
    const NXTunMetadata& tm = it->second;
    Bytes mask;
    if (tm.Range) mask = getMaskBytes(tm.Range->GetOfs(), tm.Range->GetNbits());
    add(of::NewTunMetadataField(i, getDataBytes(tm.Data, tm.Range), mask));
  }
  // MaskOf builds the value as well as the mask; the value is never null here because CtIpSa is
  // set.
  if (CtIpSa) add(Named("NXM_NX_CT_NW_SRC", MaskOf<of::Ipv4SrcField>(IPBytes(CtIpSa)),
                               MaskOf<of::Ipv4SrcField>(IPBytes(CtIpSaMask))));
  if (CtIpDa) add(Named("NXM_NX_CT_NW_DST", MaskOf<of::Ipv4DstField>(IPBytes(CtIpDa)),
                               MaskOf<of::Ipv4DstField>(IPBytes(CtIpDaMask))));
  if (CtIpProto != 0) add(Named("NXM_NX_CT_NW_PROTO", std::make_shared<ProtocolField>(CtIpProto)));
  if (CtIpv6Sa) add(Named("NXM_NX_CT_IPV6_SRC", MaskOf<of::Ipv6SrcField>(IPBytes(CtIpv6Sa)),
                                 MaskOf<of::Ipv6SrcField>(IPBytes(CtIpv6SaMask))));
  if (CtIpv6Da) add(Named("NXM_NX_CT_IPV6_DST", MaskOf<of::Ipv6DstField>(IPBytes(CtIpv6Da)),
                                 MaskOf<of::Ipv6DstField>(IPBytes(CtIpv6DaMask))));
  if (CtTpSrcPort != 0) add(Named("NXM_NX_CT_TP_SRC", std::make_shared<PortField>(CtTpSrcPort)));
  if (CtTpDstPort != 0) add(Named("NXM_NX_CT_TP_DST", std::make_shared<PortField>(CtTpDstPort)));
  // ICMP fields are built with explicit field numbers, and the decoder maps the same numbers back.
  if (Icmp4Type) add(Make(kBasic, 19, Val<of::IcmpTypeField>(*Icmp4Type)));
  if (Icmp4Code) add(Make(kBasic, 20, Val<of::IcmpCodeField>(*Icmp4Code)));
  if (Icmp6Type) add(Make(kBasic, 29, Val<of::IcmpTypeField>(*Icmp6Type)));
  if (Icmp6Code) add(Make(kBasic, 30, Val<of::IcmpCodeField>(*Icmp6Code)));
  if (NdTarget) add(Make(kNx1, 23, MaskOf<of::Ipv6DstField>(IPBytes(NdTarget)),
                                MaskOf<of::Ipv6DstField>(IPBytes(NdTargetMask))));
  if (NdSll) add(Make(kNx1, 24, std::make_shared<of::EthDstField>(NdSll->bytes())));
  if (NdTll) add(Make(kNx1, 25, std::make_shared<of::EthSrcField>(NdTll->bytes())));
  if (IpTtl) add(Make(kNx1, 29, Val<of::TtlField>(*IpTtl)));
  // PktMark 0 emits nothing, even when a mask is held.
  if (PktMark != 0) {
    MessagePtr mask = PktMarkMask ? Val<of::Uint32Message>(*PktMarkMask) : nullptr;
    add(Make(kNx1, 33, Val<of::Uint32Message>(PktMark), mask));
  }
  return m;
}

// ---- wire decoding ----

namespace {

std::string TypeName(const quarnel::util::Message* v) {
  if (v == nullptr) return "<nil>";
  const char* mangled = typeid(*v).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, which is why it is released with free. The
  // mangled name is used when demangling fails, and the namespace part is cut off.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

[[noreturn]] void UnexpectedField(const of::MatchField& f) {
  throw errors::Error(fmt::format("unexpected field {}", f.Field));
}

template <typename T>
std::shared_ptr<T> MaskAs(const of::MatchField& f) {
  if (!f.Mask) return nullptr;
  auto m = std::dynamic_pointer_cast<T>(f.Mask);
  // A mask of a different type than the value's throws rather than being skipped.
  if (!m) throw errors::Error(fmt::format("unexpected mask {}", TypeName(f.Mask.get())));
  return m;
}

net::IP ToIP(const Bytes& b) { return net::IP(ByteView(b)); }
std::optional<net::IP> MaskIP(const std::shared_ptr<of::Ipv4AddrField>& m) {
  if (!m) return std::nullopt;
  return ToIP(m->Addr);
}
std::optional<net::IP> MaskIP6(const std::shared_ptr<of::Ipv6AddrField>& m) {
  if (!m) return std::nullopt;
  return ToIP(m->Addr);
}
std::optional<net::HardwareAddr> MaskMAC(const std::shared_ptr<of::EthAddrField>& m) {
  if (!m) return std::nullopt;
  return net::HardwareAddr(m->Addr);
}

uint64_t Read64(const uint8_t* p) {
  uint64_t v = 0;
  // Reads 8 bytes big-endian, matching Label.
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

void FlowMatch::UnmarshalMessage(const of::Match& match) {
  // Fields are applied onto the existing members without clearing them first; DeepCopy decodes
  // into a fresh record. A repeated field overwrites the earlier one, except registers, which
  // merge through AddNXRegister and can throw on a conflict.
  for (const of::MatchField& f : match.Fields) {
    const quarnel::util::Message* value = f.Value.get();
    const uint16_t cls = f.Class;
    const uint8_t num = f.Field;
    auto is = [&](uint16_t c, uint8_t n) { return cls == c && num == n; };
    constexpr uint16_t kB = of::kOxmClassOpenflowBasic;
    constexpr uint16_t kN0 = of::kOxmClassNxm0;
    constexpr uint16_t kN1 = of::kOxmClassNxm1;
    constexpr uint16_t kX = of::kOxmClassExperimenter;

    // The value type picks the branch and the class and field number pick the member; a known type
    // at any other position throws through UnexpectedField.
    if (auto v = dynamic_cast<const of::InPortField*>(value)) {
      if (!is(kB, 0)) UnexpectedField(f);
      InputPort = v->InPort;
    } else if (auto v = dynamic_cast<const of::EthAddrField*>(value)) {
      auto mask = MaskAs<of::EthAddrField>(f);
      if (is(kB, 3) || is(kN0, 1)) {
        MacDa = net::HardwareAddr(v->Addr);
        MacDaMask = MaskMAC(mask);
      } else if (is(kB, 4) || is(kN0, 2)) {
        MacSa = net::HardwareAddr(v->Addr);
        MacSaMask = MaskMAC(mask);
      } else if (is(kB, 24) || is(kN1, 17)) {
        ArpSha = net::HardwareAddr(v->Addr);
      } else if (is(kB, 25) || is(kN1, 18)) {
        ArpTha = net::HardwareAddr(v->Addr);
      } else if (is(kN1, 24) || is(kB, 32)) {
        NdSll = net::HardwareAddr(v->Addr);
      } else if (is(kN1, 25) || is(kB, 33)) {
        NdTll = net::HardwareAddr(v->Addr);
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::EthTypeField*>(value)) {
      if (!is(kB, 5) && !is(kN0, 3)) UnexpectedField(f);
      Ethertype = v->EthType;
    } else if (auto v = dynamic_cast<const of::VlanTciField*>(value)) {
      if (!is(kN0, 4)) UnexpectedField(f);
      auto mask = MaskAs<of::VlanTciField>(f);
      uint16_t t = v->VlanTci;
      // Only the exact form that NonVlan writes reads back as NonVlan. Any
      // other mask is kept: 0x0000/0x1fff (what the switch learns from an
      // untagged frame) and 0x0000/0x0fff are different flows to the
      // switch, and a restored flow must be the one that was dumped.
      if (t == 0 && mask && mask->VlanTci == 0x0fff) {
        setNonVlan();
      } else {
        NonVlan = false;
        VlanTci = t;
        if (mask) VlanTciMask = mask->VlanTci;
      }
    } else if (auto v = dynamic_cast<const of::VlanIdField*>(value)) {
      if (!is(kB, 6)) UnexpectedField(f);
      auto mask = MaskAs<of::VlanIdField>(f);
      uint16_t vid = v->VlanId;
      if (vid == 0 && mask && mask->VlanId == 0x0fff) {
        setNonVlan();  // how the switch reports the NonVlan form
      } else if ((vid & 0x1000) == 0) {
        // No tag present (OFPVID_NONE), exactly or under a mask: kept in
        // the TCI form, whose bits are the same, so it is written back as
        // dumped.
        NonVlan = false;
        VlanTci = vid;
        if (mask) {
          VlanTciMask = mask->VlanId;
        } else {
          VlanTciMask = 0x1fff;
        }
      } else {
        NonVlan = false;
        // The presence bit is dropped from the stored VID but kept in any stored mask. A bare
        // 0x1064 reads as VlanId 100 with no mask, which MarshalMessage writes as TCI 0x1064 under
        // 0x1fff.
        VlanId = uint16_t(vid & 0x0fff);
        if (mask) {
          VlanMask = mask->VlanId;
        } else {
          VlanMask.reset();
        }
      }
    } else if (auto v = dynamic_cast<const of::ArpOperField*>(value)) {
      if (!is(kB, 21) && !is(kN0, 15)) UnexpectedField(f);
      ArpOper = v->ArpOper;
    } else if (auto v = dynamic_cast<const of::Ipv4AddrField*>(value)) {
      auto mask = MaskAs<of::Ipv4AddrField>(f);
      if (is(kB, 22) || is(kN0, 16)) {
        ArpSpa = ToIP(v->Addr);
      } else if (is(kB, 23) || is(kN0, 17)) {
        ArpTpa = ToIP(v->Addr);
      } else if (is(kB, 11) || is(kN0, 7)) {
        IpSa = ToIP(v->Addr);
        IpSaMask = MaskIP(mask);
      } else if (is(kB, 12) || is(kN0, 8)) {
        IpDa = ToIP(v->Addr);
        IpDaMask = MaskIP(mask);
      } else if (is(kN1, 120)) {
        CtIpSa = ToIP(v->Addr);
        CtIpSaMask = MaskIP(mask);
      } else if (is(kN1, 121)) {
        CtIpDa = ToIP(v->Addr);
        CtIpDaMask = MaskIP(mask);
      } else if (is(kN1, 32)) {
        // An IPv4 tunnel destination arrives at NXM1 field 32 and an IPv6 one at field 110; both
        // fill the same TunnelDst.
        TunnelDst = ToIP(v->Addr);
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::Ipv6AddrField*>(value)) {
      auto mask = MaskAs<of::Ipv6AddrField>(f);
      if (is(kB, 26) || is(kN1, 19)) {
        Ipv6Sa = ToIP(v->Addr);
        Ipv6SaMask = MaskIP6(mask);
      } else if (is(kB, 27) || is(kN1, 20)) {
        Ipv6Da = ToIP(v->Addr);
        Ipv6DaMask = MaskIP6(mask);
      } else if (is(kN1, 122)) {
        CtIpv6Sa = ToIP(v->Addr);
        CtIpv6SaMask = MaskIP6(mask);
      } else if (is(kN1, 123)) {
        CtIpv6Da = ToIP(v->Addr);
        CtIpv6DaMask = MaskIP6(mask);
      } else if (is(kN1, 23) || is(kB, 31)) {
        NdTarget = ToIP(v->Addr);
        NdTargetMask = MaskIP6(mask);
      } else if (is(kN1, 110)) {
        TunnelDst = ToIP(v->Addr);
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::IpProtoField*>(value)) {
      if (is(kB, 10) || is(kN0, 6)) {
        IpProto = v->Protocol;
      } else if (is(kN1, 119)) {
        CtIpProto = v->Protocol;
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const ProtocolField*>(value)) {
      // ProtocolField is this file's own carrier, the one MarshalMessage uses for CtIpProto, so it
      // is accepted only there.
      if (!is(kN1, 119)) UnexpectedField(f);
      CtIpProto = v->Protocol;
    } else if (auto v = dynamic_cast<const of::IpDscpField*>(value)) {
      if (!is(kB, 8)) UnexpectedField(f);
      IpDscp = v->Dscp;
    } else if (auto v = dynamic_cast<const of::PortField*>(value)) {
      auto mask = MaskAs<of::PortField>(f);
      // All three source numbers map to SrcPort, and all three destination numbers to DstPort,
      // whatever the protocol. Re-encoding takes the field number from IpProto again.
      if (is(kB, 13) || is(kB, 15) || is(kB, 17)) {
        SrcPort = v->Port;
        if (mask) SrcPortMask = mask->Port;
        else SrcPortMask.reset();
      } else if (is(kB, 14) || is(kB, 16) || is(kB, 18)) {
        DstPort = v->Port;
        if (mask) DstPortMask = mask->Port;
        else DstPortMask.reset();
      } else if (is(kN1, 124)) {
        CtTpSrcPort = v->Port;
      } else if (is(kN1, 125)) {
        CtTpDstPort = v->Port;
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const PortField*>(value)) {
      // This file's PortField, the one MarshalMessage uses for the conntrack ports, is accepted
      // only at those two positions.
      if (is(kN1, 124)) {
        CtTpSrcPort = v->Port;
      } else if (is(kN1, 125)) {
        CtTpDstPort = v->Port;
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::IcmpTypeField*>(value)) {
      if (is(kB, 19)) {
        Icmp4Type = v->Type;
      } else if (is(kB, 29)) {
        Icmp6Type = v->Type;
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::IcmpCodeField*>(value)) {
      if (is(kB, 20)) {
        Icmp4Code = v->Code;
      } else if (is(kB, 30)) {
        Icmp6Code = v->Code;
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::TtlField*>(value)) {
      if (!is(kN1, 29)) UnexpectedField(f);
      IpTtl = v->Ttl;
    } else if (auto v = dynamic_cast<const of::MetadataField*>(value)) {
      if (!is(kB, 2)) UnexpectedField(f);
      Metadata = v->Metadata;
      if (auto m = MaskAs<of::MetadataField>(f)) MetadataMask = m->Metadata;
      else MetadataMask.reset();
    } else if (auto v = dynamic_cast<const of::VniField*>(value)) {
      if (!is(kN1, 126)) UnexpectedField(f);
      Vni = v->Vni;
      if (auto m = MaskAs<of::VniField>(f)) VniMask = m->Vni;
      else VniMask.reset();
    } else if (auto v = dynamic_cast<const of::TunnelIdField*>(value)) {
      if (!is(kN1, 16) && !is(kB, 38)) UnexpectedField(f);
      TunnelId = v->TunnelId;
    } else if (auto v = dynamic_cast<const of::TcpFlagsField*>(value)) {
      if (!is(kB, 42) && !is(kX, 42) && !is(kN1, 34)) UnexpectedField(f);
      TcpFlags = v->TcpFlags;
      if (auto m = MaskAs<of::TcpFlagsField>(f)) TcpFlagsMask = m->TcpFlags;
      else TcpFlagsMask.reset();
    } else if (auto v = dynamic_cast<const of::ConjIDField*>(value)) {
      if (!is(kN1, 37)) UnexpectedField(f);
      ConjunctionID = v->ID;
    } else if (auto v = dynamic_cast<const of::CtStateField*>(value)) {
      if (!is(kN1, 105)) UnexpectedField(f);
      of::CTStates st = of::NewCTStates();
      st.Data = v->State;
      // Without a mask the state keeps the mask that NewCTStates gives it. If that mask is 0,
      // MarshalMessage uses the data as the mask.
      if (auto m = MaskAs<of::CtStateField>(f)) st.Mask = m->State;
      CtStates = st;
    } else if (auto v = dynamic_cast<const of::CtMarkField*>(value)) {
      if (!is(kN1, 107)) UnexpectedField(f);
      CtMark = v->Mark;
      if (auto m = MaskAs<of::CtMarkField>(f)) CtMarkMask = m->Mark;
      else CtMarkMask.reset();
    } else if (auto v = dynamic_cast<const of::CTLabel*>(value)) {
      if (!is(kN1, 108)) UnexpectedField(f);
      // The first 8 bytes are the high word, as Label writes them. Without a mask, both mask words
      // are reset to 0.
      CtLabelHi = Read64(v->Data.data());
      CtLabelLo = Read64(v->Data.data() + 8);
      if (auto m = MaskAs<of::CTLabel>(f)) {
        CtLabelHiMask = Read64(m->Data.data());
        CtLabelLoMask = Read64(m->Data.data() + 8);
      } else {
        CtLabelHiMask = CtLabelLoMask = 0;
      }
    } else if (auto v = dynamic_cast<const of::ActsetOutputField*>(value)) {
      if (!is(kB, 43) && !is(kX, 43)) UnexpectedField(f);
      ActsetOutput = v->OutputPort;
    } else if (auto v = dynamic_cast<const of::Uint32Message*>(value)) {
      // A 32-bit value is valid only in class NXM1: field 33 is the packet mark, and fields 0 to
      // 15 are registers merged into the shared store.
      if (cls != kN1) throw errors::Error(fmt::format("unexpected class {}", cls));
      if (num == 33) {
        PktMark = v->Data;
        if (auto m = MaskAs<of::Uint32Message>(f)) PktMarkMask = m->Data;
        else PktMarkMask.reset();
      } else if (num <= 15) {
        NxRegisterValue reg;
        reg.UnmarshalField(f);
        AddNXRegister(&reg);
      } else {
        UnexpectedField(f);
      }
    } else if (auto v = dynamic_cast<const of::ByteArrayField*>(value)) {
      // The packet-register class carries xreg 0 to 7; each one overwrites its two words.
      if (cls == of::kOxmClassPacketRegs) {
        if (num > 7) throw errors::Error(fmt::format("unknown field for packet_regs: {}", num));
        XRegisterValue reg;
        reg.UnmarshalField(f);
        AddXRegister(&reg);
      } else if (cls != kN1) {
        throw errors::Error(fmt::format("unexpected class {}", cls));
      } else if (num >= 111 && num <= 114) {
        XXRegisterValue reg;
        reg.UnmarshalField(f);
        AddXXRegister(&reg);
      } else if (num >= 40 && num <= 47) {
        NXTunMetadata tm;
        tm.ID = uint8_t(num - 40);
        tm.Data = v->Data;
        if (auto m = MaskAs<of::ByteArrayField>(f)) {
          // Only a mask of leading ones comes back as a range that encodes
          // to the same bytes; any other mask has no place in the record.
          int ones = 0;
          while (ones < int(m->Data.size()) * 8 && (m->Data[ones / 8] & (0x80 >> (ones % 8)))) ++ones;
          if (ones == 0 || getMaskBytes(0, ones) != Bytes(m->Data.begin(), m->Data.begin() + (ones + 7) / 8) ||
              size_t(ones + 7) / 8 != m->Data.size() || m->Data.size() != v->Data.size()) {
            throw errors::Error(fmt::format("unexpected mask {}", TypeName(f.Mask.get())));
          }
          tm.Range = of::NewNXRangeByOfsNBits(0, ones);
        }
        TunMetadatas[tm.ID] = std::move(tm);
      } else {
        UnexpectedField(f);
      }
    } else {
      // A value type not handled above throws, and the fields applied before it stay applied.
      throw errors::Error(fmt::format("unexpected value type {}", TypeName(value)));
    }
  }
}

bool FlowMatch::Equals(const FlowMatch* other) const {
  if (other == nullptr) return false;
  // Priority is compared directly because the encoding does not carry it.
  if (Priority != other->Priority) return false;
  try {
    auto a = MarshalMessage();
    auto b = other->MarshalMessage();
    return a.MarshalBinary() == b.MarshalBinary();
  } catch (const errors::Error&) {
    // If either side fails to encode, the matches count as unequal, even when both fail the same
    // way.
    return false;
  }
}

bool Equals(const FlowMatch* a, const FlowMatch* b) {
  // Two nulls are equal; a null and a non-null match are not.
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(b);
}

FlowMatch FlowMatch::DeepCopy() const {
  FlowMatch copy;
  copy.Priority = Priority;
  try {
    // Through the bytes, so that the copy holds the codec's own value
    // records, exactly as a match read from the switch would.
    auto encoded = MarshalMessage().MarshalBinary();
    of::Match decoded;
    decoded.UnmarshalBinary(encoded);
    copy.UnmarshalMessage(decoded);
  } catch (const errors::Error&) {
  }
  return copy;
}

}  // namespace corvane::adapter::ovs::vswitchd
