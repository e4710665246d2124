/*
 * Maps match-field names to their class, field number and value length, and builds match fields
 * from that map. The table is built once on first use and is only read after that; lookups
 * upper-case the name, copy the entry and double its length when a mask is asked for. The
 * constructors for registers, tunnel metadata, conntrack state, mark and label, and conjunction
 * ids look up their header by name and attach a value object and an optional mask object. NXRange
 * turns an inclusive bit range into the packed offset-and-width form and into a 32-bit mask.
 */
#include "pkg/quarnel/openflow15/nx_match.h"

#include <cctype>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// Sets only class, field and length; every other member keeps its default, so the header has no
// mask and no value.
MatchField newMatchFieldHeader(uint16_t cls, uint8_t field, uint8_t length) {
  MatchField f;
  f.Class = cls;
  f.Field = field;
  f.Length = length;
  return f;
}

namespace {
using FieldTable = std::unordered_map<std::string, MatchField>;

FieldTable BuildTable() {
  FieldTable t;
  // emplace keeps the first entry if a name repeats.
  auto add = [&](const std::string& name, uint16_t cls, uint8_t field, uint8_t len) {
    t.emplace(name, newMatchFieldHeader(cls, field, len));
  };
  struct Row {
    const char* name;
    uint8_t len;
  };
  const Row nxm0[] = {{"NXM_OF_IN_PORT", 2},  {"NXM_OF_ETH_DST", 6},   {"NXM_OF_ETH_SRC", 6},   {"NXM_OF_ETH_TYPE", 2},
                      {"NXM_OF_VLAN_TCI", 2}, {"NXM_OF_IP_TOS", 1},    {"NXM_OF_IP_PROTO", 1},  {"NXM_OF_IP_SRC", 4},
                      {"NXM_OF_IP_DST", 4},   {"NXM_OF_TCP_SRC", 2},   {"NXM_OF_TCP_DST", 2},   {"NXM_OF_UDP_SRC", 2},
                      {"NXM_OF_UDP_DST", 2},  {"NXM_OF_ICMP_TYPE", 1}, {"NXM_OF_ICMP_CODE", 1}, {"NXM_OF_ARP_OP", 2},
                      {"NXM_OF_ARP_SPA", 4},  {"NXM_OF_ARP_TPA", 4}};
  // In these rows the field number is the row index, so NXM_OF_IN_PORT is field 0 and
  // NXM_OF_ARP_TPA is field 17.
  for (uint8_t i = 0; i < std::size(nxm0); ++i) add(nxm0[i].name, kOxmClassNxm0, i, nxm0[i].len);
  // NXM_NX_REG0 to NXM_NX_REG15 take fields 0 to 15, at 4 bytes each.
  for (int i = 0; i < 16; ++i) add(fmt::format("NXM_NX_REG{}", i), kOxmClassNxm1, uint8_t(i), 4);
  struct NumberedRow {
    uint8_t field;
    const char* name;
    uint8_t len;
  };
  // These rows give their field numbers directly, because the numbers are not contiguous.
  const NumberedRow nxm1[] = {
      {16, "NXM_NX_TUN_ID", 8},        {17, "NXM_NX_ARP_SHA", 6},       {18, "NXM_NX_ARP_THA", 6},
      {19, "NXM_NX_IPV6_SRC", 16},     {20, "NXM_NX_IPV6_DST", 16},     {21, "NXM_NX_ICMPV6_TYPE", 1},
      {22, "NXM_NX_ICMPV6_CODE", 1},   {23, "NXM_NX_ND_TARGET", 16},    {24, "NXM_NX_ND_SLL", 6},
      {25, "NXM_NX_ND_TLL", 6},        {26, "NXM_NX_IP_FRAG", 1},       {27, "NXM_NX_IPV6_LABEL", 4},
      {28, "NXM_NX_IP_ECN", 1},        {29, "NXM_NX_IP_TTL", 1},        {30, "NXM_NX_MPLS_TTL", 1},
      {31, "NXM_NX_TUN_IPV4_SRC", 4},  {32, "NXM_NX_TUN_IPV4_DST", 4},  {33, "NXM_NX_PKT_MARK", 4},
      {34, "NXM_NX_TCP_FLAGS", 2},     {37, "NXM_NX_CONJ_ID", 4},       {38, "NXM_NX_TUN_GBP_ID", 2},
      {39, "NXM_NX_TUN_GBP_FLAGS", 1}, {104, "NXM_NX_TUN_FLAGS", 2},    {105, "NXM_NX_CT_STATE", 4},
      {106, "NXM_NX_CT_ZONE", 2},      {107, "NXM_NX_CT_MARK", 4},      {108, "NXM_NX_CT_LABEL", 16},
      {109, "NXM_NX_TUN_IPV6_SRC", 16}, {110, "NXM_NX_TUN_IPV6_DST", 16}, {119, "NXM_NX_CT_NW_PROTO", 1},
      {120, "NXM_NX_CT_NW_SRC", 4},    {121, "NXM_NX_CT_NW_DST", 4},    {122, "NXM_NX_CT_IPV6_SRC", 16},
      {123, "NXM_NX_CT_IPV6_DST", 16}, {124, "NXM_NX_CT_TP_SRC", 2},    {125, "NXM_NX_CT_TP_DST", 2}};
  for (const auto& r : nxm1) add(r.name, kOxmClassNxm1, r.field, r.len);
  // Tunnel metadata is variable in width; the table carries a fixed 16 and
  // the constructor sets the real length.
  for (int i = 0; i < 8; ++i) add(fmt::format("NXM_NX_TUN_METADATA{}", i), kOxmClassNxm1, uint8_t(40 + i), 16);
  // XXREG0 to XXREG3 take fields 111 to 114, at 16 bytes each.
  for (int i = 0; i < 4; ++i) add(fmt::format("NXM_NX_XXREG{}", i), kOxmClassNxm1, uint8_t(111 + i), 16);
  const Row basic[] = {
      {"OXM_OF_IN_PORT", 4},      {"OXM_OF_IN_PHY_PORT", 4},   {"OXM_OF_METADATA", 8},    {"OXM_OF_ETH_DST", 6},
      {"OXM_OF_ETH_SRC", 6},      {"OXM_OF_ETH_TYPE", 2},      {"OXM_OF_VLAN_VID", 2},    {"OXM_OF_VLAN_PCP", 1},
      {"OXM_OF_IP_DSCP", 1},      {"OXM_OF_IP_ECN", 1},        {"OXM_OF_IP_PROTO", 1},    {"OXM_OF_IPV4_SRC", 4},
      {"OXM_OF_IPV4_DST", 4},     {"OXM_OF_TCP_SRC", 2},       {"OXM_OF_TCP_DST", 2},     {"OXM_OF_UDP_SRC", 2},
      {"OXM_OF_UDP_DST", 2},      {"OXM_OF_SCTP_SRC", 2},      {"OXM_OF_SCTP_DST", 2},    {"OXM_OF_ICMPV4_TYPE", 1},
      {"OXM_OF_ICMPV4_CODE", 1},  {"OXM_OF_ARP_OP", 2},        {"OXM_OF_ARP_SPA", 4},     {"OXM_OF_ARP_TPA", 4},
      {"OXM_OF_ARP_SHA", 6},      {"OXM_OF_ARP_THA", 6},       {"OXM_OF_IPV6_SRC", 16},   {"OXM_OF_IPV6_DST", 16},
      {"OXM_OF_IPV6_FLABEL", 4},  {"OXM_OF_ICMPV6_TYPE", 1},   {"OXM_OF_ICMPV6_CODE", 1}, {"OXM_OF_IPV6_ND_TARGET", 16},
      {"OXM_OF_IPV6_ND_SLL", 6},  {"OXM_OF_IPV6_ND_TLL", 6},   {"OXM_OF_MPLS_LABEL", 4},  {"OXM_OF_MPLS_TC", 1},
      {"OXM_OF_MPLS_BOS", 1},     {"OXM_OF_PBB_ISID", 3},      {"OXM_OF_TUNNEL_ID", 8},   {"OXM_OF_IPV6_EXTHDR", 2}};
  // Again numbered by row, so OXM_OF_IN_PORT is 0, OXM_OF_ETH_TYPE is 5 and OXM_OF_IPV6_EXTHDR is
  // 39.
  for (uint8_t i = 0; i < std::size(basic); ++i) add(basic[i].name, kOxmClassOpenflowBasic, i, basic[i].len);
  // OXM_PACKET_REG0 to OXM_PACKET_REG7 take fields 0 to 7, at 8 bytes each.
  for (int i = 0; i < 8; ++i) add(fmt::format("OXM_PACKET_REG{}", i), kOxmClassPacketRegs, uint8_t(i), 8);
  return t;
}

// Built once at start, read-only afterwards.
const FieldTable& matchFieldHeaders() {
  // A function-local static is built on the first call, and the language makes that construction
  // run once even with concurrent callers.
  static const FieldTable table = BuildTable();
  return table;
}

// Made after the table, as the package's start-up does.
const common::HeaderGenerator& headerGenerator() {
  // The comma operator calls matchFieldHeaders() first, so the table exists before the generator;
  // the generator is the value of the second operand.
  static const common::HeaderGenerator gen = (matchFieldHeaders(), common::NewHeaderGenerator(6));
  return gen;
}
}  // namespace

// Counts distinct names; a repeated name would count once.
size_t FieldNameCount() { return matchFieldHeaders().size(); }

// Each call invokes the shared generator once.
common::Header NextHeader() { return headerGenerator()(); }

MatchField FindFieldHeaderByName(std::string_view name, bool has_mask) {
  // Upper-casing makes the lookup case-insensitive, so "nxm_nx_reg1" finds NXM_NX_REG1; the error
  // still quotes the name as it was given.
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& table = matchFieldHeaders();
  auto it = table.find(upper);
  if (it == table.end()) Fail(fmt::format("failed to find header by name {}", name));
  MatchField f = newMatchFieldHeader(it->second.Class, it->second.Field, it->second.Length);
  f.HasMask = has_mask;
  // A masked field carries both value and mask, so a 4-byte register becomes 8 and the 16-byte CT
  // label becomes 32, which still fits the byte.
  if (has_mask) f.Length = static_cast<uint8_t>(f.Length * 2);
  return f;
}

OxmId FindOxmIdByName(std::string_view name, bool has_mask) {
  // Copies class, field, mask flag and the length, already doubled when masked, from the field
  // header.
  MatchField f = FindFieldHeaderByName(name, has_mask);
  OxmId id;
  id.Class = f.Class;
  id.Field = f.Field;
  id.HasMask = f.HasMask;
  id.Length = f.Length;
  return id;
}

CTStates NewCTStates() { return CTStates(); }

uint16_t encodeOfsNbitsStartEnd(uint16_t start, uint16_t end) {
  // The start bit goes in the upper bits and end minus start, the width less one, in the low 6
  // bits; start 4 and end 11 give 256 + 7 = 263.
  return static_cast<uint16_t>((start << 6) + (end - start));
}

uint16_t NXRange::ToOfsBits() const {
  return encodeOfsNbitsStartEnd(static_cast<uint16_t>(start_), static_cast<uint16_t>(end_));
}

uint32_t NXRange::ToUint32Mask() const {
  int64_t e = end_ == 0 ? 32 : end_;
  // r is how far an all-ones word is shifted right to leave a run as wide as the range; start 4
  // and end 11 give r 24, run 0xff, shifted to 0xff0. A value of r or of start outside 0 to 31
  // gives 0.
  int64_t r = 31 - (e - start_);
  uint32_t run = (r < 0 || r > 31) ? 0 : (0xffffffffu >> r);
  if (start_ < 0 || start_ > 31) return 0;
  return static_cast<uint32_t>(uint64_t(run) << start_);
}

NXRange NewNXRange(int start, int end) { return NXRange(start, end); }
// The end is inclusive, so ofs 4 and nbits 8 give end 11; the sum is taken in 64 bits.
NXRange NewNXRangeByOfsNBits(int ofs, int nbits) { return NXRange(ofs, int64_t(ofs) + nbits - 1); }

std::shared_ptr<Uint32Message> newUint32Message(uint32_t v) { return std::make_shared<Uint32Message>(v); }

std::shared_ptr<CTLabel> newCTLabel(const std::array<uint8_t, 16>& label) {
  auto l = std::make_shared<CTLabel>();
  // The 16 label bytes are decoded by CTLabel's own unmarshal.
  l->UnmarshalBinary(label);
  return l;
}

MatchField newNXRegHeader(int idx, bool has_mask) {
  // Only indexes 0 to 15 are in the table; any other index fails the lookup.
  return FindFieldHeaderByName(fmt::format("NXM_NX_REG{}", idx), has_mask);
}

MatchField newNXTunMetadataHeader(int idx, bool has_mask) {
  // Only indexes 0 to 7 are in the table; the caller replaces the table's fixed 16 with the real
  // length.
  return FindFieldHeaderByName(fmt::format("NXM_NX_TUN_METADATA{}", idx), has_mask);
}

MatchField NewRegMatchFieldWithMask(int idx, uint32_t value, uint32_t mask) {
  // A mask of 0 means no mask.
  MatchField f = newNXRegHeader(idx, mask != 0);
  // Length is 4 without a mask and 8 with one.
  f.Value = newUint32Message(value);
  if (mask != 0) f.Mask = newUint32Message(mask);
  return f;
}

MatchField NewTunMetadataField(int idx, const Bytes& value, const Bytes& mask) {
  // The header's length is a single byte, so value and mask together may not exceed 255.
  if (value.size() + mask.size() > 255) {
    Fail(fmt::format("tunnel metadata of {} bytes does not fit its length byte", value.size() + mask.size()));
  }
  MatchField f = newNXTunMetadataHeader(idx, !mask.empty());
  auto v = std::make_shared<ByteArrayField>();
  v->Data = value;
  v->Length = static_cast<uint8_t>(value.size());
  f.Value = v;
  if (!mask.empty()) {
    auto m = std::make_shared<ByteArrayField>();
    m->Data = mask;
    m->Length = static_cast<uint8_t>(mask.size());
    f.Mask = m;
  }
  // Replaces the table's placeholder 16: a 4-byte value with a 4-byte mask gives 8, and without a
  // mask the length is just the value size.
  f.Length = static_cast<uint8_t>(value.size() + mask.size());
  return f;
}

MatchField NewCTStateMatchField(const CTStates& states) {
  // Conntrack state is always masked, so its 4-byte width becomes 8.
  MatchField f = FindFieldHeaderByName("NXM_NX_CT_STATE", true);
  f.Value = std::make_shared<CtStateField>(states.Data);
  f.Mask = std::make_shared<CtStateField>(states.Mask);
  return f;
}

MatchField NewCTMarkMatchField(uint32_t mark, const uint32_t* mask) {
  // A null mask pointer means unmasked, with length 4; with a mask the length is 8.
  MatchField f = FindFieldHeaderByName("NXM_NX_CT_MARK", mask != nullptr);
  f.Value = std::make_shared<CtMarkField>(mark);
  if (mask) f.Mask = std::make_shared<CtMarkField>(*mask);
  return f;
}

MatchField NewCTLabelMatchField(const std::array<uint8_t, 16>& label, const std::array<uint8_t, 16>* mask) {
  // Same rule as the mark: 16 bytes without a mask and 32 with one.
  MatchField f = FindFieldHeaderByName("NXM_NX_CT_LABEL", mask != nullptr);
  f.Value = newCTLabel(label);
  if (mask) f.Mask = newCTLabel(*mask);
  return f;
}

MatchField NewConjIDMatchField(uint32_t id) {
  // Conjunction ids are always unmasked, at 4 bytes.
  MatchField f = FindFieldHeaderByName("NXM_NX_CONJ_ID", false);
  f.Value = std::make_shared<ConjIDField>(id);
  return f;
}

}  // namespace corvane::quarnel::openflow15
