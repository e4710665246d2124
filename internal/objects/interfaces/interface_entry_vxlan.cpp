/*
 * Reads and writes VXLAN tunnel ports as Port and Interface rows in the switch database. ovsPort
 * and ovsInterface turn the fields into rows, and Create and Delete pass those rows to addOwnPort
 * and delOwnPort. Get reads the Port row, then each of its Interface rows, and parses the tunnel
 * options with range checks. FindUsedDstPort and IsVniInUse search Interface rows and refuse to
 * answer unless the client reports the database connected.
 */
#include <charconv>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/objects.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;

namespace {

// An unsigned decimal text, or nothing.
std::optional<uint64_t> Unsigned(const std::string& text) {
  // A non-digit start gives invalid_argument, and trailing text stops end short; both return
  // nullopt. Too many digits saturate instead: "12a" gives nullopt and "99999999999999999999"
  // gives UINT64_MAX, which the callers' range checks then reject.
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  return v;
}

// An empty address is written as empty option text.
std::string Text(const net::IP& ip) { return ip.empty() ? std::string() : ip.String(); }

// Find answers from the client's cache, which proves nothing while it is
// not in step with the server.
void RequireConnected(const Ctx& ctx) {
  auto client = ovs::GetClient(ctx);
  if (!client->DB().Connected()) throw errors::New("switch database is not connected");
}

}  // namespace

std::shared_ptr<VxLAN> Kind<VxLAN>::Make(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<VxLAN>();
  p->Attrs().Name = nameForType("vxlan", p->ID());
  ApplyOptions(*p, options);
  return p;
}

std::shared_ptr<VxLAN> Kind<VxLAN>::MakeForGet(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<VxLAN>();
  // A random ID, which Get replaces with the UUID of the row it reads.
  p->Attrs().ID = uuid::UUID::New();
  ApplyOptions(*p, options);
  return p;
}

PortRow VxLAN::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "vxlan"}});
  // SplitHorizon is stored as the Port row's protected flag.
  p.SetProtected(SplitHorizon);
  return p;
}

IfaceRow VxLAN::ovsInterface() const {
  IfaceRow i;
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name).SetType("vxlan");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "vxlan"}});
  // The first five options are always written, unset addresses as empty text. egress_pkt_mark is
  // written only when non-zero, so a mark of 0 and an absent mark look the same in the row.
  std::map<std::string, std::string> o{{"local_ip", Text(SrcIP)},
                                       {"remote_ip", Text(DstIP)},
                                       {"key", std::to_string(Vni.Uint32())},
                                       {"dst_port", std::to_string(DstPort)},
                                       {"dst_port_redirect", std::to_string(DstPortRedirect)}};
  if (EgressPktMark != 0) o["egress_pkt_mark"] = std::to_string(EgressPktMark);
  i.SetOptions(o);
  return i;
}

void VxLAN::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    // A separate object reads the existing port, so this object's fields are not overwritten. Only
    // an InterfaceError that is not-found falls through to creation.
    auto existing = New<VxLAN>(ctx, {WithName(attrs_.Name)});
    try {
      existing->Get(ctx);
      refuseNameOfAnother("vxlan", existing->ID());
      return;
    } catch (const InterfaceError& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  addOwnPort(ctx, may_exist, "Create interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
}

void VxLAN::Delete(const Ctx& ctx, bool force) {
  delOwnPort(ctx, force, "Delete interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
}

void VxLAN::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    Step(Op::kGet, [&] {
      PortRow port;
      // The row is looked up with this object's ID and name, and both are then replaced by the
      // stored values.
      port.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
      ovs::GetPort(ctx, port);
      attrs_.ID = uuid::UUID::Parse(port.GetUUID());
      attrs_.Name = port.GetName();
      SplitHorizon = port.GetProtected();
      if (!port.GetInterfaces()) return;
      // With several interfaces, each one overwrites the same fields, so the last one read wins.
      for (const auto& id : *port.GetInterfaces()) {
        IfaceRow iface;
        iface.SetUUID(id);
        ovs::GetInterface(ctx, iface);
        if (!iface.GetName().empty()) attrs_.Name = iface.GetName();
        if (iface.GetOfport()) attrs_.Index = static_cast<uint32_t>(*iface.GetOfport());
        if (iface.GetMACInUse()) {
          auto mac = net::ParseMAC(*iface.GetMACInUse());
          // An unparsable MAC fails the whole Get.
          if (!mac) throw errors::Errorf("parse MAC {:?}: invalid MAC address", *iface.GetMACInUse());
          attrs_.HardwareAddr = *mac;
        }
        if (!iface.GetOptions()) continue;
        const auto& o = *iface.GetOptions();
        auto get = [&](const char* k) -> const std::string* {
          auto it = o.find(k);
          return it == o.end() ? nullptr : &it->second;
        };
        // An address that does not parse becomes an empty IP.
        if (auto* v = get("local_ip")) SrcIP = net::ParseIP(*v).value_or(net::IP());
        if (auto* v = get("remote_ip")) DstIP = net::ParseIP(*v).value_or(net::IP());
        if (auto* v = get("key")) {
          auto n = Unsigned(*v);
          // An unparsable key becomes 0, and larger values clamp to 16777215, the 24-bit maximum.
          Vni = common::utils::NewUint24(static_cast<uint32_t>(std::min<uint64_t>(n.value_or(0), 16777215)));
        }
        // An unparsable or out-of-range port leaves the field unchanged: "70000" keeps the
        // previous DstPort.
        if (auto* v = get("dst_port"); v && Unsigned(*v) && *Unsigned(*v) <= 0xffff) DstPort = *Unsigned(*v);
        if (auto* v = get("dst_port_redirect"); v && Unsigned(*v) && *Unsigned(*v) <= 0xffff) {
          DstPortRedirect = *Unsigned(*v);
        }
        if (auto* v = get("egress_pkt_mark"); v && Unsigned(*v) && *Unsigned(*v) <= 0xffffffffu) {
          EgressPktMark = static_cast<uint32_t>(*Unsigned(*v));
        }
      }
    });
  });
}

void VxLAN::UpdateVNI(const Ctx& ctx, common::utils::Uint24 vni) {
  guard(ctx, [&] {
    logger().Info("Updating VNI");
    IfaceRow row = ovsInterface();
    // ovsInterface always sets options, so the row carries every current field with only key
    // replaced.
    row.GetOptions()->insert_or_assign("key", std::to_string(vni.Uint32()));
    Step(Op::kCreate, [&] { ovs::SetInterface(ctx, row); });
    Vni = vni;
  });
}

// Groups ports by egress mark, with a missing mark counted as 0 and a missing or unparsable port
// recorded as 0. Rows with port 4789 and no mark, plus one with port 4790 and mark 7, give {0:
// [4789], 7: [4790]}.
std::map<uint32_t, std::vector<uint16_t>> FindUsedDstPort(const Ctx& ctx) {
  RequireConnected(ctx);
  IfaceRow pattern;
  pattern.SetType("vxlan");
  std::map<uint32_t, std::vector<uint16_t>> out;
  for (const auto& row : ovs::FindInterface(ctx, pattern)) {
    uint64_t port = 0, mark = 0;
    if (row.GetOptions()) {
      const auto& o = *row.GetOptions();
      if (auto it = o.find("dst_port"); it != o.end()) port = std::min<uint64_t>(Unsigned(it->second).value_or(0), 0xffff);
      if (auto it = o.find("egress_pkt_mark"); it != o.end()) {
        mark = std::min<uint64_t>(Unsigned(it->second).value_or(0), 0xffffffffu);
      }
    }
    auto& ports = out[static_cast<uint32_t>(mark)];
    // Each port appears once under each mark.
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(static_cast<uint16_t>(port));
  }
  return out;
}

bool IsVniInUse(const Ctx& ctx, uint32_t vni) {
  RequireConnected(ctx);
  IfaceRow pattern;
  // The pattern sets only the key option and no type, unlike FindUsedDstPort.
  pattern.SetOptions(std::map<std::string, std::string>{{"key", std::to_string(vni)}});
  return !ovs::FindInterface(ctx, pattern).empty();
}

}  // namespace corvane::objects::interfaces
