// The VRRP instance: its table of rows (the order in which the block is
// written), the shared line forms of its records, its checks and its
// reader.
#include <cmath>
#include <fmt/format.h>

#include "internal/adapter/keepalived/lines.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {

// ---- State ----
namespace {
// Pairs each State with the word keepalived uses for it; the table below is the only place either
// direction of the mapping is defined.
struct StateName {
  State state;
  std::string_view name;
};
// String, StateByName and StateFromJSONNumber each scan these six entries in order, so a state
// added to the enum but not here reads as unknown and fails IsValid.
constexpr StateName kStates[] = {{State::kInit, "INIT"},     {State::kBackup, "BACKUP"},
                                 {State::kMaster, "MASTER"}, {State::kFault, "FAULT"},
                                 {State::kDeleted, "DELETED"}, {State::kStop, "STOP"}};
}  // namespace

// Linear lookup over kStates; any State value without an entry, such as a number cast into the
// enum, yields the text "unknown".
std::string String(State s) {
  for (const auto& e : kStates) {
    if (e.state == s) return std::string(e.name);
  }
  return "unknown";
}
// Validity rests on the "unknown" text from String, so any State with an entry in kStates, INIT
// included, counts as valid.
bool IsValid(State s) { return String(s) != "unknown"; }
// Exact, case-sensitive match against the table words: "BACKUP" gives State::kBackup, while
// "backup" or "INITIAL" give nullopt.
std::optional<State> StateByName(std::string_view name) {
  for (const auto& e : kStates) {
    if (e.name == name) return e.state;
  }
  return std::nullopt;
}
// Compares the number with each entry's underlying enum value and returns the matching state; a
// number with no entry throws instead of producing an out-of-table State.
State StateFromJSONNumber(uint64_t v) {
  for (const auto& e : kStates) {
    if (static_cast<uint64_t>(e.state) == v) return e.state;
  }
  throw errors::New(fmt::format("invalid state: {}", v));
}

// ---- shared records ----
std::string joinMessages(const std::vector<std::string>& m) {
  std::string s;
  // The separator goes before every message but the first: {"a", "b"} gives "a; b", one message
  // gives itself, and an empty list gives an empty string.
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) s += "; ";
    s += m[i];
  }
  return s;
}
// Turns a Check result into a single thrown error carrying all messages joined by "; "; an empty
// list returns normally.
void throwIfAny(const std::vector<std::string>& m) {
  if (!m.empty()) throw errors::New(joinMessages(m));
}

// Returns at the first problem, so at most one message comes back; a script with only a command,
// or command plus user, passes.
std::vector<std::string> NotifyScript::Check() const {
  if (Command.empty() && (!User.empty() || !Group.empty())) return {"notify script command is required when user/group set"};
  // The line writes a group only after a user: a group alone would be lost.
  if (User.empty() && !Group.empty()) return {"notify script group needs a user"};
  return {};
}

// Walks all seven notify slots through pointers to their optionals, skipping unset ones and
// appending each set script's messages in slot order.
std::vector<std::string> NotifyConfig::Check() const {
  std::vector<std::string> m;
  for (const auto* s : {&Master, &Backup, &Fault, &Stop, &Notify, &MasterRxLowerPri, &Deleted}) {
    if (!*s) continue;
    for (auto& e : (*s)->Check()) m.push_back(e);
  }
  return m;
}

std::vector<std::string> GarpExtra::Check() const {
  // NaN must be caught here: NaN < 0 is false, so the sign test below would let it through.
  if (!std::isfinite(Interval)) return {"garp_extra_if interval must be a finite number"};
  if (Interval < 0) return {"garp_extra_if interval must be non-negative"};
  return {};
}

std::vector<std::string> TrackRef::Check() const {
  if (Name.empty()) return {"track reference name is required"};
  return {};
}

// Unlike the single-message checks above, both missing fields are reported together.
std::vector<std::string> Authentication::Check() const {
  std::vector<std::string> m;
  if (Type.empty()) m.emplace_back("authentication auth_type is required");
  if (Pass.empty()) m.emplace_back("authentication auth_pass is required");
  return m;
}

std::vector<std::string> UseVMAC::Check() const {
  std::vector<std::string> m;
  if (NameKeyword && Name.empty()) m.emplace_back("use_vmac name is required");
  // An empty MAC means no address was given and is allowed; any other length, such as 4 bytes, is
  // rejected.
  if (!MAC.empty() && MAC.size() != 6) m.emplace_back("use_vmac mac must be 6 bytes");
  return m;
}
// NameKeyword takes part, so "use_vmac vm1" and "use_vmac name vm1" read as different records even
// with the same name.
bool UseVMAC::Equals(const UseVMAC& o) const {
  return Name == o.Name && NameKeyword == o.NameKeyword && equalHardwareAddr(MAC, o.MAC) &&
         NetlinkNotifyMsg == o.NetlinkNotifyMsg && Group == o.Group;
}

std::vector<std::string> UseIPvlan::Check() const {
  if (NameKeyword && Name.empty()) return {"use_ipvlan name is required"};
  return {};
}
bool UseIPvlan::Equals(const UseIPvlan& o) const {
  return Name == o.Name && NameKeyword == o.NameKeyword && equalIP(Address, o.Address) && Mode == o.Mode &&
         Group == o.Group;
}

std::vector<std::string> UnicastPeer::Check() const {
  // A peer whose address is unspecified, for example one left default-built, is reported as
  // missing its address.
  if (isIPUnspecified(Address)) return {"unicast_peer address is required"};
  return {};
}
bool UnicastPeer::Equals(const UnicastPeer& o) const {
  return equalIP(Address, o.Address) && equalPtr(MinTTL, o.MinTTL) && equalPtr(MaxTTL, o.MaxTTL);
}

// Only the peers are checked here; a missing source when peers exist is reported by
// Instance::Check, which sees the whole record.
std::vector<std::string> Unicast::Check() const {
  std::vector<std::string> m;
  for (const auto& p : Peers) {
    for (auto& e : p.Check()) m.push_back(e);
  }
  return m;
}
bool Unicast::Equals(const Unicast& o) const { return equalIP(Source, o.Source) && equalList(Peers, o.Peers); }

// ---- line forms ----
std::string renderUseVMAC(const UseVMAC& v) {
  // Fields are appended in a fixed order, each only when set: Name "vm1" with NameKeyword,
  // NetlinkNotifyMsg true and Group "g" gives "use_vmac name vm1 netlink_notify_msg group g".
  std::string s = "use_vmac";
  if (!v.Name.empty()) s += (v.NameKeyword ? " name " : " ") + v.Name;
  if (!v.MAC.empty()) s += " " + v.MAC.String();
  if (v.NetlinkNotifyMsg) s += " netlink_notify_msg";
  if (!v.Group.empty()) s += " group " + v.Group;
  return s;
}

std::string renderUseIPvlan(const UseIPvlan& v) {
  std::string s = "use_ipvlan";
  if (!v.Name.empty()) s += (v.NameKeyword ? " name " : " ") + v.Name;
  // An unspecified address writes nothing, so a record with only a mode gives e.g. "use_ipvlan
  // bridge".
  if (!isIPUnspecified(v.Address)) s += " " + ipText(v.Address);
  if (!v.Mode.empty()) s += " " + v.Mode;
  if (!v.Group.empty()) s += " group " + v.Group;
  return s;
}

std::string renderUnicastPeer(const UnicastPeer& p) {
  std::string s = ipText(p.Address);
  if (p.MinTTL) s += " min_ttl " + std::to_string(*p.MinTTL);
  if (p.MaxTTL) s += " max_ttl " + std::to_string(*p.MaxTTL);
  return s;
}

// Reverse is tri-state: unset writes nothing, true writes " reverse", and false writes "
// noreverse" only when allow_noreverse is given. Name "chk", Weight 10, Reverse true gives "chk
// weight 10 reverse".
std::string renderTrackRef(const TrackRef& t, bool allow_noreverse) {
  std::string s = t.Name;
  if (t.Weight) s += " weight " + std::to_string(*t.Weight);
  if (t.Reverse) {
    if (*t.Reverse) {
      s += " reverse";
    } else if (allow_noreverse) {
      s += " noreverse";
    }
  }
  return s;
}

// An empty list writes no block at all. The block is written at level 1 and its entries at level
// 2, whatever level the caller uses elsewhere.
void renderTrackBlock(std::string& out, std::string_view keyword, const std::vector<TrackRef>& l, bool allow_noreverse) {
  if (l.empty()) return;
  writeLine(out, 1, std::string(keyword) + " {");
  for (const auto& t : l) writeLine(out, 2, renderTrackRef(t, allow_noreverse));
  writeLine(out, 1, "}");
}

void renderNotifyLine(std::string& out, int level, std::string_view keyword, const std::optional<NotifyScript>& s) {
  // A script that is unset or has an empty command produces no line, so its user and group are
  // dropped as well.
  if (!s || s->Command.empty()) return;
  writeLine(out, level,
            renderUserGroupLine(std::string(keyword) + " " + quoteIfNeeded(s->Command), s->User, s->Group));
}

void renderNotifyConfig(std::string& out, const std::optional<NotifyConfig>& n, int level) {
  if (!n) return;
  renderNotifyLine(out, level, "notify_master", n->Master);
  renderNotifyLine(out, level, "notify_backup", n->Backup);
  renderNotifyLine(out, level, "notify_fault", n->Fault);
  renderNotifyLine(out, level, "notify_stop", n->Stop);
  renderNotifyLine(out, level, "notify", n->Notify);
  renderNotifyLine(out, level, "notify_master_rx_lower_pri", n->MasterRxLowerPri);
  // notify_deleted is the one slot where an empty command is still written, as the bare keyword,
  // so a present-but-empty Deleted survives a write and read.
  if (n->Deleted) {
    if (n->Deleted->Command.empty()) {
      writeLine(out, level, "notify_deleted");
    } else {
      renderNotifyLine(out, level, "notify_deleted", n->Deleted);
    }
  }
}

// ---- readers of the shared line forms ----
UseVMAC parseUseVMAC(const Words& w, size_t i) {
  // Scans words from index i, usually 1 to skip the keyword. "name" and "group" consume the
  // following word; other words are tried as a MAC, then as a bare name.
  UseVMAC v;
  for (; i < w.size(); ++i) {
    const auto& word = w[i];
    if (word == "name" && i + 1 < w.size()) {
      v.Name = w[++i];
      v.NameKeyword = true;
    } else if (word == "group" && i + 1 < w.size()) {
      v.Group = w[++i];
    } else if (word == "netlink_notify_msg") {
      v.NetlinkNotifyMsg = true;
    } else if (word == "name" || word == "group") {
      // a last "name" or "group" without its value
    } else if (auto mac = net::ParseMAC(word)) {
      v.MAC = *mac;
    } else if (v.Name.empty()) {
      // Only the first bare word becomes the name, and NameKeyword stays false so it is written
      // back without "name"; later unrecognised words are ignored.
      v.Name = word;
    }
  }
  return v;
}

// Same scan as parseUseVMAC, but a bare word is tried as an IP address first, then as one of the
// three mode words, and only then as the name.
UseIPvlan parseUseIPvlan(const Words& w, size_t i) {
  UseIPvlan v;
  for (; i < w.size(); ++i) {
    const auto& word = w[i];
    if (word == "name" && i + 1 < w.size()) {
      v.Name = w[++i];
      v.NameKeyword = true;
    } else if (word == "group" && i + 1 < w.size()) {
      v.Group = w[++i];
    } else if (word == "name" || word == "group") {
    } else if (auto ip = readIP(word)) {
      // Because the address is tried before the name, a bare word that parses as an IP can never
      // become the name.
      v.Address = *ip;
    } else if (word == "bridge" || word == "private" || word == "vepa") {
      v.Mode = word;
    } else if (v.Name.empty()) {
      v.Name = word;
    }
  }
  return v;
}

// Positional read where word 0 is the keyword: "notify_master /bin/x root wheel" gives command
// "/bin/x", user "root", group "wheel"; missing words leave fields empty.
NotifyScript parseNotifyScript(const Words& w) {
  NotifyScript s;
  if (w.size() > 1) s.Command = w[1];
  if (w.size() > 2) s.User = w[2];
  if (w.size() > 3) s.Group = w[3];
  return s;
}

// Creates an empty NotifyConfig on first use, so several notify lines in one block accumulate into
// the same record.
NotifyConfig& ensureNotify(std::optional<NotifyConfig>& n) {
  if (!n) n.emplace();
  return *n;
}

// Every "all" sets All and each word that reads as a float overwrites Interval, so the last number
// wins; other words are skipped.
GarpExtra parseGarpExtra(const Words& w) {
  GarpExtra g;
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "all") {
      g.All = true;
    } else if (auto v = readFloat(w[i])) {
      g.Interval = *v;
    }
  }
  return g;
}

// Maps a notify keyword to the member it fills, letting a caller assign through one pointer, e.g.
// n.*notifySlot("notify_fault") sets Fault; unknown keywords give nullptr.
std::optional<NotifyScript> NotifyConfig::*notifySlot(std::string_view kw) {
  if (kw == "notify_master") return &NotifyConfig::Master;
  if (kw == "notify_backup") return &NotifyConfig::Backup;
  if (kw == "notify_fault") return &NotifyConfig::Fault;
  if (kw == "notify_stop") return &NotifyConfig::Stop;
  if (kw == "notify") return &NotifyConfig::Notify;
  if (kw == "notify_master_rx_lower_pri") return &NotifyConfig::MasterRxLowerPri;
  if (kw == "notify_deleted") return &NotifyConfig::Deleted;
  return nullptr;
}

// ---- the instance table ----
namespace {
using I = Instance;
using namespace rows;

// Builds a row for an optional record that supplies only equality and a presence test (has_value);
// the callers below fill in keywords, render, parse and word checks themselves.
template <class T>
Row<I> optRecord(std::optional<T> I::*f) {
  return {{}, {}, {}, [f](const I& a, const I& b) { return equalOpt(a.*f, b.*f); },
          [f](const I& r) { return (r.*f).has_value(); }, {}};
}

// Builds a row that writes a list through a shared block renderer and compares lists element-wise.
// It has no keywords or parser, so list entries are read elsewhere; the row counts as set when the
// list is non-empty.
template <class T>
Row<I> entryBlock(std::string_view keyword, std::vector<T> I::*f,
                  void (*render)(std::string&, int, std::string_view, const std::vector<T>&)) {
  return {{},
          [keyword, f, render](std::string& out, int level, const I& r) { render(out, level, keyword, r.*f); },
          {},
          [f](const I& a, const I& b) { return equalList(a.*f, b.*f); },
          [f](const I& r) { return !(r.*f).empty(); },
          {}};
}

const Table<I>& instanceTable() {
  // Built once on first call as a function-local static and shared by String, Check, Equals and
  // parseFields, so all of them agree on the same rows.
  static const Table<I> t({
      {{"state"},
       // keepalived reads "state" as the initial state and knows no INIT
       // ("unknown state 'INIT'" fails its check): the zero state, which
       // is what a block without the line reads as, writes no line.
       [](std::string& out, int level, const I& r) {
         if (IsValid(r.State) && r.State != State::kInit) writeLine(out, level, "state " + String(r.State));
       },
       [](I& r, const Words& w) {
         // A missing word or an unrecognised name such as "state FOO" leaves the current state
         // unchanged rather than failing the read.
         if (w.size() > 1) {
           if (auto s = StateByName(w[1])) r.State = *s;
         }
       },
       [](const I& a, const I& b) { return a.State == b.State; }, {}, {}},
      Text<I>("interface", &I::Interface),
      Text<I>("vrf", &I::VRF),
      [] {
        auto row = optRecord(&I::UseVMAC);
        row.keywords = {"use_vmac"};
        row.render = [](std::string& out, int level, const I& r) {
          if (r.UseVMAC) writeLine(out, level, renderUseVMAC(*r.UseVMAC));
        };
        // Each use_vmac line replaces the whole record, so a second line discards everything from
        // the first.
        row.parse = [](I& r, const Words& w) { r.UseVMAC = parseUseVMAC(w, 1); };
        // Only the free-text parts (name and group) are passed to checkWord; the MAC is validated
        // by UseVMAC::Check instead.
        row.words = [](const I& r, std::vector<std::string>& out) {
          if (!r.UseVMAC) return;
          checkWord(out, "use_vmac name", r.UseVMAC->Name, false);
          checkWord(out, "use_vmac group", r.UseVMAC->Group, false);
        };
        return row;
      }(),
      Flag<I>("use_vmac_addr", &I::UseVMACAddr),
      Flag<I>("vmac_xmit_base", &I::VMACXmitBase),
      [] {
        auto row = optRecord(&I::UseIPvlan);
        row.keywords = {"use_ipvlan"};
        row.render = [](std::string& out, int level, const I& r) {
          if (r.UseIPvlan) writeLine(out, level, renderUseIPvlan(*r.UseIPvlan));
        };
        row.parse = [](I& r, const Words& w) { r.UseIPvlan = parseUseIPvlan(w, 1); };
        row.words = [](const I& r, std::vector<std::string>& out) {
          if (!r.UseIPvlan) return;
          checkWord(out, "use_ipvlan name", r.UseIPvlan->Name, false);
          checkWord(out, "use_ipvlan mode", r.UseIPvlan->Mode, false);
          checkWord(out, "use_ipvlan group", r.UseIPvlan->Group, false);
        };
        return row;
      }(),
      Flag<I>("native_ipv6", &I::NativeIPv6),
      Flag<I>("dont_track_primary", &I::DontTrackPrimary),
      TrackListRow<I>("track_interface", &I::TrackInterfaces, false),
      TrackListRow<I>("track_script", &I::TrackScripts, true),
      TrackListRow<I>("track_file", &I::TrackFiles, true),
      TrackListRow<I>("track_process", &I::TrackProcesses, true),
      TrackListRow<I>("track_bfd", &I::TrackBFDs, true),
      Addr<I>("mcast_src_ip", &I::McastSrcIP),
      Addr<I>("mcast_dst_ip", &I::McastDstIP),
      Flag<I>("track_src_ip", &I::TrackSrcIP),
      Int<I>("version", &I::Version),
      Flag<I>("check_unicast_src", &I::CheckUnicastSrc),
      [] {
        // The row answers only to unicast_src_ip and never fills Peers; it renders the source line
        // and the peer block together, and either one is skipped when empty or unspecified.
        auto row = optRecord(&I::Unicast);
        row.keywords = {"unicast_src_ip"};
        row.render = [](std::string& out, int level, const I& r) {
          if (!r.Unicast) return;
          if (!isIPUnspecified(r.Unicast->Source)) writeLine(out, level, "unicast_src_ip " + ipText(r.Unicast->Source));
          if (r.Unicast->Peers.empty()) return;
          writeLine(out, level, "unicast_peer {");
          for (const auto& p : r.Unicast->Peers) writeLine(out, level + 1, renderUnicastPeer(p));
          writeLine(out, level, "}");
        };
        row.parse = [](I& r, const Words& w) {
          if (w.size() < 2) return;
          if (!r.Unicast) r.Unicast.emplace();
          // A word that does not read as an IP stores the unspecified address, which render then
          // omits and Check treats as missing.
          r.Unicast->Source = readIP(w[1]).value_or(net::IP());
        };
        return row;
      }(),
      Flag<I>("unicast_fault_no_peer", &I::UnicastNoPeer),
      OptInt<I>("unicast_ttl", &I::UnicastTTL),
      {{"old_unicast_checksum"},
       [](std::string& out, int level, const I& r) {
         // Only kOn and kNever write a line; any other mode writes nothing.
         if (r.OldUnicastChecksum == OldChecksumMode::kOn) writeLine(out, level, "old_unicast_checksum");
         if (r.OldUnicastChecksum == OldChecksumMode::kNever) writeLine(out, level, "old_unicast_checksum never");
       },
       [](I& r, const Words& w) {
         // The bare keyword, or any word other than "never", reads as kOn, so
         // "old_unicast_checksum yes" becomes kOn.
         r.OldUnicastChecksum = w.size() > 1 && w[1] == "never" ? OldChecksumMode::kNever : OldChecksumMode::kOn;
       },
       [](const I& a, const I& b) { return a.OldUnicastChecksum == b.OldUnicastChecksum; }, {}, {}},
      OptBool<I>("v3_checksum_as_v2", &I::V3ChecksumAsV2),
      OptFloat<I>("garp_master_delay", &I::GarpMasterDelay),
      OptInt<I>("garp_master_repeat", &I::GarpMasterRepeat),
      OptFloat<I>("garp_lower_prio_delay", &I::GarpLowerPrioDelay),
      OptInt<I>("garp_lower_prio_repeat", &I::GarpLowerPrioRepeat),
      OptFloat<I>("garp_master_refresh", &I::GarpMasterRefresh),
      OptInt<I>("garp_master_refresh_repeat", &I::GarpMasterRefreshRepeat),
      [] {
        auto row = optRecord(&I::GarpExtraIf);
        row.keywords = {"garp_extra_if"};
        row.render = [](std::string& out, int level, const I& r) {
          if (!r.GarpExtraIf) return;
          // The interval is always written: All true with Interval 2 gives "garp_extra_if all 2",
          // and All false gives "garp_extra_if 2" in the form chosen by formatFloat.
          writeLine(out, level,
                    std::string("garp_extra_if") + (r.GarpExtraIf->All ? " all " : " ") +
                        formatFloat(r.GarpExtraIf->Interval));
        };
        row.parse = [](I& r, const Words& w) { r.GarpExtraIf = parseGarpExtra(w); };
        return row;
      }(),
      OptInt<I>("down_timer_adverts", &I::DownTimerAdverts),
      OptInt<I>("thread_timer_expired", &I::ThreadTimerExpired),
      OptBool<I>("lower_prio_no_advert", &I::LowerPrioNoAdvert),
      OptBool<I>("higher_prio_send_advert", &I::HigherPrioSendAdvert),
      OptBool<I>("skip_check_adv_addr", &I::SkipCheckAdvAddr),
      OptBool<I>("strict_mode", &I::StrictMode),
      OptInt<I>("debug", &I::Debug),
      {{"accept", "no_accept"},
       [](std::string& out, int level, const I& r) {
         // Both keywords share this row. Unset writes nothing, and reading sets true only when the
         // line's first word is "accept".
         if (r.AcceptMode) writeLine(out, level, *r.AcceptMode ? "accept" : "no_accept");
       },
       [](I& r, const Words& w) { r.AcceptMode = w[0] == "accept"; },
       [](const I& a, const I& b) { return equalPtr(a.AcceptMode, b.AcceptMode); }, {}, {}},
      Int<I>("virtual_router_id", &I::VirtualRouterID),
      Int<I>("priority", &I::Priority),
      Float<I>("advert_int", &I::AdvertInt, false),
      Flag<I>("preempt", &I::Preempt),
      Flag<I>("nopreempt", &I::Nopreempt),
      Float<I>("preempt_delay", &I::PreemptDelay),
      [] {
        // No keywords are set, so the auth_type and auth_pass lines are read by parseAuthFields; a
        // present record writes its braces even when both fields are empty.
        auto row = optRecord(&I::Authentication);
        row.render = [](std::string& out, int level, const I& r) {
          if (!r.Authentication) return;
          writeLine(out, level, "authentication {");
          if (!r.Authentication->Type.empty()) writeLine(out, level + 1, "auth_type " + r.Authentication->Type);
          if (!r.Authentication->Pass.empty()) writeLine(out, level + 1, "auth_pass " + r.Authentication->Pass);
          writeLine(out, level, "}");
        };
        row.words = [](const I& r, std::vector<std::string>& out) {
          if (!r.Authentication) return;
          checkWord(out, "auth_type", r.Authentication->Type, false);
          checkWord(out, "auth_pass", r.Authentication->Pass, false);
        };
        return row;
      }(),
      entryBlock<Address>("virtual_ipaddress", &I::VirtualIPs, renderAddressBlockIndent),
      entryBlock<Address>("virtual_ipaddress_excluded", &I::VirtualIPExcluded, renderAddressBlockIndent),
      Flag<I>("no_virtual_ipaddress", &I::NoVirtualIP),
      Flag<I>("promote_secondaries", &I::PromoteSecondaries),
      entryBlock<Route>("virtual_routes", &I::VirtualRoutes, renderRouteBlockIndent),
      entryBlock<Rule>("virtual_rules", &I::VirtualRules, renderRuleBlockIndent),
      NotifyRow<I>(&I::Notify),
      OptBool<I>("notify_priority_changes", &I::NotifyPriorityChanges),
      OptBool<I>("smtp_alert", &I::SMTPAlert),
      OptInt<I>("kernel_rx_buf_size", &I::KernelRxBufSize),
      Flag<I>("linkbeat_use_polling", &I::LinkbeatUsePolling),
  });
  return t;
}
}  // namespace

// Counts the rows of the shared table, which is one entry per directive group the instance knows.
size_t instanceRows() { return instanceTable().rows().size(); }

bool validInstanceName(std::string_view name) {
  // Besides the fixed "." and "..", other names made only of dots, such as "...", pass the
  // character test below.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// Writes the header at level 0, the rows at level 1 in table order, the closing brace, and then an
// empty line that separates this block from the next.
std::string Instance::String() const {
  std::string out;
  writeLine(out, 0, "vrrp_instance " + Name + " {");
  instanceTable().Render(out, 1, *this);
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
  return out;
}

// Collects every problem instead of stopping at the first. When the name is empty, the field rules
// are skipped and only nested records and word checks are reported, under the plain subject
// "vrrp_instance".
std::vector<std::string> Instance::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) {
    m.emplace_back("vrrp_instance name is required");
  } else {
    // The name is also the instance file's name and the block's header word.
    if (!validInstanceName(Name)) {
      m.push_back(fmt::format("vrrp_instance {} name may hold only letters, digits, '_', '.' and '-' and must not be "
                              "\".\" or \"..\"",
                              Name));
    }
    // The zero State reads as valid because INIT has a table entry, so this only catches values
    // outside kStates.
    if (!IsValid(State)) m.push_back(fmt::format("vrrp_instance {} state is required", Name));
    if (Interface.empty()) m.push_back(fmt::format("vrrp_instance {} interface is required", Name));
    // The range is inclusive: 1 and 255 pass, while 0 or 256 are reported.
    if (VirtualRouterID < 1 || VirtualRouterID > 255) {
      m.push_back(fmt::format("vrrp_instance {} virtual_router_id must be 1-255", Name));
    }
    if (Priority < 0 || Priority > 255) m.push_back(fmt::format("vrrp_instance {} priority must be 0-255", Name));
    if (AdvertInt < 0) m.push_back(fmt::format("vrrp_instance {} advert_int must be positive", Name));
    if (Preempt && Nopreempt) {
      m.push_back(fmt::format("vrrp_instance {} preempt and nopreempt are mutually exclusive", Name));
    }
    // A source is demanded only when peers exist; a unicast record with a source and no peers
    // passes.
    if (Unicast && !Unicast->Peers.empty() && isIPUnspecified(Unicast->Source)) {
      m.push_back(fmt::format("vrrp_instance {} unicast source is required when peers set", Name));
    }
  }
  std::string subject = Name.empty() ? "vrrp_instance" : "vrrp_instance " + Name;
  // Folds a record's own messages into one line, e.g. "vrrp_instance vi1 use_vmac: use_vmac name
  // is required"; an empty result adds nothing.
  auto nested = [&](std::string_view what, const std::vector<std::string>& inner) {
    if (!inner.empty()) m.push_back(fmt::format("{} {}: {}", subject, what, joinMessages(inner)));
  };
  if (UseVMAC) nested("use_vmac", UseVMAC->Check());
  if (UseIPvlan) nested("use_ipvlan", UseIPvlan->Check());
  if (Authentication) nested("authentication", Authentication->Check());
  if (Unicast) nested("unicast", Unicast->Check());
  if (Notify) nested("notify", Notify->Check());
  if (GarpExtraIf) nested("garp_extra_if", GarpExtraIf->Check());
  // Track references are checked here by name only, one message per unnamed entry, rather than
  // through TrackRef::Check.
  const std::pair<std::string_view, const std::vector<TrackRef>*> tracks[] = {
      {"track_interface", &TrackInterfaces}, {"track_script", &TrackScripts}, {"track_file", &TrackFiles},
      {"track_process", &TrackProcesses},    {"track_bfd", &TrackBFDs}};
  for (const auto& [kw, list] : tracks) {
    for (const auto& t : *list) {
      if (t.Name.empty()) m.push_back(fmt::format("{} {} name is required", subject, kw));
    }
  }
  for (const auto& a : VirtualIPs) nested("virtual_ipaddress", a.Check());
  for (const auto& a : VirtualIPExcluded) nested("virtual_ipaddress_excluded", a.Check());
  for (const auto& r : VirtualRoutes) nested("virtual_routes", r.Check());
  for (const auto& r : VirtualRules) nested("virtual_rules", r.Check());
  // The table's word checks for every row are gathered first, then each problem is prefixed with
  // the same subject used above.
  std::vector<std::string> words;
  instanceTable().WordProblems(*this, words);
  for (const auto& w : words) m.push_back(fmt::format("{} {}", subject, w));
  return m;
}

void Instance::Validate() const { throwIfAny(Check()); }

// The name is compared separately because it is written in the header line, not by any table row.
bool Instance::Equals(const Instance& o) const { return Name == o.Name && instanceTable().Equal(*this, o); }

void Instance::parseFields(const Words& w) {
  // An empty word list is rejected before the table is consulted, so w[0] is only read on
  // non-empty input.
  if (w.empty()) throw errors::Error("empty vrrp_instance directive");
  if (!instanceTable().Parse(*this, w)) throw errors::Error(fmt::format("unknown vrrp_instance directive: {}", w[0]));
}

// The record is created before the keyword is examined, so even a line that then throws leaves a
// present Authentication behind; the value word is optional and a bare keyword changes nothing.
void Instance::parseAuthFields(const Words& w) {
  if (!Authentication) Authentication.emplace();
  if (w.empty()) throw errors::Error("empty authentication directive");
  if (w[0] == "auth_type") {
    if (w.size() > 1) Authentication->Type = w[1];
  } else if (w[0] == "auth_pass") {
    if (w.size() > 1) Authentication->Pass = w[1];
  } else {
    throw errors::Error(fmt::format("unknown authentication directive: {}", w[0]));
  }
}

}  // namespace corvane::adapter::keepalived
