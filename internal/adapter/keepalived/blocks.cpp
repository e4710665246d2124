// The blocks of the included files besides the instance: scripts and
// tracking definitions, sync groups, BFD instances, garp groups, interface
// delays and linkbeat interfaces, and the collection VRRP that holds them.
#include <cmath>
#include <fmt/format.h>

#include <unordered_set>

#include "internal/adapter/keepalived/lines.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {
using namespace rows;

// "weight N [reverse]" of a tracked file, process or BFD instance: the value
// must be an integer.
template <class R>
Row<R> StrictWeight(std::optional<int64_t> R::*w, bool R::*rev) {
  // Unlike the script weight below, the value goes through parseIntStrict rather than readInt, and
  // the line is written only when a weight is present.
  return {{"weight"},
          [w, rev](std::string& out, int level, const R& r) {
            if (r.*w) writeLine(out, level, "weight " + std::to_string(*(r.*w)) + (r.*rev ? " reverse" : ""));
          },
          [w, rev](R& r, const Words& words) {
            // A bare "weight" leaves both fields unchanged. "reverse" counts only as the third
            // word, so "weight 5 reverse" sets 5 and the flag.
            if (words.size() < 2) return;
            r.*w = parseIntStrict(words[1]);
            if (words.size() > 2 && words[2] == "reverse") r.*rev = true;
          },
          [w, rev](const R& a, const R& b) { return equalPtr(a.*w, b.*w) && a.*rev == b.*rev; },
          [w](const R& r) { return (r.*w).has_value(); },
          {}};
}

// A list of names written as a sub-block, one name a line.
template <class R>
Row<R> NameList(std::string_view keyword, std::vector<std::string> R::*f) {
  // Has no keywords, so no directive word finds this row and it reads nothing; it only writes,
  // compares and checks the list.
  return {{},
          [keyword, f](std::string& out, int level, const R& r) {
            if ((r.*f).empty()) return;
            // Example: {"a", "b"} under "group" writes "group {", then "a" and "b" one level
            // deeper, then "}".
            writeLine(out, level, std::string(keyword) + " {");
            for (const auto& n : r.*f) writeLine(out, level + 1, n);
            writeLine(out, level, "}");
          },
          {},
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) { return !(r.*f).empty(); },
          [keyword, f](const R& r, std::vector<std::string>& out) {
            // Each name is checked under the subject "<keyword> member".
            for (const auto& n : r.*f) checkWord(out, std::string(keyword) + " member", n, false);
          }};
}

template <class R>
std::string renderBlock(std::string_view head, const Table<R>& t, const R& r) {
  std::string out;
  writeLine(out, 0, std::string(head) + " {");
  t.Render(out, 1, r);
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
  return out;
}

template <class R>
void parseWith(const Table<R>& t, R& r, const Words& w, std::string_view block) {
  // An empty line and a directive that no row takes both throw, naming the block.
  if (w.empty()) throw errors::Error(fmt::format("empty {} directive", block));
  if (!t.Parse(r, w)) throw errors::Error(fmt::format("unknown {} directive: {}", block, w[0]));
}

template <class R>
void wordsOf(const Table<R>& t, const R& r, std::string_view subject, std::vector<std::string>& m) {
  std::vector<std::string> words;
  t.WordProblems(r, words);
  for (const auto& w : words) m.push_back(fmt::format("{} {}", subject, w));
}

// Example: ("vrrp_script", "") gives "vrrp_script" and ("vrrp_script", "chk") gives "vrrp_script
// chk", so messages still read well when the name is missing.
std::string subjectOf(std::string_view block, const std::string& name) {
  return name.empty() ? std::string(block) : fmt::format("{} {}", block, name);
}

// ---- Script ----
const Table<Script>& scriptTable() {
  using S = Script;
  // The script line is written even when Command is empty; Script::Check reports that case.
  static const Table<S> t({
      {{"script"},
       [](std::string& out, int level, const S& s) { writeLine(out, level, "script " + quoteIfNeeded(s.Command)); },
       [](S& s, const Words& w) {
         if (w.size() > 1) s.Command = w[1];
       },
       [](const S& a, const S& b) { return a.Command == b.Command; }, {},
       [](const S& s, std::vector<std::string>& out) { checkWord(out, "script", s.Command, true); }},
      Float<S>("interval", &S::Interval),
      Float<S>("timeout", &S::Timeout),
      Int<S>("rise", &S::Rise),
      Int<S>("fall", &S::Fall),
      {{"weight"},
       [](std::string& out, int level, const S& s) {
         // A zero weight without reverse is left out, but "weight 0 reverse" is still written.
         if (s.Weight != 0 || s.Reverse) {
           writeLine(out, level, "weight " + std::to_string(s.Weight) + (s.Reverse ? " reverse" : ""));
         }
       },
       [](S& s, const Words& w) {
         if (w.size() > 1) {
           // An unreadable weight is ignored and the earlier value kept, unlike in StrictWeight.
           if (auto v = readInt(w[1])) s.Weight = *v;
         }
         if (w.size() > 2 && w[2] == "reverse") s.Reverse = true;
       },
       [](const S& a, const S& b) { return a.Weight == b.Weight && a.Reverse == b.Reverse; }, {}, {}},
      {{"user"},
       [](std::string& out, int level, const S& s) {
         // The group is written only after a user, as "user U G".
         if (!s.User.empty()) writeLine(out, level, "user " + s.User + (s.Group.empty() ? "" : " " + s.Group));
       },
       [](S& s, const Words& w) {
         if (w.size() > 1) s.User = w[1];
         if (w.size() > 2) s.Group = w[2];
       },
       [](const S& a, const S& b) { return a.User == b.User && a.Group == b.Group; }, {},
       [](const S& s, std::vector<std::string>& out) {
         checkWord(out, "user", s.User, false);
         checkWord(out, "group", s.Group, false);
       }},
      Flag<S>("init_fail", &S::InitFail),
  });
  return t;
}

// ---- TrackFile ----
const Table<TrackFile>& trackFileTable() {
  using F = TrackFile;
  static const Table<F> t({
      Text<F>("file", &F::File, true),
      StrictWeight<F>(&F::Weight, &F::WeightReverse),
      {{"init_file"},
       [](std::string& out, int level, const F& f) {
         // Written only when a value or overwrite is set. Example: value 5 with overwrite gives
         // "init_file 5 overwrite".
         if (!f.InitFileValue && !f.InitFileOverwrite) return;
         std::string line = "init_file";
         if (f.InitFileValue) line += " " + std::to_string(*f.InitFileValue);
         if (f.InitFileOverwrite) line += " overwrite";
         writeLine(out, level, line);
       },
       [](F& f, const Words& w) {
         // Both are reset, then every word after the keyword is read in any order. "overwrite"
         // sets the flag, an integer sets the value with the last one winning, and other words are
         // ignored.
         f.InitFileValue.reset();
         f.InitFileOverwrite = false;
         for (size_t i = 1; i < w.size(); ++i) {
           if (w[i] == "overwrite") {
             f.InitFileOverwrite = true;
           } else if (auto v = readInt(w[i])) {
             f.InitFileValue = *v;
           }
         }
       },
       [](const F& a, const F& b) {
         return equalPtr(a.InitFileValue, b.InitFileValue) && a.InitFileOverwrite == b.InitFileOverwrite;
       },
       {}, {}},
  });
  return t;
}

// ---- TrackProcess ----
const Table<TrackProcess>& trackProcessTable() {
  using P = TrackProcess;
  static const Table<P> t({
      {{"process"},
       [](std::string& out, int level, const P& p) {
         // The command and its arguments go on one line, each quoted when needed.
         if (p.Process.empty()) return;
         std::string line = "process";
         for (const auto& w : p.Process) line += " " + quoteIfNeeded(w);
         writeLine(out, level, line);
       },
       [](P& p, const Words& w) {
         // All words after the keyword replace the whole list; a bare "process" keeps the old
         // list.
         if (w.size() > 1) p.Process.assign(w.begin() + 1, w.end());
       },
       [](const P& a, const P& b) { return a.Process == b.Process; }, {},
       [](const P& p, std::vector<std::string>& out) {
         for (const auto& w : p.Process) checkWord(out, "process", w, true);
       }},
      Text<P>("param_match", &P::ParamMatch),
      StrictWeight<P>(&P::Weight, &P::WeightReverse),
      OptInt<P>("quorum", &P::Quorum),
      OptInt<P>("quorum_max", &P::QuorumMax),
      OptFloat<P>("fork_delay", &P::ForkDelay),
      OptFloat<P>("terminate_delay", &P::TerminateDelay),
      OptFloat<P>("delay", &P::Delay),
      Flag<P>("full_command", &P::FullCommand),
  });
  return t;
}

// ---- SyncGroup ----
const Table<SyncGroup>& syncGroupTable() {
  using G = SyncGroup;
  // The member names are written as a "group" sub-block, ahead of the track lists and notify
  // settings.
  static const Table<G> t({
      NameList<G>("group", &G::Group),
      TrackListRow<G>("track_interface", &G::TrackInterfaces, false),
      TrackListRow<G>("track_script", &G::TrackScripts, true),
      TrackListRow<G>("track_file", &G::TrackFiles, true),
      TrackListRow<G>("track_process", &G::TrackProcesses, true),
      TrackListRow<G>("track_bfd", &G::TrackBFDs, true),
      NotifyRow<G>(&G::Notify),
      OptBool<G>("notify_priority_changes", &G::NotifyPriorityChanges),
      OptBool<G>("smtp_alert", &G::SMTPAlert),
      Flag<G>("global_tracking", &G::GlobalTracking),
      Flag<G>("sync_group_tracking_weight", &G::SyncGroupTrackingWeight),
  });
  return t;
}

// ---- BFDInstance ----
const Table<BFDInstance>& bfdTable() {
  using B = BFDInstance;
  // Built in a lambda so the neighbor row can gain "neighbour_ip" as a second read keyword before
  // the table takes its rows; writing still uses "neighbor_ip".
  static const Table<B> t([] {
    auto neighbor = Addr<B>("neighbor_ip", &B::NeighborIP);
    neighbor.keywords.push_back("neighbour_ip");
    return std::vector<Row<B>>{
        neighbor,
        Addr<B>("source_ip", &B::SourceIP),
        Float<B>("min_rx", &B::MinRx),
        Float<B>("min_tx", &B::MinTx),
        Float<B>("idle_tx", &B::IdleTx),
        Int<B>("multiplier", &B::Multiplier),
        Flag<B>("passive", &B::Passive),
        OptInt<B>("ttl", &B::TTL),
        OptInt<B>("hoplimit", &B::HopLimit),
        OptInt<B>("max_hops", &B::MaxHops),
        OptBool<B>("multihop", &B::Multihop),
        StrictWeight<B>(&B::Weight, &B::WeightReverse),
        Flag<B>("vrrp", &B::Vrrp),
        Flag<B>("checker", &B::Checker),
    };
  }());
  return t;
}

// ---- GarpGroup ----
const Table<GarpGroup>& garpGroupTable() {
  using G = GarpGroup;
  static const Table<G> t({
      OptFloat<G>("garp_interval", &G::GarpInterval),
      OptFloat<G>("gna_interval", &G::GnaInterval),
      Text<G>("interface", &G::Interface),
      NameList<G>("interfaces", &G::Interfaces),
  });
  return t;
}

}  // namespace

// ---- Script ----
std::string Script::String() const { return renderBlock("vrrp_script " + Name, scriptTable(), *this); }
// Names are compared outside the table, because the name is written in the block head and not by a
// row.
bool Script::Equals(const Script& o) const { return Name == o.Name && scriptTable().Equal(*this, o); }
void Script::parseFields(const Words& w) { parseWith(scriptTable(), *this, w, "vrrp_script"); }
std::vector<std::string> Script::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) m.emplace_back("vrrp_script name is required");
  if (Command.empty()) {
    // The message names the script when a name exists.
    m.push_back(Name.empty() ? "vrrp_script command is required" : fmt::format("vrrp_script {} command is required", Name));
  }
  if (!Name.empty()) checkWord(m, "vrrp_script name", Name, false);
  wordsOf(scriptTable(), *this, subjectOf("vrrp_script", Name), m);
  return m;
}

// ---- TrackFile ----
std::string TrackFile::String() const { return renderBlock("track_file " + Name, trackFileTable(), *this); }
bool TrackFile::Equals(const TrackFile& o) const { return Name == o.Name && trackFileTable().Equal(*this, o); }
void TrackFile::parseFields(const Words& w) { parseWith(trackFileTable(), *this, w, "track_file"); }
std::vector<std::string> TrackFile::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) m.emplace_back("track_file name is required");
  if (File.empty()) {
    m.push_back(Name.empty() ? "track_file file is required" : fmt::format("track_file {} file is required", Name));
  }
  if (!Name.empty()) checkWord(m, "track_file name", Name, false);
  wordsOf(trackFileTable(), *this, subjectOf("track_file", Name), m);
  return m;
}

// ---- TrackProcess ----
std::string TrackProcess::String() const {
  return renderBlock("vrrp_track_process " + Name, trackProcessTable(), *this);
}
bool TrackProcess::Equals(const TrackProcess& o) const {
  return Name == o.Name && trackProcessTable().Equal(*this, o);
}
void TrackProcess::parseFields(const Words& w) { parseWith(trackProcessTable(), *this, w, "vrrp_track_process"); }
std::vector<std::string> TrackProcess::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) m.emplace_back("track_process name is required");
  if (Process.empty()) {
    m.push_back(Name.empty() ? "track_process process is required"
                             : fmt::format("track_process {} process is required", Name));
  }
  if (!Name.empty()) checkWord(m, "track_process name", Name, false);
  wordsOf(trackProcessTable(), *this, subjectOf("track_process", Name), m);
  return m;
}

// ---- TrackGroup ----
std::string TrackGroup::String() const {
  std::string out;
  writeLine(out, 0, "track_group " + Name + " {");
  if (!Group.empty()) {
    writeLine(out, 1, "group {");
    for (const auto& g : Group) writeLine(out, 2, g);
    writeLine(out, 1, "}");
  }
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
  return out;
}
void TrackGroup::parseFields(const Words& w) {
  // A track_group block accepts no directive line. An empty line throws "invalid track_group
  // entry"; any other line throws as unknown.
  if (w.empty()) throw errors::Error("invalid track_group entry");
  throw errors::Error(fmt::format("unknown track_group directive: {}", w[0]));
}
std::vector<std::string> TrackGroup::Check() const {
  // Stops at the first problem: a missing name or an empty member returns one message and skips
  // the word checks.
  if (Name.empty()) return {"track_group name is required"};
  for (const auto& g : Group) {
    if (g.empty()) return {fmt::format("track_group {} contains empty member name", Name)};
  }
  std::vector<std::string> m;
  checkWord(m, "track_group name", Name, false);
  for (const auto& g : Group) checkWord(m, fmt::format("track_group {} member", Name), g, false);
  return m;
}

// ---- SyncGroup ----
std::string SyncGroup::String() const { return renderBlock("vrrp_sync_group " + Name, syncGroupTable(), *this); }
bool SyncGroup::Equals(const SyncGroup& o) const { return Name == o.Name && syncGroupTable().Equal(*this, o); }
void SyncGroup::parseFields(const Words& w) { parseWith(syncGroupTable(), *this, w, "vrrp_sync_group"); }
std::vector<std::string> SyncGroup::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) m.emplace_back("vrrp_sync_group name is required");
  for (const auto& g : Group) {
    if (g.empty()) {
      m.push_back(Name.empty() ? "vrrp_sync_group contains empty instance name"
                               : fmt::format("vrrp_sync_group {} contains empty instance name", Name));
    }
  }
  // Pairs each track list with its keyword, so a nameless track entry reports which list it sits
  // in.
  const std::pair<std::string_view, const std::vector<TrackRef>*> tracks[] = {
      {"track_interface", &TrackInterfaces}, {"track_script", &TrackScripts}, {"track_file", &TrackFiles},
      {"track_process", &TrackProcesses},    {"track_bfd", &TrackBFDs}};
  for (const auto& [kw, list] : tracks) {
    for (const auto& t : *list) {
      if (!t.Name.empty()) continue;
      m.push_back(Name.empty() ? fmt::format("vrrp_sync_group {} name is required", kw)
                               : fmt::format("vrrp_sync_group {} {} name is required", Name, kw));
    }
  }
  if (Notify) {
    auto n = Notify->Check();
    // All notify problems are joined into one message under this group.
    if (!n.empty()) m.push_back(fmt::format("vrrp_sync_group {} notify: {}", Name, joinMessages(n)));
  }
  if (!Name.empty()) checkWord(m, "vrrp_sync_group name", Name, false);
  wordsOf(syncGroupTable(), *this, subjectOf("vrrp_sync_group", Name), m);
  return m;
}

// ---- BFDInstance ----
std::string BFDInstance::String() const { return renderBlock("bfd_instance " + Name, bfdTable(), *this); }
bool BFDInstance::Equals(const BFDInstance& o) const { return Name == o.Name && bfdTable().Equal(*this, o); }
void BFDInstance::parseFields(const Words& w) { parseWith(bfdTable(), *this, w, "bfd_instance"); }
std::vector<std::string> BFDInstance::Check() const {
  std::vector<std::string> m;
  if (Name.empty()) m.emplace_back("bfd_instance name is required");
  // An unspecified neighbor address counts as missing; the message uses Name even when it is
  // empty.
  if (isIPUnspecified(NeighborIP)) m.push_back(fmt::format("bfd_instance {} neighbor_ip is required", Name));
  if (!Name.empty()) checkWord(m, "bfd_instance name", Name, false);
  return m;
}

// ---- GarpGroup ----
std::string GarpGroup::String() const { return renderBlock("garp_group", garpGroupTable(), *this); }
bool GarpGroup::Equals(const GarpGroup& o) const { return garpGroupTable().Equal(*this, o); }
void GarpGroup::parseFields(const Words& w) { parseWith(garpGroupTable(), *this, w, "garp_group"); }
std::vector<std::string> GarpGroup::Check() const {
  // Any empty interface name ends the check with that one message.
  for (const auto& i : Interfaces) {
    if (i.empty()) return {"garp_group interface name is required"};
  }
  std::vector<std::string> m;
  wordsOf(garpGroupTable(), *this, "garp_group", m);
  return m;
}

// ---- InterfaceDelay, LinkbeatInterface ----
std::vector<std::string> InterfaceDelay::Check() const {
  if (Name.empty()) return {"interface_up_down_delays interface name is required"};
  // Tested before the sign test, because NaN compares false with 0 and would pass it. Only the
  // first failing check is reported.
  if (!std::isfinite(DownDelay) || !std::isfinite(UpDelay)) {
    return {"interface_up_down_delays delays must be finite numbers"};
  }
  if (DownDelay < 0 || UpDelay < 0) return {"interface_up_down_delays delays must be non-negative"};
  std::vector<std::string> m;
  checkWord(m, "interface_up_down_delays interface name", Name, false);
  return m;
}

std::vector<std::string> LinkbeatInterface::Check() const {
  if (Name.empty()) return {"linkbeat_interfaces interface name is required"};
  std::vector<std::string> m;
  checkWord(m, "linkbeat_interfaces interface name", Name, false);
  checkWord(m, "linkbeat_interfaces mode", Mode, false);
  return m;
}

void renderInterfaceDelays(std::string& out, const std::vector<InterfaceDelay>& l) {
  if (l.empty()) return;
  writeLine(out, 0, "interface_up_down_delays {");
  for (const auto& d : l) {
    // The down delay is always written and the up delay only when positive. Example: (eth0, 2, 5)
    // gives "eth0 2 5"; (eth0, 2, 0) gives "eth0 2".
    std::string line = d.Name + " " + formatFloat(d.DownDelay);
    if (d.UpDelay > 0) line += " " + formatFloat(d.UpDelay);
    writeLine(out, 1, line);
  }
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
}

void renderLinkbeatInterfaces(std::string& out, const std::vector<LinkbeatInterface>& l) {
  if (l.empty()) return;
  writeLine(out, 0, "linkbeat_interfaces {");
  // One interface per line, followed by its mode when one is set.
  for (const auto& e : l) writeLine(out, 1, e.Mode.empty() ? e.Name : e.Name + " " + e.Mode);
  writeLine(out, 0, "}");
  writeLine(out, 0, "");
}

// ---- the collection ----
std::string VRRP::String() const {
  // Blocks go out in a fixed order: scripts and tracking, then groups, delays, linkbeat and track
  // groups, then the static blocks, with the instances last. Each static block is followed by an
  // empty line, as the other blocks are.
  std::string out;
  for (const auto& e : Scripts) out += e.String();
  for (const auto& e : TrackFiles) out += e.String();
  for (const auto& e : TrackProcesses) out += e.String();
  for (const auto& e : BFDInstances) out += e.String();
  for (const auto& e : SyncGroups) out += e.String();
  for (const auto& e : GarpGroups) out += e.String();
  renderInterfaceDelays(out, InterfaceDelays);
  renderLinkbeatInterfaces(out, LinkbeatInterfaces);
  for (const auto& e : TrackGroups) out += e.String();
  if (!StaticAddresses.empty()) {
    renderAddressBlockIndent(out, 0, "static_ipaddress", StaticAddresses);
    writeLine(out, 0, "");
  }
  if (!StaticRoutes.empty()) {
    renderRouteBlockIndent(out, 0, "static_routes", StaticRoutes);
    writeLine(out, 0, "");
  }
  if (!StaticRules.empty()) {
    renderRuleBlockIndent(out, 0, "static_rules", StaticRules);
    writeLine(out, 0, "");
  }
  for (const auto& e : Instances) out += e.String();
  return out;
}

std::vector<std::string> VRRP::Check() const {
  std::vector<std::string> m;
  // Folds one entry's messages into a single joined message, so each faulty entry adds one line.
  auto own = [&m](const std::vector<std::string>& e) {
    if (!e.empty()) m.push_back(joinMessages(e));
  };
  // The sets hold views of the entries' names and live only for this call.
  std::unordered_set<std::string_view> scripts, instances;
  // Scripts are checked first, so the set of script names is complete before instances look up
  // their track_script references.
  for (const auto& s : Scripts) {
    own(s.Check());
    // Nameless entries are reported by their own Check and left out of the duplicate and reference
    // checks.
    if (s.Name.empty()) continue;
    if (!scripts.insert(s.Name).second) m.push_back(fmt::format("vrrp_script {} is duplicated", s.Name));
  }
  for (const auto& i : Instances) {
    own(i.Check());
    if (i.Name.empty()) continue;
    if (!instances.insert(i.Name).second) m.push_back(fmt::format("vrrp_instance {} is duplicated", i.Name));
    for (const auto& t : i.TrackScripts) {
      if (!t.Name.empty() && !scripts.count(t.Name)) {
        m.push_back(fmt::format("vrrp_instance {} track_script {} is not defined", i.Name, t.Name));
      }
    }
  }
  // Instances are checked before sync groups for the same reason: each member is looked up in the
  // finished instance set.
  for (const auto& g : SyncGroups) {
    own(g.Check());
    if (g.Name.empty()) continue;
    for (const auto& member : g.Group) {
      if (!member.empty() && !instances.count(member)) {
        m.push_back(fmt::format("vrrp_sync_group {} references undefined instance {}", g.Name, member));
      }
    }
  }
  // The remaining kinds have no references to other blocks, so only their own checks run.
  for (const auto& e : TrackFiles) own(e.Check());
  for (const auto& e : TrackProcesses) own(e.Check());
  for (const auto& e : BFDInstances) own(e.Check());
  for (const auto& e : GarpGroups) own(e.Check());
  for (const auto& e : InterfaceDelays) own(e.Check());
  for (const auto& e : LinkbeatInterfaces) own(e.Check());
  for (const auto& e : TrackGroups) own(e.Check());
  for (const auto& e : StaticAddresses) own(e.Check());
  for (const auto& e : StaticRoutes) own(e.Check());
  for (const auto& e : StaticRules) own(e.Check());
  return m;
}

// Passes every message from Check to throwIfAny.
void VRRP::Validate() const { throwIfAny(Check()); }

bool VRRP::Equals(const VRRP& o) const {
  // Every list must match for the collections to be equal.
  return equalList(Scripts, o.Scripts) && equalList(TrackFiles, o.TrackFiles) &&
         equalList(TrackProcesses, o.TrackProcesses) && equalList(BFDInstances, o.BFDInstances) &&
         equalList(SyncGroups, o.SyncGroups) && equalList(GarpGroups, o.GarpGroups) &&
         equalList(InterfaceDelays, o.InterfaceDelays) && equalList(LinkbeatInterfaces, o.LinkbeatInterfaces) &&
         equalList(TrackGroups, o.TrackGroups) && equalList(StaticAddresses, o.StaticAddresses) &&
         equalList(StaticRoutes, o.StaticRoutes) && equalList(StaticRules, o.StaticRules) &&
         equalList(Instances, o.Instances);
}

}  // namespace corvane::adapter::keepalived
