// Rule <-> kernel expression list, and the rule index in the user data.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "internal/adapter/nftables/nftables.h"

namespace corvane::adapter::nftables {

namespace {

using expr::Bytes;
// Metadata keys (input and output interface name, protocol family), the conntrack state key and
// its state bits, with the kernel's nf_tables values.
constexpr uint32_t kMetaIifname = 6;
constexpr uint32_t kMetaOifname = 7;
constexpr uint32_t kMetaNfproto = 15;
constexpr uint32_t kCtState = 0;
constexpr uint32_t kCtInvalid = 1, kCtEstablished = 2, kCtRelated = 4, kCtNew = 8, kCtUntracked = 0x40;

// Go-style byte slice text for messages, e.g. {1, 0xbb} becomes "[]byte{0x1, 0xbb}".
std::string Hex(const Bytes& b) {
  std::string out = "[]byte{";
  for (size_t i = 0; i < b.size(); ++i) out += fmt::format("{}0x{:x}", i ? ", " : "", b[i]);
  return out + "}";
}

// Big-endian, as ports appear in the header: 443 gives {0x01, 0xbb}.
Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes V4(const net::IP& ip) {
  net::IP v4 = ip.To4();
  return Bytes(v4.bytes().begin(), v4.bytes().end());
}
// A 16-byte mask keeps its last four bytes; a mask of any other size gives empty data.
Bytes V4(const net::IPMask& m) {
  if (m.size() == 4) return Bytes(m.bytes().begin(), m.bytes().end());
  if (m.size() == 16) return Bytes(m.bytes().begin() + 12, m.bytes().end());
  return {};
}

// Loads two header bytes at offset (0 source port, 2 destination port) and compares them. A range
// becomes two comparisons that must both hold, e.g. 1000-2000 gives >= {0x03, 0xe8} and <= {0x07,
// 0xd0}; a missing Low reads as 0.
void AddPort(std::vector<expr::Any>& out, const Port& p, uint32_t offset) {
  out.push_back(expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = offset, .Len = 2});
  uint16_t low = p.Low.value_or(0);
  if (p.High) {
    out.push_back(expr::Cmp{.Op = expr::CmpOp::kGte, .Data = Be16(low)});
    out.push_back(expr::Cmp{.Op = expr::CmpOp::kLte, .Data = Be16(*p.High)});
  } else {
    out.push_back(expr::Cmp{.Op = expr::CmpOp::kEq, .Data = Be16(low)});
  }
}

void AddNet(std::vector<expr::Any>& out, const net::IPNet& n, uint32_t offset) {
  out.push_back(expr::Payload{.Base = expr::PayloadBase::kNetwork, .Offset = offset, .Len = 4});
  out.push_back(expr::Bitwise{.Mask = V4(n.mask), .Xor = Bytes(4, 0)});
  out.push_back(expr::Cmp{.Op = expr::CmpOp::kEq, .Data = V4(n.ip)});
}

// One data expression and the bitwise/cmp operations on its result.
struct decoder {
  expr::Any data;
  std::vector<expr::Any> operations;
};

[[noreturn]] void Fail(std::string text) { throw errors::New(text); }

// Callers pass at least two values; sorting makes the result independent of the comparisons'
// order, e.g. {2000, 1000} gives 1000-2000.
Port MakeRange(std::vector<uint16_t> nums) {
  std::sort(nums.begin(), nums.end());
  return Port{nums[0], nums[1]};
}

void DecodeNetwork(Rule& r, const expr::Payload& p, const std::vector<expr::Any>& ops) {
  uint8_t addr[4] = {0, 0, 0, 0};
  uint8_t mask[4] = {0, 0, 0, 0};
  // Without a bitwise step the mask covers every loaded byte, so a plain four-byte comparison
  // reads as a single address (/32).
  for (uint32_t i = 0; i < std::min<uint32_t>(p.Len, 4); ++i) mask[i] = 0xff;
  uint8_t proto = 0;
  for (const expr::Any& op : ops) {
    if (auto* b = std::get_if<expr::Bitwise>(&op)) {
      std::copy_n(b->Mask.begin(), std::min<size_t>(4, b->Mask.size()), mask);
    } else if (auto* c = std::get_if<expr::Cmp>(&op)) {
      if (p.Offset == 9) {
        if (!c->Data.empty()) proto = c->Data[0];
      } else {
        std::copy_n(c->Data.begin(), std::min<size_t>(4, c->Data.size()), addr);
      }
    } else {
      Fail(fmt::format("unsupported operation with network header: {}", expr::GoString(op)));
    }
  }
  auto network = [&] {
    net::IPMask m(std::span<const uint8_t>(mask, 4));
    net::IP ip(std::span<const uint8_t>(addr, 4));
    return net::IPNet{net::Mask(ip, m), m};
  };
  switch (p.Offset) {
    case 9:
      r.IpProto = static_cast<IPProto>(proto);
      break;
    case 12:
      r.SrcIP = network();
      break;
    case 16:
      r.DstIP = network();
      break;
    default:
      Fail(fmt::format("unsupported offset in network header: {}", expr::GoString(expr::Any(p))));
  }
}

// A load of 2 bytes yields one big-endian number per comparison and a 4-byte load yields two (both
// ports); a 1-byte load yields one value (ICMP type at offset 0, code at 1), the last comparison
// winning.
void DecodeTransport(Rule& r, const expr::Payload& p, const std::vector<expr::Any>& ops) {
  std::vector<uint16_t> nums;
  uint8_t value = 0;
  for (const expr::Any& op : ops) {
    auto* c = std::get_if<expr::Cmp>(&op);
    if (c == nullptr) Fail(fmt::format("unsupported operation with transport header: {}", expr::GoString(op)));
    if (p.Len > 1) {
      if (c->Data.size() >= 2) nums.push_back(static_cast<uint16_t>(c->Data[0] << 8 | c->Data[1]));
      if (p.Len > 2 && c->Data.size() >= 4) nums.push_back(static_cast<uint16_t>(c->Data[2] << 8 | c->Data[3]));
    } else if (!c->Data.empty()) {
      value = c->Data[0];
    }
  }
  // A load whose value no comparison gives (a set lookup) yields no port.
  switch (p.Offset) {
    // At offset 0 a 1-byte load is an ICMP type, a 4-byte load gives source and destination port,
    // and a 2-byte load gives one source port or, with two comparisons, a range.
    case 0:
      if (p.Len <= 1) {
        r.IcmpType.push_back(static_cast<ICMPType>(value));
      } else if (p.Len > 2) {
        if (nums.size() >= 2) {
          r.SrcPort.push_back(Port{nums[0], std::nullopt});
          r.DstPort.push_back(Port{nums[1], std::nullopt});
        }
      } else if (nums.size() == 1) {
        r.SrcPort.push_back(Port{nums[0], std::nullopt});
      } else if (nums.size() == 2) {
        r.SrcPort.push_back(MakeRange(nums));
      }
      break;
    case 1:
      if (p.Len == 1) r.IcmpCode.push_back(static_cast<ICMPCode>(value));
      break;
    case 2:
      if (nums.size() == 1) {
        r.DstPort.push_back(Port{nums[0], std::nullopt});
      } else if (nums.size() >= 2) {
        r.DstPort.push_back(MakeRange(nums));
      }
      break;
    default:
      Fail(fmt::format("unsupported offset in transport header: {}", expr::GoString(expr::Any(p))));
  }
}

// Strips NUL bytes at both ends, so the 16-byte "eth0" padding reads back as "eth0".
std::string TrimZeros(const Bytes& b) {
  size_t s = 0, e = b.size();
  while (s < e && b[s] == 0) ++s;
  while (e > s && b[e - 1] == 0) --e;
  return std::string(b.begin() + static_cast<long>(s), b.begin() + static_cast<long>(e));
}

}  // namespace

// Renders an expression as Go struct-literal text for error messages; expr::Other shows only its
// name.
std::string expr::GoString(const Any& e) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Meta>) {
          return fmt::format("&expr.Meta{{Key:0x{:x}, SourceRegister:{}, Register:0x{:x}}}", x.Key, x.SourceRegister,
                             x.Register);
        } else if constexpr (std::is_same_v<T, Cmp>) {
          return fmt::format("&expr.Cmp{{Op:0x{:x}, Register:0x{:x}, Data:{}}}", static_cast<uint32_t>(x.Op),
                             x.Register, Hex(x.Data));
        } else if constexpr (std::is_same_v<T, Payload>) {
          return fmt::format(
              "&expr.Payload{{OperationType:0x{:x}, DestRegister:0x{:x}, SourceRegister:0x{:x}, Base:0x{:x}, "
              "Offset:0x{:x}, Len:0x{:x}, CsumType:0x{:x}, CsumOffset:0x{:x}, CsumFlags:0x{:x}}}",
              x.OperationType, x.DestRegister, x.SourceRegister, static_cast<uint32_t>(x.Base), x.Offset, x.Len,
              x.CsumType, x.CsumOffset, x.CsumFlags);
        } else if constexpr (std::is_same_v<T, Bitwise>) {
          return fmt::format("&expr.Bitwise{{SourceRegister:0x{:x}, DestRegister:0x{:x}, Len:0x{:x}, Mask:{}, Xor:{}}}",
                             x.SourceRegister, x.DestRegister, x.Len, Hex(x.Mask), Hex(x.Xor));
        } else if constexpr (std::is_same_v<T, Ct>) {
          return fmt::format("&expr.Ct{{Register:0x{:x}, SourceRegister:{}, Key:0x{:x}, Direction:0x{:x}}}",
                             x.Register, x.SourceRegister, x.Key, x.Direction);
        } else if constexpr (std::is_same_v<T, Counter>) {
          return fmt::format("&expr.Counter{{Bytes:0x{:x}, Packets:0x{:x}}}", x.Bytes, x.Packets);
        } else if constexpr (std::is_same_v<T, Verdict>) {
          return fmt::format("&expr.Verdict{{Kind:{}, Chain:\"{}\"}}", x.Kind, x.Chain);
        } else {
          return fmt::format("&expr.{}{{}}", x.Name);
        }
      },
      e);
}

// Stores the index as a type-0 entry of the user data: type, length (digits plus the terminating
// NUL), the decimal digits, NUL. Example: 42 gives {0x00, 0x03, '4', '2', 0x00}. At most 20
// digits, so the length fits a byte.
std::vector<uint8_t> encodeRuleIndex(uint64_t index) {
  std::string digits = std::to_string(index);
  // Built byte by byte: GCC 12 warns (falsely) on a range insert after a
  // two-byte initialiser.
  std::vector<uint8_t> out;
  out.reserve(digits.size() + 3);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(digits.size() + 1));
  for (char c : digits) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return out;
}

// Walks the type-length entries up to the first type 0 and parses its decimal text. No entry, a
// length running past the end, empty text, a non-digit or a value too large for 64 bits all give
// 0; {0x00, 0x03, '4', '2', 0x00} gives 42.
uint64_t DecodeRuleIndex(const std::vector<uint8_t>& ud) {
  std::optional<std::string> comment;
  size_t i = 0;
  while (ud.size() - i >= 2) {
    uint8_t type = ud[i], len = ud[i + 1];
    // A length longer than the bytes left ends the walk, so no read goes past the end.
    if (ud.size() - i - 2 < len) break;
    if (type == 0) {
      comment = std::string(ud.begin() + static_cast<long>(i + 2), ud.begin() + static_cast<long>(i + 2 + len));
      break;
    }
    i += 2 + len;
  }
  if (!comment) return 0;
  // Drops the one terminating NUL that encodeRuleIndex writes.
  if (!comment->empty() && comment->back() == '\0') comment->pop_back();
  uint64_t v = 0;
  const char* b = comment->data();
  const char* e = b + comment->size();
  if (b == e || !std::all_of(b, e, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return 0;
  return v;
}

// Packs the selected states into four bytes, least significant first, as DecodeRule reads them
// back; Established and Related give {6, 0, 0, 0}. No conntrack gives all zeros.
std::vector<uint8_t> encodeConntract(const std::optional<Conntrack>& c) {
  uint32_t bits = 0;
  if (c) {
    if (c->Invalid) bits |= kCtInvalid;
    if (c->Established) bits |= kCtEstablished;
    if (c->Related) bits |= kCtRelated;
    if (c->New) bits |= kCtNew;
  }
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}

Conntrack decodeConntract(uint32_t bits) {
  return Conntrack{.Invalid = (bits & kCtInvalid) != 0,
                   .Established = (bits & kCtEstablished) != 0,
                   .Related = (bits & kCtRelated) != 0,
                   .New = (bits & kCtNew) != 0,
                   .Untracked = (bits & kCtUntracked) != 0};
}

// Always 16 bytes, zero-padded; CheckRule has already bounded the name's length.
std::vector<uint8_t> ifname(const std::string& name) {
  std::vector<uint8_t> out(16, 0);
  std::copy_n(name.begin(), std::min<size_t>(16, name.size()), out.begin());
  return out;
}

void CheckRule(const Rule& rule) {
  // The kernel compares the interface name as 16 bytes ending in NUL: a
  // longer name would be cut (and could then name another interface) or
  // lose its terminator, and a NUL inside cuts it short.
  for (const auto& [what, name] : {std::pair{"input interface", &rule.InPort}, {"output interface", &rule.OutPort}}) {
    if (name->size() > kMaxIfname) {
      throw errors::Errorf("{} name {:?} is longer than {} bytes", what, *name, kMaxIfname);
    }
    if (name->find('\0') != std::string::npos) throw errors::Errorf("{} name {:?} contains a NUL byte", what, *name);
  }
  // A range whose end is below its start matches no packet.
  for (const auto& [what, ports] : {std::pair{"source", &rule.SrcPort}, {"destination", &rule.DstPort}}) {
    for (const Port& p : *ports) {
      // A missing Low counts as 0, as in AddPort.
      if (p.High && p.Low.value_or(0) > *p.High) {
        throw errors::Errorf("{} port range {}-{}: its end is below its start", what, p.Low.value_or(0), *p.High);
      }
    }
  }
}

// Validates the rule, then emits matches in a fixed order (interfaces, family, addresses,
// protocol, ICMP, ports, conntrack) followed by a counter and the verdict. Position and Handle
// pass through so Flush can insert before a rule or replace one.
KernelRule EncodeRule(const Rule& rule) {
  CheckRule(rule);
  KernelRule k;
  k.Table = rule.Table;
  k.Chain = rule.Chain;
  k.Position = rule.Position;
  k.Handle = rule.Handle;
  k.UserData = encodeRuleIndex(rule.RuleIndex);
  auto& out = k.Exprs;
  if (!rule.InPort.empty()) {
    out.push_back(expr::Meta{.Key = kMetaIifname});
    out.push_back(expr::Cmp{.Data = ifname(rule.InPort)});
  }
  if (!rule.OutPort.empty()) {
    out.push_back(expr::Meta{.Key = kMetaOifname});
    out.push_back(expr::Cmp{.Data = ifname(rule.OutPort)});
  }
  if (rule.NfProto != NFProto::kNone) {
    out.push_back(expr::Meta{.Key = kMetaNfproto});
    out.push_back(expr::Cmp{.Data = {static_cast<uint8_t>(rule.NfProto)}});
  }
  if (rule.SrcIP) AddNet(out, *rule.SrcIP, 12);
  if (rule.DstIP) AddNet(out, *rule.DstIP, 16);
  if (rule.IpProto != IPProto::kNone) {
    out.push_back(expr::Payload{.Base = expr::PayloadBase::kNetwork, .Offset = 9, .Len = 1});
    out.push_back(expr::Cmp{.Data = {static_cast<uint8_t>(rule.IpProto)}});
  }
  for (ICMPType t : rule.IcmpType) {
    out.push_back(expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 0, .Len = 1});
    out.push_back(expr::Cmp{.Data = {static_cast<uint8_t>(t)}});
  }
  for (ICMPCode c : rule.IcmpCode) {
    out.push_back(expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 1, .Len = 1});
    out.push_back(expr::Cmp{.Data = {static_cast<uint8_t>(c)}});
  }
  for (const Port& p : rule.SrcPort) AddPort(out, p, 0);
  for (const Port& p : rule.DstPort) AddPort(out, p, 2);
  // The state is masked with the selected bits and compared not-equal to zero, so a packet in any
  // one of the selected states matches.
  if (rule.Conntrack) {
    out.push_back(expr::Ct{.Key = kCtState});
    out.push_back(expr::Bitwise{.Mask = encodeConntract(rule.Conntrack), .Xor = Bytes(4, 0)});
    out.push_back(expr::Cmp{.Op = expr::CmpOp::kNeq, .Data = Bytes(4, 0)});
  }
  // Starts from zero packets and bytes.
  out.push_back(expr::Counter{});
  // Accept encodes as 1 and every other action as 0 (drop). The chain name is carried, but ToNftnl
  // writes it only for jumps and gotos.
  out.push_back(expr::Verdict{.Kind = rule.Action == Action::kAccept ? 1 : 0,
                              .Chain = rule.Chain ? rule.Chain->Name : std::string()});
  return k;
}

// Reverses EncodeRule. Each expression other than bitwise or cmp starts a group, and the bitwise
// and cmp steps after it become that group's operations; a bitwise or cmp before any data
// expression fails.
Rule DecodeRule(const KernelRule& k) {
  Rule r;
  r.Table = k.Table;
  r.Chain = k.Chain;
  r.RuleIndex = DecodeRuleIndex(k.UserData);
  r.Position = k.Position;
  r.Handle = k.Handle;
  if (k.Exprs.empty()) {
    // The placeholder of an empty chain stands for the chain's policy.
    r.RuleIndex = 0xffff;
    // Policy 0 reads as drop; any other policy, or none, reads as accept.
    bool drop = k.Chain && k.Chain->Policy && *k.Chain->Policy == 0;
    r.Action = drop ? Action::kDrop : Action::kAccept;
    return r;
  }
  // For example [payload, bitwise, cmp, counter, immediate] gives payload{bitwise, cmp}, counter{}
  // and verdict{}; unknown (Other) expressions are skipped and open no group.
  std::vector<decoder> decoders;
  for (const expr::Any& e : k.Exprs) {
    if (std::holds_alternative<expr::Bitwise>(e) || std::holds_alternative<expr::Cmp>(e)) {
      if (decoders.empty()) Fail(fmt::format("unsupported operation without data: {}", expr::GoString(e)));
      decoders.back().operations.push_back(e);
    } else if (!std::holds_alternative<expr::Other>(e)) {
      decoders.push_back(decoder{e, {}});
    }
  }
  for (const decoder& d : decoders) {
    if (auto* v = std::get_if<expr::Verdict>(&d.data)) {
      // Only drop (0) and accept (1) decode; other verdicts, jumps included, fail.
      if (v->Kind == 0) {
        r.Action = Action::kDrop;
      } else if (v->Kind == 1) {
        r.Action = Action::kAccept;
      } else {
        Fail(fmt::format("unsupported verdict kind: {}", expr::GoString(d.data)));
      }
    } else if (auto* c = std::get_if<expr::Counter>(&d.data)) {
      r.Counter = RuleCounter{c->Packets, c->Bytes};
    } else if (auto* m = std::get_if<expr::Meta>(&d.data)) {
      // Only comparisons carry a value here; other operations on a metadata load are ignored.
      for (const expr::Any& op : d.operations) {
        auto* cmp = std::get_if<expr::Cmp>(&op);
        if (cmp == nullptr) continue;
        if (m->Key == kMetaIifname) {
          r.InPort = TrimZeros(cmp->Data);
        } else if (m->Key == kMetaOifname) {
          r.OutPort = TrimZeros(cmp->Data);
        } else if (m->Key == kMetaNfproto) {
          if (cmp->Data.empty()) Fail(fmt::format("unsupported nf protocol comparison: {}", expr::GoString(op)));
          uint8_t b = cmp->Data[0];
          // Only 2 and 10, the IPv4 and IPv6 family numbers, are accepted.
          if (b != 2 && b != 10) Fail(fmt::format("unsupported nf protocol {}", b));
          r.NfProto = static_cast<NFProto>(b);
        } else {
          Fail(fmt::format("unsupported metadata key: {}", expr::GoString(d.data)));
        }
      }
    } else if (auto* ct = std::get_if<expr::Ct>(&d.data)) {
      if (ct->Key != kCtState) Fail(fmt::format("unsupported conntrack key: {}", expr::GoString(d.data)));
      // The states come from the bitwise mask, read least significant byte first; the comparison
      // after it is not inspected.
      for (const expr::Any& op : d.operations) {
        if (auto* b = std::get_if<expr::Bitwise>(&op)) {
          uint32_t bits = 0;
          for (size_t i = 0; i < std::min<size_t>(4, b->Mask.size()); ++i) bits |= uint32_t(b->Mask[i]) << (8 * i);
          r.Conntrack = decodeConntract(bits);
        }
      }
    } else if (auto* p = std::get_if<expr::Payload>(&d.data)) {
      // Only loads decode; a payload write fails.
      if (p->OperationType != 0) Fail(fmt::format("unsupported payload operation type: {}", expr::GoString(d.data)));
      if (p->Base == expr::PayloadBase::kNetwork) {
        DecodeNetwork(r, *p, d.operations);
      } else if (p->Base == expr::PayloadBase::kTransport) {
        DecodeTransport(r, *p, d.operations);
      } else {
        Fail(fmt::format("unsupported payload base header: {}", expr::GoString(d.data)));
      }
    }
  }
  return r;
}

}  // namespace corvane::adapter::nftables
