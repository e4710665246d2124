// The "global_defs" block: one row per field, in the order the block is
// written. The same rows read the block back (parseFields), compare two
// records (Equals) and tell whether the block exists at all (every field
// counts, also those that are written only on another field's line).
#include <fmt/format.h>

#include "internal/adapter/keepalived/lines.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {
using D = GlobalDefs;
using namespace rows;

// A startup or shutdown script: the command (quoted if needed), then user
// and group. Written whenever present, even with an empty command.
Row<D> ScriptRow(std::string_view kw, std::optional<NotifyScript> D::*f) {
  // The row's parts, in order, are the keywords, the writer, the reader, equality, the is-set test
  // and the word check.
  return {{kw},
          [kw, f](std::string& out, int level, const D& d) {
            const auto& s = d.*f;
            if (s) writeLine(out, level, renderUserGroupLine(std::string(kw) + " " + quoteIfNeeded(s->Command), s->User, s->Group));
          },
          [f](D& d, const Words& w) {
            // The bare keyword changes nothing; with a command present, parseNotifyScript fills
            // the whole script from the words.
            if (w.size() > 1) d.*f = parseNotifyScript(w);
          },
          [f](const D& a, const D& b) { return equalPtr(a.*f, b.*f); },
          [f](const D& d) { return (d.*f).has_value(); },
          [kw, f](const D& d, std::vector<std::string>& out) {
            // The command is checked as a word that may be quoted; user and group are checked as
            // plain words.
            if (!(d.*f)) return;
            checkWord(out, std::string(kw) + " command", (d.*f)->Command, true);
            checkWord(out, std::string(kw) + " user", (d.*f)->User, false);
            checkWord(out, std::string(kw) + " group", (d.*f)->Group, false);
          }};
}

// A path or command followed by an optional user and group, each a field
// of its own; the user and group rows are companions of this one.
Row<D> WithUserGroup(std::string_view kw, std::string D::*value, std::string D::*user, std::string D::*group,
                     bool quoted) {
  // Equality and the is-set test look only at the value. The user and group fields have Companion
  // rows of their own in the table.
  return {{kw},
          [kw, value, user, group, quoted](std::string& out, int level, const D& d) {
            // Nothing is written while the value is empty, so a user or group set without a value
            // is not written either.
            if ((d.*value).empty()) return;
            // quoted decides whether the value goes through quoteIfNeeded; only the three *_script
            // rows pass true.
            std::string line = std::string(kw) + " " + (quoted ? quoteIfNeeded(d.*value) : d.*value);
            writeLine(out, level, renderUserGroupLine(line, d.*user, group ? d.*group : std::string()));
          },
          [value, user, group](D& d, const Words& w) {
            // Reading "notify_fifo /run/f u g" sets NotifyFifo to /run/f, NotifyFifoUser to u and
            // NotifyFifoGroup to g. Words after the group are ignored.
            if (w.size() > 1) d.*value = w[1];
            if (w.size() > 2) d.*user = w[2];
            // For script_user the group pointer is null and the user slot is ScriptGroup, so
            // "script_user u g" sets ScriptUser to u and ScriptGroup to g.
            if (group && w.size() > 3) d.*group = w[3];
          },
          [value](const D& a, const D& b) { return a.*value == b.*value; },
          [value](const D& d) { return !(d.*value).empty(); },
          [kw, value, user, group, quoted](const D& d, std::vector<std::string>& out) {
            // The value is checked with the same quoting choice used when it is written.
            checkWord(out, kw, d.*value, quoted);
            checkWord(out, std::string(kw) + " user", d.*user, false);
            if (group) checkWord(out, std::string(kw) + " group", d.*group, false);
          }};
}

// A list of words on one line.
template <class T>
Row<D> WordList(std::string_view kw, std::vector<T> D::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const D& d) {
            // An empty list writes nothing. Otherwise every element goes on one line after the
            // keyword, with integers in decimal through std::to_string.
            if ((d.*f).empty()) return;
            std::string line(kw);
            for (const auto& v : d.*f) {
              if constexpr (std::is_same_v<T, std::string>) {
                line += " " + v;
              } else {
                line += " " + std::to_string(v);
              }
            }
            writeLine(out, level, line);
          },
          [f](D& d, const Words& w) {
            if constexpr (std::is_same_v<T, std::string>) {
              // The keyword alone changes nothing; a later line replaces the list.
              if (w.size() > 1) (d.*f).assign(w.begin() + 1, w.end());
            } else {
              (d.*f).clear();
              // The list was emptied just above, so the bare keyword empties it, and words that
              // readInt rejects are dropped. "vrrp_cpu_affinity 1 x 3" keeps 1 and 3.
              for (size_t i = 1; i < w.size(); ++i) {
                if (auto v = readInt(w[i])) (d.*f).push_back(*v);
              }
            }
          },
          [f](const D& a, const D& b) { return a.*f == b.*f; },
          [f](const D& d) { return !(d.*f).empty(); },
          [kw, f](const D& d, std::vector<std::string>& out) {
            // Only string lists have words to check; integer lists report nothing.
            if constexpr (std::is_same_v<T, std::string>) {
              for (const auto& v : d.*f) checkWord(out, kw, v, false);
            }
          }};
}

// Creates an empty nftables config on first use, so the first nftables_* line that is accepted
// creates the block and later lines add to it.
NftablesConfig& ensureNft(D& d) {
  if (!d.Nftables) d.Nftables.emplace();
  return *d.Nftables;
}

// Built once, on the first call, and shared by render, Equals, parseFields, Check and the row
// count. The row order is the order in which lines are written.
const Table<D>& globalDefsTable() {
  static const Table<D> t({
      Text<D>("tmp_config_directory", &D::TmpConfigDirectory),
      Text<D>("config_save_dir", &D::ConfigSaveDir),
      Flag<D>("process_names", &D::ProcessNames),
      Text<D>("process_name", &D::ProcessName),
      Text<D>("vrrp_process_name", &D::VrrpProcessName),
      Text<D>("checker_process_name", &D::CheckerProcessName),
      Text<D>("bfd_process_name", &D::BfdProcessName),
      OptBool<D>("use_symlink_paths", &D::UseSymlinkPaths),
      ScriptRow("startup_script", &D::StartupScript),
      Int<D>("startup_script_timeout", &D::StartupScriptTimeout),
      ScriptRow("shutdown_script", &D::ShutdownScript),
      Int<D>("shutdown_script_timeout", &D::ShutdownScriptTimeout),
      {{},  // the "notification_email" sub-block, read by the main-file reader
       [](std::string& out, int level, const D& d) {
         // This row lists no keyword and has no reader, so parseFields never handles the block.
         // The writer puts one address per line, one level deeper, between notification_email {
         // and }.
         if (d.NotificationEmail.empty()) return;
         writeLine(out, level, "notification_email {");
         for (const auto& e : d.NotificationEmail) writeLine(out, level + 1, e);
         writeLine(out, level, "}");
       },
       {}, [](const D& a, const D& b) { return a.NotificationEmail == b.NotificationEmail; },
       [](const D& d) { return !d.NotificationEmail.empty(); },
       [](const D& d, std::vector<std::string>& out) {
         for (const auto& e : d.NotificationEmail) checkWord(out, "notification_email", e, false);
       }},
      Text<D>("notification_email_from", &D::NotificationEmailFrom),
      Text<D>("smtp_server", &D::SMTPServer),
      Text<D>("smtp_helo_name", &D::SMTPHeloName),
      Int<D>("smtp_connect_timeout", &D::SMTPConnectTimeout),
      OptBool<D>("smtp_alert", &D::SMTPAlert),
      OptBool<D>("smtp_alert_vrrp", &D::SMTPAlertVRRP),
      OptBool<D>("smtp_alert_checker", &D::SMTPAlertChecker),
      OptBool<D>("checker_log_all_failures", &D::CheckerLogAllFailures),
      Flag<D>("no_email_faults", &D::NoEmailFaults),
      Text<D>("router_id", &D::RouterID),
      Addr<D>("vrrp_mcast_group4", &D::VrrpMcastGroup4),
      Addr<D>("vrrp_mcast_group6", &D::VrrpMcastGroup6),
      Text<D>("default_interface", &D::DefaultInterface),
      Flag<D>("enable_dbus", &D::EnableDBus),
      Text<D>("dbus_service_name", &D::DBusServiceName),
      Text<D>("dbus_no_interface_name", &D::DBusNoInterfaceName),
      WithUserGroup("script_user", &D::ScriptUser, &D::ScriptGroup, nullptr, false),
      Companion(&D::ScriptGroup),
      Flag<D>("enable_script_security", &D::EnableScriptSecurity),
      WithUserGroup("notify_fifo", &D::NotifyFifo, &D::NotifyFifoUser, &D::NotifyFifoGroup, false),
      Companion(&D::NotifyFifoUser),
      Companion(&D::NotifyFifoGroup),
      WithUserGroup("notify_fifo_script", &D::NotifyFifoScript, &D::NotifyFifoScriptUser, &D::NotifyFifoScriptGroup,
                    true),
      Companion(&D::NotifyFifoScriptUser),
      Companion(&D::NotifyFifoScriptGroup),
      WithUserGroup("vrrp_notify_fifo", &D::VrrpNotifyFifo, &D::VrrpNotifyFifoUser, &D::VrrpNotifyFifoGroup, false),
      Companion(&D::VrrpNotifyFifoUser),
      Companion(&D::VrrpNotifyFifoGroup),
      WithUserGroup("vrrp_notify_fifo_script", &D::VrrpNotifyScript, &D::VrrpNotifyScriptUser,
                    &D::VrrpNotifyScriptGroup, true),
      Companion(&D::VrrpNotifyScriptUser),
      Companion(&D::VrrpNotifyScriptGroup),
      WithUserGroup("lvs_notify_fifo", &D::LvsNotifyFifo, &D::LvsNotifyFifoUser, &D::LvsNotifyFifoGroup, false),
      Companion(&D::LvsNotifyFifoUser),
      Companion(&D::LvsNotifyFifoGroup),
      WithUserGroup("lvs_notify_fifo_script", &D::LvsNotifyScript, &D::LvsNotifyScriptUser,
                    &D::LvsNotifyScriptGroup, true),
      Companion(&D::LvsNotifyScriptUser),
      Companion(&D::LvsNotifyScriptGroup),
      OptBool<D>("vrrp_notify_priority_changes", &D::VrrpNotifyPriorityChanges),
      Flag<D>("fifo_write_vrrp_states_on_reload", &D::FifoWriteVRRPStatesOnReload),
      {{"dynamic_interfaces"},
       [](std::string& out, int level, const D& d) {
         // allow_if_changes is written only as part of this line, so it is not written while
         // DynamicInterfaces is false.
         if (d.DynamicInterfaces) {
           writeLine(out, level, d.AllowIfChanges ? "dynamic_interfaces allow_if_changes" : "dynamic_interfaces");
         }
       },
       [](D& d, const Words& w) {
         // Any dynamic_interfaces line turns the flag on. allow_if_changes is only ever set here,
         // and a later bare line does not clear it.
         d.DynamicInterfaces = true;
         if (w.size() > 1 && w[1] == "allow_if_changes") d.AllowIfChanges = true;
       },
       [](const D& a, const D& b) { return a.DynamicInterfaces == b.DynamicInterfaces; },
       [](const D& d) { return d.DynamicInterfaces; }, {}},
      Companion(&D::AllowIfChanges),
      Int<D>("vrrp_netlink_cmd_rcv_bufs", &D::VrrpNetlinkCmdRcvBufs),
      OptBool<D>("vrrp_netlink_cmd_rcv_bufs_force", &D::VrrpNetlinkCmdRcvBufsForce),
      Int<D>("vrrp_netlink_monitor_rcv_bufs", &D::VrrpNetlinkMonitorRcvBufs),
      OptBool<D>("vrrp_netlink_monitor_rcv_bufs_force", &D::VrrpNetlinkMonitorRcvBufsForce),
      Int<D>("process_monitor_rcv_bufs", &D::ProcessMonitorRcvBufs),
      OptBool<D>("process_monitor_rcv_bufs_force", &D::ProcessMonitorRcvBufsForce),
      Text<D>("vrrp_rx_bufs_policy", &D::VrrpRxBufsPolicy),
      Int<D>("vrrp_rx_bufs_multiplier", &D::VrrpRxBufsMultiplier),
      Float<D>("vrrp_startup_delay", &D::VrrpStartupDelay),
      Float<D>("vrrp_delay_after_boot", &D::VrrpDelayAfterBoot),
      Flag<D>("log_unknown_vrids", &D::LogUnknownVRIDs),
      OptBool<D>("vrrp_owner_ignore_adverts", &D::VrrpOwnerIgnoreAdverts),
      Text<D>("vmac_prefix", &D::VmacPrefix),
      Text<D>("vmac_addr_prefix", &D::VmacAddrPrefix),
      Text<D>("umask", &D::Umask),
      {{"random_seed"},
       [](std::string& out, int level, const D& d) {
         if (d.RandomSeed) writeLine(out, level, "random_seed " + std::to_string(*d.RandomSeed));
       },
       [](D& d, const Words& w) {
         // A missing word, or one that starts with - or +, is ignored and leaves the seed
         // unchanged.
         if (w.size() < 2 || w[1].empty() || w[1][0] == '-' || w[1][0] == '+') return;
         auto v = readInt(w[1]);
         // Only values that fit in 32 unsigned bits are kept: 4294967295 is stored, while
         // 4294967296 is ignored and the earlier seed stays.
         if (v && *v >= 0 && *v <= 0xffffffffLL) d.RandomSeed = static_cast<uint32_t>(*v);
       },
       [](const D& a, const D& b) { return equalPtr(a.RandomSeed, b.RandomSeed); },
       [](const D& d) { return d.RandomSeed.has_value(); }, {}},
      Int<D>("vrrp_garp_master_repeat", &D::VrrpGarpMasterRepeat),
      Float<D>("vrrp_garp_master_delay", &D::VrrpGarpMasterDelay),
      Int<D>("vrrp_garp_lower_prio_repeat", &D::VrrpGarpLowerPrioRepeat),
      Float<D>("vrrp_garp_lower_prio_delay", &D::VrrpGarpLowerPrioDelay),
      Float<D>("vrrp_garp_master_refresh", &D::VrrpGarpMasterRefresh),
      Int<D>("vrrp_garp_master_refresh_repeat", &D::VrrpGarpMasterRefreshRepeat),
      Float<D>("vrrp_garp_interval", &D::VrrpGarpInterval),
      Float<D>("vrrp_gna_interval", &D::VrrpGnaInterval),
      OptBool<D>("vrrp_min_garp", &D::VrrpMinGarp),
      {{"vrrp_garp_extra_if"},
       [](std::string& out, int level, const D& d) {
         // The line is the keyword, then all when All is set, then the interval as formatted by
         // formatFloat.
         if (!d.VrrpGarpExtraIf) return;
         writeLine(out, level,
                   std::string("vrrp_garp_extra_if") + (d.VrrpGarpExtraIf->All ? " all " : " ") +
                       formatFloat(d.VrrpGarpExtraIf->Interval));
       },
       [](D& d, const Words& w) { d.VrrpGarpExtraIf = parseGarpExtra(w); },
       [](const D& a, const D& b) { return equalPtr(a.VrrpGarpExtraIf, b.VrrpGarpExtraIf); },
       [](const D& d) { return d.VrrpGarpExtraIf.has_value(); }, {}},
      Int<D>("vrrp_down_timer_adverts", &D::VrrpDownTimerAdverts),
      OptBool<D>("vrrp_lower_prio_no_advert", &D::VrrpLowerPrioNoAdvert),
      OptBool<D>("vrrp_higher_prio_send_advert", &D::VrrpHigherPrioSendAdvert),
      Int<D>("vrrp_version", &D::VrrpVersion),
      OptBool<D>("v3_checksum_as_v2", &D::V3ChecksumAsV2),
      {{"vrrp_iptables"},
       [](std::string& out, int level, const D& d) {
         // Empty chain names are left out of the line.
         if (!d.VrrpIptables) return;
         std::string line = "vrrp_iptables";
         for (const auto* s : {&d.VrrpIptables->InputChain, &d.VrrpIptables->OutputChain}) {
           if (!s->empty()) line += " " + *s;
         }
         writeLine(out, level, line);
       },
       [](D& d, const Words& w) {
         // emplace resets any earlier chains, so a later line replaces both of them. Even the bare
         // keyword creates the config, which is then written back as vrrp_iptables alone.
         d.VrrpIptables.emplace();
         if (w.size() > 1) d.VrrpIptables->InputChain = w[1];
         if (w.size() > 2) d.VrrpIptables->OutputChain = w[2];
       },
       [](const D& a, const D& b) { return equalPtr(a.VrrpIptables, b.VrrpIptables); },
       [](const D& d) { return d.VrrpIptables.has_value(); },
       [](const D& d, std::vector<std::string>& out) {
         if (!d.VrrpIptables) return;
         checkWord(out, "vrrp_iptables", d.VrrpIptables->InputChain, false);
         checkWord(out, "vrrp_iptables", d.VrrpIptables->OutputChain, false);
       }},
      {{"vrrp_ipsets"},
       [](std::string& out, int level, const D& d) {
         // Set names are written in this fixed order, and empty ones are skipped.
         if (!d.VrrpIPSets) return;
         const auto& s = *d.VrrpIPSets;
         std::string line = "vrrp_ipsets";
         for (const auto* n : {&s.Set, &s.Set6, &s.SetIf6, &s.SetIgmp, &s.SetMld, &s.SetVmacND}) {
           if (!n->empty()) line += " " + *n;
         }
         writeLine(out, level, line);
       },
       [](D& d, const Words& w) {
         auto& s = d.VrrpIPSets.emplace();
         std::string* slots[] = {&s.Set, &s.Set6, &s.SetIf6, &s.SetIgmp, &s.SetMld, &s.SetVmacND};
         // emplace above reset the record, so the words fill the six names in the same order.
         // Missing words leave names empty and words after the sixth are ignored.
         for (size_t i = 1; i < w.size() && i <= 6; ++i) *slots[i - 1] = w[i];
       },
       [](const D& a, const D& b) { return equalPtr(a.VrrpIPSets, b.VrrpIPSets); },
       [](const D& d) { return d.VrrpIPSets.has_value(); },
       [](const D& d, std::vector<std::string>& out) {
         if (!d.VrrpIPSets) return;
         const auto& s = *d.VrrpIPSets;
         for (const auto* n : {&s.Set, &s.Set6, &s.SetIf6, &s.SetIgmp, &s.SetMld, &s.SetVmacND}) {
           checkWord(out, "vrrp_ipsets", *n, false);
         }
       }},
      {{"nftables", "nftables_priority", "nftables_counters", "nftables_ifindex"},
       [](std::string& out, int level, const D& d) {
         // One row owns four keywords and writes each as a line of its own. The table name is
         // optional, the priority is written only when set, and counters and ifindex only when
         // true.
         if (!d.Nftables) return;
         const auto& n = *d.Nftables;
         writeLine(out, level, n.Table.empty() ? "nftables" : "nftables " + n.Table);
         if (n.Priority) writeLine(out, level, "nftables_priority " + std::to_string(*n.Priority));
         if (n.Counters) writeLine(out, level, "nftables_counters");
         if (n.IfIndex) writeLine(out, level, "nftables_ifindex");
       },
       [](D& d, const Words& w) {
         // The branches follow the row's keyword list; the final else stands for nftables_ifindex.
         if (w[0] == "nftables") {
           auto& n = ensureNft(d);
           if (w.size() > 1) n.Table = w[1];
         } else if (w[0] == "nftables_priority") {
           // A priority line with no value, or with a word readInt rejects, is ignored and does
           // not create the block.
           if (w.size() < 2) return;
           if (auto v = readInt(w[1])) ensureNft(d).Priority = *v;
         } else if (w[0] == "nftables_counters") {
           ensureNft(d).Counters = true;
         } else {
           ensureNft(d).IfIndex = true;
         }
       },
       [](const D& a, const D& b) { return equalOpt(a.Nftables, b.Nftables); },
       [](const D& d) { return d.Nftables.has_value(); },
       [](const D& d, std::vector<std::string>& out) {
         // Only the table name is checked for bad words.
         if (d.Nftables) checkWord(out, "nftables", d.Nftables->Table, false);
       }},
      Flag<D>("disable_local_igmp", &D::DisableLocalIGMP),
      Flag<D>("vrrp_check_unicast_src", &D::VrrpCheckUnicastSrc),
      Flag<D>("vrrp_skip_check_adv_addr", &D::VrrpSkipCheckAdvAddr),
      Flag<D>("vrrp_strict", &D::VrrpStrict),
      OptInt<D>("max_auto_priority", &D::MaxAutoPriority),
      Int<D>("min_auto_priority_delay", &D::MinAutoPriorityDelay),
      Int<D>("vrrp_priority", &D::VrrpPriority, When::kNonZero),
      Flag<D>("vrrp_no_swap", &D::VrrpNoSwap),
      WordList<int64_t>("vrrp_cpu_affinity", &D::VrrpCpuAffinity),
      Int<D>("vrrp_rt_priority", &D::VrrpRtPriority),
      [] {
        // An Int row with the extra keyword vrrp_rlimit_rtime, so either spelling sets
        // VrrpRlimitRTTime.
        auto row = Int<D>("vrrp_rlimit_rttime", &D::VrrpRlimitRTTime);
        row.keywords.push_back("vrrp_rlimit_rtime");
        return row;
      }(),
      {{"reload_check_config"},
       [](std::string& out, int level, const D& d) {
         // Absent writes nothing, and a present but empty value writes the bare keyword, so the
         // two states survive a round trip.
         if (!d.ReloadCheckConfig) return;
         writeLine(out, level,
                   d.ReloadCheckConfig->empty() ? "reload_check_config" : "reload_check_config " + *d.ReloadCheckConfig);
       },
       [](D& d, const Words& w) { d.ReloadCheckConfig = w.size() > 1 ? w[1] : std::string(); },
       [](const D& a, const D& b) { return equalPtr(a.ReloadCheckConfig, b.ReloadCheckConfig); },
       [](const D& d) { return d.ReloadCheckConfig.has_value(); },
       [](const D& d, std::vector<std::string>& out) {
         if (d.ReloadCheckConfig) checkWord(out, "reload_check_config", *d.ReloadCheckConfig, false);
       }},
      Text<D>("reload_time_file", &D::ReloadTimeFile),
      OptInt<D>("reload_repeat", &D::ReloadRepeat),
      Text<D>("reload_file", &D::ReloadFile),
      WordList<std::string>("include_check", &D::IncludeCheck),
      OptBool<D>("data_use_instance", &D::DataUseInstance),
      OptInt<D>("json_version", &D::JsonVersion),
      Text<D>("iproute_usr_dir", &D::IprouteUsrDir),
      Text<D>("iproute_etc_dir", &D::IprouteEtcDir),
      Text<D>("state_dump_file", &D::StateDumpFile),
      Text<D>("stats_dump_file", &D::StatsDumpFile),
      Text<D>("json_dump_file", &D::JSONDumpFile),
  });
  return t;
}

}  // namespace

// Counts every row in the table, Companion rows included.
size_t globalDefsRows() { return globalDefsTable().rows().size(); }

// True as soon as any row reports its field set, so one non-default field is enough for the block
// to be written.
bool hasGlobalDefs(const GlobalDefs& d) { return globalDefsTable().AnySet(d); }

// An empty record writes nothing. Otherwise the fields go one level inside global_defs { },
// followed by a blank line.
void GlobalDefs::render(std::string& out) const {
  if (!hasGlobalDefs(*this)) return;
  writeLine(out, 0, "global_defs {");
  globalDefsTable().Render(out, 1, *this);
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
}

bool GlobalDefs::Equals(const GlobalDefs& o) const { return globalDefsTable().Equal(*this, o); }

// Takes one directive split into words, keyword first, and hands it to the table. An unknown
// keyword throws with that keyword in the message.
void GlobalDefs::parseFields(const Words& w) {
  // An empty word list is refused before the table sees it, since the message below needs w[0].
  if (w.empty()) throw errors::Error("empty global_defs directive");
  if (!globalDefsTable().Parse(*this, w)) throw errors::Error(fmt::format("unknown global_defs option: {}", w[0]));
}

// Collects every problem instead of stopping at the first one; an empty result means the record
// passes.
std::vector<std::string> GlobalDefs::Check() const {
  std::vector<std::string> m;
  // 0 stands for unset and is allowed alongside 2 and 3.
  if (VrrpVersion != 0 && VrrpVersion != 2 && VrrpVersion != 3) {
    m.push_back(fmt::format("vrrp_version must be 2 or 3 (got {})", VrrpVersion));
  }
  // A generic lambda, so one check serves both integer and floating-point fields.
  auto nonNeg = [&m](auto v, const char* msg) {
    if (v < 0) m.emplace_back(msg);
  };
  nonNeg(StartupScriptTimeout, "startup_script_timeout must be non-negative");
  nonNeg(ShutdownScriptTimeout, "shutdown_script_timeout must be non-negative");
  nonNeg(SMTPConnectTimeout, "smtp_connect_timeout must be non-negative");
  nonNeg(VrrpGarpMasterRepeat, "vrrp_garp_master_repeat must be non-negative");
  nonNeg(VrrpGarpMasterDelay, "vrrp_garp_master_delay must be non-negative");
  nonNeg(VrrpGarpLowerPrioRepeat, "vrrp_garp_lower_prio_repeat must be non-negative");
  nonNeg(VrrpGarpLowerPrioDelay, "vrrp_garp_lower_prio_delay must be non-negative");
  nonNeg(VrrpGarpMasterRefresh, "vrrp_garp_master_refresh must be non-negative");
  nonNeg(VrrpGarpMasterRefreshRepeat, "vrrp_garp_master_refresh_repeat must be non-negative");
  nonNeg(VrrpGarpInterval, "vrrp_garp_interval must be non-negative");
  nonNeg(VrrpGnaInterval, "vrrp_gna_interval must be non-negative");
  nonNeg(VrrpDownTimerAdverts, "vrrp_down_timer_adverts must be non-negative");
  nonNeg(VrrpRxBufsMultiplier, "vrrp_rx_bufs_multiplier must be non-negative");
  nonNeg(VrrpNetlinkCmdRcvBufs, "vrrp_netlink_cmd_rcvbufs must be non-negative");
  nonNeg(VrrpNetlinkMonitorRcvBufs, "vrrp_netlink_monitor_rcvbufs must be non-negative");
  nonNeg(ProcessMonitorRcvBufs, "process_monitor_rcvbufs must be non-negative");
  // The range is 0 through 255 inclusive.
  if (VrrpPriority < 0 || VrrpPriority > 255) m.emplace_back("vrrp_priority must be 0-255");
  nonNeg(VrrpRtPriority, "vrrp_rt_priority must be non-negative");
  nonNeg(VrrpRlimitRTTime, "vrrp_rlimit_rt_time must be non-negative");
  nonNeg(MinAutoPriorityDelay, "min_auto_priority_delay must be non-negative");
  nonNeg(VrrpStartupDelay, "vrrp_startup_delay must be non-negative");
  nonNeg(VrrpDelayAfterBoot, "vrrp_delay_after_boot must be non-negative");
  // Optional limits are checked only when they are present.
  if (ReloadRepeat) nonNeg(*ReloadRepeat, "reload_repeat must be non-negative");
  if (JsonVersion) nonNeg(*JsonVersion, "json_version must be non-negative");
  // Produces at most one message for the list, however many entries are negative.
  for (auto v : VrrpCpuAffinity) {
    if (v < 0) {
      m.emplace_back("vrrp_cpu_affinity must be non-negative");
      break;
    }
  }
  // Inner messages are joined into one entry under the field name, such as startup_script followed
  // by the script's own problems.
  auto nested = [&m](const char* what, const std::vector<std::string>& inner) {
    if (!inner.empty()) m.push_back(fmt::format("{}: {}", what, joinMessages(inner)));
  };
  if (StartupScript) nested("startup_script", StartupScript->Check());
  if (ShutdownScript) nested("shutdown_script", ShutdownScript->Check());
  if (VrrpGarpExtraIf) nested("vrrp_garp_extra_if", VrrpGarpExtraIf->Check());
  std::vector<std::string> words;
  // Each row reports its word problems, and every one is prefixed with global_defs.
  globalDefsTable().WordProblems(*this, words);
  for (auto& w : words) m.push_back("global_defs " + w);
  return m;
}

}  // namespace corvane::adapter::keepalived
