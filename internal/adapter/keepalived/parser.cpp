// The readers of keepalived text: lines, comments and words, the block
// stack, the main-file reader (Configuration::UnmarshalText) and the
// included-file reader (Spec::UnmarshalText), and the entry readers that
// do not belong to a record's table.
#include <fmt/format.h>

#include <unordered_map>

#include "internal/adapter/keepalived/lines.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

// Upper bound, in bytes, on one raw line; forEachLine measures it before the trailing carriage
// return is removed and without the newline, so a CRLF line may hold one byte less of real text.
constexpr size_t kMaxLine = 65535;

// Returns a trimmed copy. Leading white space is found by decoding runes and asking isSpace, so
// Unicode spaces are skipped; trailing white space is checked byte by byte. An empty or all-space
// input gives an empty string because the back scan stops at b.
std::string trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [c, n] = decodeRune(s, b);
    if (!isSpace(c)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Only ASCII and the two-byte U+0085/U+00A0 end a line in practice;
    // walk back over ASCII white space, which is what text files hold.
    auto c = static_cast<unsigned char>(s[e - 1]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      --e;
    } else {
      break;
    }
  }
  return std::string(s.substr(b, e - b));
}

// Encodes one code point as UTF-8 in 1 to 4 bytes chosen by its range; for example U+00E9 gives
// 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80 | 0x29).
void appendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Calls fn(line number, raw line) for every line; throws for a line that is
// too long.
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  // Line numbers start at 1. Empty text calls fn zero times, and text ending in a newline gives no
  // extra empty last line, because the loop stops once start reaches the end. A last line without
  // a newline is still passed to fn.
  size_t n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    ++n;
    // This throw happens outside atLine, so the message carries its own line number and is not
    // prefixed by lineErrAt.
    if (end - start > kMaxLine) {
      throw errors::Error(fmt::format("line {} is longer than {} bytes", n, kMaxLine));
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(n, line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

enum class LineClass { kSkip, kClose, kOpen, kEntry };

// One line after its comment is stripped: its class, the trimmed code, and the words that follow
// from it.
struct Line {
  LineClass cls = LineClass::kSkip;
  std::string code;  // trimmed code part
  Words words;
};

// The comment is stripped before the brace tests, so "vrrp_instance VI_1 { # note" still opens a
// block. Only a bare "}" closes; "} x" falls through and is read as an entry.
Line classify(std::string_view raw) {
  Line l;
  auto [code, comment] = splitLineAndComment(raw);
  l.code = trim(code);
  if (l.code.empty()) return l;
  if (l.code == "}") {
    l.cls = LineClass::kClose;
    return l;
  }
  // The brace may touch the last word: "vrrp_instance VI_1{" gives the words vrrp_instance and
  // VI_1. A lone "{" has no words and is skipped, so no block is pushed for it.
  if (l.code.back() == '{') {
    l.words = splitFields(trim(std::string_view(l.code).substr(0, l.code.size() - 1)));
    l.cls = l.words.empty() ? LineClass::kSkip : LineClass::kOpen;
    return l;
  }
  l.words = splitFields(l.code);
  l.cls = l.words.empty() ? LineClass::kSkip : LineClass::kEntry;
  return l;
}

// Only errors::Error is caught and re-thrown with the line number and trimmed text; any other
// exception passes through unchanged.
template <class Fn>
void atLine(size_t n, std::string_view raw, Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    throw lineErrAt(n, raw, e);
  }
}

}  // namespace

// A '#' or '!' starts a comment only outside double quotes. The code part keeps its spacing and
// the comment drops the marker and is trimmed. For example, script "a # b" # c splits into the
// code script "a # b" and the comment c. An unbalanced quote makes the rest of the line code.
std::pair<std::string, std::string> splitLineAndComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    auto [c, n] = decodeRune(line, i);
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '#' || c == '!')) {
      return {std::string(line.substr(0, i)), trim(line.substr(i + 1))};
    }
    i += n;
  }
  return {std::string(line), std::string()};
}

// Quotes are removed and only group text, so notify "/bin/x arg" gives the two words notify and
// /bin/x arg, and a"b c"d gives the single word ab cd. An empty quoted word such as "" is dropped,
// because an empty cur is never pushed.
Words splitFields(std::string_view s) {
  Words out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = decodeRune(s, i);
    i += n;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && isSpace(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      appendRune(cur, c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

errors::Error lineErrAt(size_t n, std::string_view raw, const errors::Error& cause) {
  std::string line = trim(raw);
  if (line.empty()) return errors::Errorf("line {}: {}", n, cause);
  return errors::Errorf("line {}: {}: {}", n, line, cause);
}

// ---- main file ----
void Configuration::UnmarshalText(std::string_view text) {
  // Names of the open blocks. Only global_defs and notification_email are accepted, at any depth,
  // and nesting is not checked. A "}" with nothing open is ignored, and blocks still open at the
  // end of the text are not reported.
  std::vector<std::string> stack;
  forEachLine(text, [&](size_t n, std::string_view raw) {
    Line l = classify(raw);
    atLine(n, raw, [&] {
      switch (l.cls) {
        case LineClass::kSkip:
          return;
        case LineClass::kClose:
          if (!stack.empty()) stack.pop_back();
          return;
        case LineClass::kOpen:
          if (l.words[0] != "global_defs" && l.words[0] != "notification_email") {
            throw errors::Error(fmt::format("unsupported block in main config: {}", l.words[0]));
          }
          stack.push_back(l.words[0]);
          return;
        case LineClass::kEntry:
          break;
      }
      // Include directives are recognised before the block test, so one may appear at any depth.
      // They get the raw line rather than the split words.
      if (isIncludeMode(l.words[0])) {
        IncludeConfig inc;
        inc.parseLine(raw);
        Includes.push_back(std::move(inc));
      } else if (stack.empty()) {
        Global.parseFields(l.words);
      } else if (stack.back() == "global_defs") {
        Global.Defs.parseFields(l.words);
      } else {
        // Inside notification_email each line must be exactly one word, one address.
        if (l.words.size() != 1) throw errors::Error(fmt::format("invalid notification_email entry: {}", l.code));
        Global.Defs.NotificationEmail.push_back(l.words[0]);
      }
    });
  });
}

// ---- included files ----
namespace {

// What an open block routes its entry lines to.
enum class Block {
  kInstance, kScript, kSyncGroup, kTrackGroup, kBFD, kTrackProcessDef, kTrackFileDef, kGarpGroup,
  kGroup, kInterfaces, kAuthentication, kUnicastPeer, kTrackInterface, kTrackScript, kTrackFile, kTrackProcess,
  kTrackBFD, kVirtualIPs, kVirtualIPExcluded, kVirtualRoutes, kVirtualRules, kStaticAddresses, kStaticRoutes,
  kStaticRules, kLinkbeat, kInterfaceDelays,
};

// Blocks with no name of their own, which only route entries; close pops them without storing
// anything. The table is built once, and its keys point at string literals.
const std::unordered_map<std::string_view, Block>& plainBlocks() {
  static const std::unordered_map<std::string_view, Block> m = {
      {"group", Block::kGroup},
      {"interfaces", Block::kInterfaces},
      {"authentication", Block::kAuthentication},
      {"unicast_peer", Block::kUnicastPeer},
      {"track_interface", Block::kTrackInterface},
      {"track_script", Block::kTrackScript},
      {"track_process", Block::kTrackProcess},
      {"track_bfd", Block::kTrackBFD},
      {"virtual_ipaddress", Block::kVirtualIPs},
      {"virtual_ipaddress_excluded", Block::kVirtualIPExcluded},
      {"virtual_routes", Block::kVirtualRoutes},
      {"virtual_rules", Block::kVirtualRules},
      {"static_ipaddress", Block::kStaticAddresses},
      {"static_routes", Block::kStaticRoutes},
      {"static_rules", Block::kStaticRules},
      {"linkbeat_interfaces", Block::kLinkbeat},
      {"interface_up_down_delays", Block::kInterfaceDelays},
  };
  return m;
}

// Keeps one optional slot for each kind of named record. open fills a slot, entry lines inside the
// block fill the record, and close moves it into the matching spec.VRRP list. A slot stays set
// while nested blocks open and close, so a track_script block inside a vrrp_instance adds to that
// instance.
struct SpecReader {
  explicit SpecReader(Spec& s) : spec(s) {}
  Spec& spec;
  std::vector<Block> stack;
  std::optional<Instance> instance;
  std::optional<Script> script;
  std::optional<SyncGroup> sync_group;
  std::optional<TrackFile> track_file;
  std::optional<TrackProcess> track_process;
  std::optional<BFDInstance> bfd;
  std::optional<GarpGroup> garp_group;
  std::optional<TrackGroup> track_group;

  template <class T>
  static void start(std::optional<T>& slot, const Words& w, const char* missing) {
    if (w.size() < 2) throw errors::Error(missing);
    slot.emplace();
    slot->Name = w[1];
  }

  void open(const Words& w) {
    const std::string& kw = w[0];
    if (kw == "vrrp_instance") {
      start(instance, w, "vrrp_instance name is missing");
      stack.push_back(Block::kInstance);
    } else if (kw == "vrrp_script") {
      start(script, w, "vrrp_script name is missing");
      stack.push_back(Block::kScript);
    } else if (kw == "vrrp_sync_group") {
      start(sync_group, w, "vrrp_sync_group name is missing");
      stack.push_back(Block::kSyncGroup);
    } else if (kw == "track_group") {
      start(track_group, w, "track_group name is missing");
      stack.push_back(Block::kTrackGroup);
    } else if (kw == "bfd_instance") {
      start(bfd, w, "bfd_instance name is missing");
      stack.push_back(Block::kBFD);
    } else if (kw == "vrrp_track_process") {
      start(track_process, w, "vrrp_track_process name is missing");
      stack.push_back(Block::kTrackProcessDef);
    } else if (kw == "track_file" || kw == "vrrp_track_file") {
      // With a name, track_file defines a file tracker; without one it is a list of references
      // inside an instance or sync group.
      if (w.size() > 1) {
        start(track_file, w, "");
        stack.push_back(Block::kTrackFileDef);
      } else {
        stack.push_back(Block::kTrackFile);
      }
    } else if (kw == "garp_group") {
      // garp_group has no name, so its slot is emplaced directly rather than through start.
      garp_group.emplace();
      stack.push_back(Block::kGarpGroup);
    } else if (auto it = plainBlocks().find(kw); it != plainBlocks().end()) {
      stack.push_back(it->second);
    } else {
      throw errors::Error(fmt::format("unknown block: {}", kw));
    }
  }

  // Moves the record into the list and empties the slot, so that entries at the outer level no
  // longer reach a finished record. Does nothing when the slot is empty.
  template <class T>
  static void finish(std::optional<T>& slot, std::vector<T>& list) {
    if (!slot) return;
    list.push_back(std::move(*slot));
    slot.reset();
  }

  void close() {
    // An extra "}" is ignored rather than treated as an error.
    if (stack.empty()) return;
    Block b = stack.back();
    stack.pop_back();
    auto& v = spec.VRRP;
    switch (b) {
      case Block::kInstance: finish(instance, v.Instances); break;
      case Block::kScript: finish(script, v.Scripts); break;
      case Block::kSyncGroup: finish(sync_group, v.SyncGroups); break;
      case Block::kTrackGroup: finish(track_group, v.TrackGroups); break;
      case Block::kBFD: finish(bfd, v.BFDInstances); break;
      case Block::kTrackProcessDef: finish(track_process, v.TrackProcesses); break;
      case Block::kTrackFileDef: finish(track_file, v.TrackFiles); break;
      case Block::kGarpGroup: finish(garp_group, v.GarpGroups); break;
      default: break;
    }
  }

  // References go to the open instance first, else to the open sync group. With neither open, the
  // words are still parsed, so bad options still throw, and the result is dropped. Only
  // track_interface refuses noreverse.
  void trackEntry(const Words& w, bool allow_noreverse, std::vector<TrackRef> Instance::*in,
                  std::vector<TrackRef> SyncGroup::*sg) {
    TrackRef t;
    parseTrackRefFields(t, w, allow_noreverse);
    if (instance) {
      ((*instance).*in).push_back(std::move(t));
    } else if (sync_group) {
      ((*sync_group).*sg).push_back(std::move(t));
    }
  }

  template <class T>
  void instanceEntry(const Words& w, std::vector<T> Instance::*list, void (*parse)(T&, const Words&)) {
    if (!instance) return;  // neither read nor kept outside an instance
    T e;
    parse(e, w);
    ((*instance).*list).push_back(std::move(e));
  }

  // The caller calls this only when the stack is not empty, so back() is always valid here.
  void entry(const Line& l) {
    const Words& w = l.words;
    auto& v = spec.VRRP;
    switch (stack.back()) {
      case Block::kInstance:
        if (instance) instance->parseFields(w);
        break;
      case Block::kAuthentication:
        if (instance) instance->parseAuthFields(w);
        break;
      case Block::kScript:
        if (script) script->parseFields(w);
        break;
      case Block::kSyncGroup:
        if (sync_group) sync_group->parseFields(w);
        break;
      case Block::kBFD:
        if (bfd) bfd->parseFields(w);
        break;
      case Block::kTrackProcessDef:
        if (track_process) track_process->parseFields(w);
        break;
      case Block::kTrackFileDef:
        if (track_file) track_file->parseFields(w);
        break;
      case Block::kGarpGroup:
        if (garp_group) garp_group->parseFields(w);
        break;
      case Block::kTrackGroup:
        // The words are parsed into a temporary TrackGroup that is then thrown away; track_group
        // names reach the record only through its group block.
        TrackGroup().parseFields(w);
        break;
      case Block::kGroup:
        if (w.size() != 1) throw errors::Error(fmt::format("invalid group entry: {}", l.code));
        // A group line goes to the open sync group in preference to an open track group; with
        // neither open it is checked and then dropped.
        if (sync_group) {
          sync_group->Group.push_back(w[0]);
        } else if (track_group) {
          track_group->Group.push_back(w[0]);
        }
        break;
      case Block::kInterfaces:
        if (!garp_group) break;
        if (w.size() != 1) throw errors::Error(fmt::format("invalid garp_group interface entry: {}", l.code));
        garp_group->Interfaces.push_back(w[0]);
        break;
      case Block::kTrackInterface:
        trackEntry(w, false, &Instance::TrackInterfaces, &SyncGroup::TrackInterfaces);
        break;
      case Block::kTrackScript:
        trackEntry(w, true, &Instance::TrackScripts, &SyncGroup::TrackScripts);
        break;
      case Block::kTrackFile:
        trackEntry(w, true, &Instance::TrackFiles, &SyncGroup::TrackFiles);
        break;
      case Block::kTrackProcess:
        trackEntry(w, true, &Instance::TrackProcesses, &SyncGroup::TrackProcesses);
        break;
      case Block::kTrackBFD:
        trackEntry(w, true, &Instance::TrackBFDs, &SyncGroup::TrackBFDs);
        break;
      case Block::kUnicastPeer:
        if (instance) {
          // The Unicast part is created when the first peer is read, so an instance with no
          // unicast_peer block keeps it empty.
          if (!instance->Unicast) instance->Unicast.emplace();
          UnicastPeer p;
          parseUnicastPeerFields(p, w);
          instance->Unicast->Peers.push_back(std::move(p));
        }
        break;
      case Block::kVirtualIPs:
        instanceEntry<Address>(w, &Instance::VirtualIPs, parseAddressFields);
        break;
      case Block::kVirtualIPExcluded:
        instanceEntry<Address>(w, &Instance::VirtualIPExcluded, parseAddressFields);
        break;
      case Block::kVirtualRoutes:
        instanceEntry<Route>(w, &Instance::VirtualRoutes, parseRouteFields);
        break;
      case Block::kVirtualRules:
        instanceEntry<Rule>(w, &Instance::VirtualRules, parseRuleFields);
        break;
      // Static addresses, routes and rules belong to the whole spec and are stored no matter which
      // block encloses them.
      case Block::kStaticAddresses: {
        Address a;
        parseAddressFields(a, w);
        v.StaticAddresses.push_back(std::move(a));
        break;
      }
      case Block::kStaticRoutes: {
        Route r;
        parseRouteFields(r, w);
        v.StaticRoutes.push_back(std::move(r));
        break;
      }
      case Block::kStaticRules: {
        Rule r;
        parseRuleFields(r, w);
        v.StaticRules.push_back(std::move(r));
        break;
      }
      case Block::kLinkbeat:
        spec.parseLinkbeatInterfaceFields(w);
        break;
      case Block::kInterfaceDelays:
        spec.parseInterfaceDelayFields(w);
        break;
    }
  }
};

}  // namespace

void Spec::UnmarshalText(std::string_view text) {
  SpecReader r(*this);
  forEachLine(text, [&](size_t n, std::string_view raw) {
    Line l = classify(raw);
    atLine(n, raw, [&] {
      switch (l.cls) {
        case LineClass::kSkip:
          return;
        case LineClass::kClose:
          r.close();
          return;
        case LineClass::kOpen:
          r.open(l.words);
          return;
        case LineClass::kEntry:
          // Outside any block, only include directives are accepted, and this reader does not
          // store them.
          if (!r.stack.empty()) {
            r.entry(l);
          } else if (!isIncludeMode(l.words[0])) {
            throw errors::Error(fmt::format("unsupported directive in included config: {}", l.code));
          }
          return;
      }
    });
  });
}

// The up delay defaults to the down delay. A third word that readFloat cannot read is ignored, as
// are any words after it. For example, "eth0 2.5" gives 2.5 for both delays, and "eth0 1 3" gives
// down 1 and up 3.
void Spec::parseInterfaceDelayFields(const Words& w) {
  if (w.size() < 2) throw errors::Error(fmt::format("invalid interface delay entry: {}", joinWords(w)));
  InterfaceDelay d;
  d.Name = w[0];
  d.DownDelay = parseFloatStrict(w[1]);
  d.UpDelay = d.DownDelay;
  if (w.size() > 2) {
    if (auto up = readFloat(w[2])) d.UpDelay = *up;
  }
  VRRP.InterfaceDelays.push_back(std::move(d));
}

void Spec::parseLinkbeatInterfaceFields(const Words& w) {
  if (w.empty()) throw errors::Error("invalid linkbeat_interfaces entry");
  // The second word is optional and stays empty when absent; any words after it are ignored.
  VRRP.LinkbeatInterfaces.push_back({w[0], w.size() > 1 ? w[1] : std::string()});
}

// The reference is reset first. Options may come in any order and a later one wins: "chk weight
// -10 reverse" gives Name chk, Weight -10 and Reverse true, while "chk reverse noreverse" ends
// with Reverse false.
void parseTrackRefFields(TrackRef& t, const Words& w, bool allow_noreverse) {
  if (w.empty()) throw errors::Error("empty track directive");
  t = TrackRef();
  t.Name = w[0];
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "weight") {
      if (i + 1 >= w.size()) throw errors::Error("track weight is missing");
      t.Weight = parseIntStrict(w[++i]);
    } else if (w[i] == "reverse") {
      t.Reverse = true;
    } else if (w[i] == "noreverse") {
      if (!allow_noreverse) throw errors::Error(fmt::format("noreverse is not supported for {}", w[0]));
      t.Reverse = false;
    } else {
      throw errors::Error(fmt::format("invalid track directive: {}", joinWords(w)));
    }
  }
}

void parseUnicastPeerFields(UnicastPeer& p, const Words& w) {
  if (w.empty()) throw errors::Error("empty unicast_peer entry");
  // The address is checked before p is reset, so p is left untouched when the address is bad.
  auto ip = readIP(w[0]);
  if (!ip) throw errors::Error(fmt::format("invalid unicast_peer address: {}", w[0]));
  p = UnicastPeer();
  p.Address = *ip;
  for (size_t i = 1; i < w.size(); ++i) {
    if ((w[i] == "min_ttl" || w[i] == "max_ttl") && i + 1 < w.size()) {
      if (auto v = readInt(w[i + 1])) {
        (w[i] == "min_ttl" ? p.MinTTL : p.MaxTTL) = *v;
        ++i;
        continue;
      }
    } else if ((w[i] == "min_ttl" || w[i] == "max_ttl") && i + 1 == w.size()) {
      continue;  // an option that is the last word is ignored
    }
    throw errors::Error(fmt::format("invalid unicast_peer entry: {}", joinWords(w)));
  }
}

}  // namespace corvane::adapter::keepalived
