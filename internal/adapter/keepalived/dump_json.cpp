// Decoding keepalived's JSON data dump with strict types: a value of the
// wrong JSON type anywhere fails the whole dump.
#include <signal.h>

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/adapter/keepalived/dump.h"
#include "internal/adapter/keepalived/errors.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {

// SIGRTMIN and SIGRTMAX are runtime values under glibc rather than compile-time constants, so the
// signal number is computed on the first call and then kept in a function-local static.
int keepalived_sigjson() {
  static const int s = SIGRTMIN + 2;
  return s;
}
// Cached the same way as keepalived_sigjson, but counted down from the top of the real-time range
// instead of up from the bottom.
int keepalived_sigstats_clear() {
  static const int s = SIGRTMAX - 1;
  return s;
}

namespace {
using json = nlohmann::json;

// The JSON shape one key must have: kState is an unsigned number that must also be a valid State,
// kBoolInt is anything boolInt accepts, and kList is an array of strings.
enum class Kind { kText, kUnsigned, kSigned, kFloat, kFlag, kBoolInt, kState, kList };

// Never returns. The message names the key, the wanted type and the JSON type actually found, so
// {"vrid":"1"} gives "json: cannot unmarshal string into field vrid of type uint64".
[[noreturn]] void typeError(std::string_view key, std::string_view want, const json& v) {
  throw errors::New(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want));
}

// Checks one key's type; absent and null are the zero value.
void check(const json& obj, std::string_view key, Kind kind) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  const json& v = *it;
  switch (kind) {
    case Kind::kText:
      if (!v.is_string()) typeError(key, "string", v);
      break;
    // nlohmann stores non-negative integers as unsigned, so -1 (an integer) and 1.5 (a float) both
    // fail here.
    case Kind::kUnsigned:
    case Kind::kState:
      if (!v.is_number_unsigned()) typeError(key, "uint64", v);
      // The converted state is thrown away; the call is made only so that a value such as 4
      // throws.
      if (kind == Kind::kState) StateFromJSONNumber(v.get<uint64_t>());
      break;
    // is_number_integer is also true for unsigned values, so any whole number passes.
    case Kind::kSigned:
      if (!v.is_number_integer()) typeError(key, "int64", v);
      break;
    // Any number passes, integers included.
    case Kind::kFloat:
      if (!v.is_number()) typeError(key, "float64", v);
      break;
    case Kind::kFlag:
      if (!v.is_boolean()) typeError(key, "bool", v);
      break;
    // The value is serialised again and run through boolInt only for its errors, so the result and
    // previous=false do not matter. A quoted "7" passes, because boolInt reads numbers inside
    // quotes.
    case Kind::kBoolInt:
      boolInt(v.dump(), false);
      break;
    // Each element must be a string, and the error for a bad element reports that element's own
    // type.
    case Kind::kList:
      if (!v.is_array()) typeError(key, "[]string", v);
      for (const auto& e : v) {
        if (!e.is_string()) typeError(key, "string", e);
      }
      break;
  }
}

// One row of a validation table: a JSON key and the shape its value must have.
struct Key {
  std::string_view name;
  Kind kind;
};

// Keys of an instance's data object that are type-checked. Keys not in this table are not checked
// at all, and only some of the listed keys are copied into jsonInstance.
constexpr Key kDataKeys[] = {
    {"iname", Kind::kText},          {"dont_track_primary", Kind::kBoolInt},
    {"skip_check_adv_addr", Kind::kBoolInt}, {"strict_mode", Kind::kBoolInt},
    {"vmac_ifname", Kind::kText},    {"ifp_ifname", Kind::kText},
    {"master_priority", Kind::kUnsigned}, {"last_transition", Kind::kFloat},
    {"garp_delay", Kind::kFloat},    {"garp_refresh", Kind::kUnsigned},
    {"garp_rep", Kind::kUnsigned},   {"garp_refresh_rep", Kind::kUnsigned},
    {"garp_lower_prio_delay", Kind::kUnsigned}, {"garp_lower_prio_rep", Kind::kUnsigned},
    {"lower_prio_no_advert", Kind::kBoolInt}, {"higher_prio_send_advert", Kind::kBoolInt},
    {"vrid", Kind::kUnsigned},       {"base_priority", Kind::kUnsigned},
    {"effective_priority", Kind::kUnsigned}, {"vipset", Kind::kFlag},
    {"promote_secondaries", Kind::kFlag}, {"adver_int", Kind::kFloat},
    {"master_adver_int", Kind::kFloat}, {"accept", Kind::kBoolInt},
    {"nopreempt", Kind::kFlag},      {"preempt_delay", Kind::kUnsigned},
    {"state", Kind::kState},         {"wantstate", Kind::kState},
    {"version", Kind::kUnsigned},    {"smtp_alert", Kind::kFlag},
    {"notify_deleted", Kind::kFlag}, {"script_backup", Kind::kText},
    {"script_master", Kind::kText},  {"script_fault", Kind::kText},
    {"script_stop", Kind::kText},    {"script_deleted", Kind::kText},
    {"script", Kind::kText},         {"script_master_rx_lower_pri", Kind::kText},
    {"vips", Kind::kList},           {"evips", Kind::kList},
    {"vroutes", Kind::kList},        {"vrules", Kind::kList},
    {"track_ifp", Kind::kList},      {"track_script", Kind::kList},
    {"track_process", Kind::kList},  {"auth_type", Kind::kUnsigned},
    {"auth_data", Kind::kText},
};

// Counters of an instance's stats object; each one is checked as an unsigned integer.
constexpr std::string_view kStatsKeys[] = {
    "advert_rcvd",  "advert_sent",       "become_master",  "release_master",    "packet_len_err",
    "advert_interval_err", "ip_ttl_err", "invalid_type_rcvd", "addr_list_err", "invalid_authtype",
    "authtype_mismatch", "auth_failure", "pri_zero_rcvd",   "pri_zero_sent"};

// Fields of each track_process entry. Entries are checked and counted but not stored.
constexpr Key kTrackProcessKeys[] = {
    {"process", Kind::kText},          {"parameters", Kind::kText},
    {"param_match", Kind::kText},      {"min_processes", Kind::kUnsigned},
    {"max_processes", Kind::kUnsigned}, {"current_processes", Kind::kUnsigned},
    {"have_quorum", Kind::kFlag},      {"weight", Kind::kSigned},
    {"terminate_delay", Kind::kFloat}, {"fork_delay", Kind::kFloat},
    {"fork_delay_timer_running", Kind::kFlag}, {"terminate_delay_timer_running", Kind::kFlag},
    {"full_command", Kind::kFlag},
};

// Used wherever a nested record is read; the error names `what` as the field.
void requireObject(const json& v, std::string_view what) {
  if (!v.is_object()) typeError(what, "object", v);
}

// Reads key as T and gives zero when the key is absent or null. It relies on check having run
// first, so the type already matches; a mismatch would surface as a json::exception.
template <class T>
T get(const json& obj, std::string_view key, T zero) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return zero;
  return it->get<T>();
}

jsonInstance decodeInstance(const json& v) {
  requireObject(v, "vrrp");
  jsonInstance inst;
  // data is optional. Without it the instance keeps its defaults, including an empty Name.
  if (auto it = v.find("data"); it != v.end() && !it->is_null()) {
    const json& d = *it;
    requireObject(d, "data");
    // Every listed key is checked before any is read, so one wrong type fails the instance even
    // for keys that are never copied.
    for (const auto& k : kDataKeys) check(d, k.name, k.kind);
    auto& r = inst.data;
    r.Name = get<std::string>(d, "iname", "");
    // A missing state is read as 0 and passed through StateFromJSONNumber like any other value.
    r.State = StateFromJSONNumber(get<uint64_t>(d, "state", 0));
    r.WantState = StateFromJSONNumber(get<uint64_t>(d, "wantstate", 0));
    r.VRID = get<uint64_t>(d, "vrid", 0);
    r.BasePriority = get<uint64_t>(d, "base_priority", 0);
    r.EffectivePriority = get<uint64_t>(d, "effective_priority", 0);
    r.MasterPriority = get<uint64_t>(d, "master_priority", 0);
    r.AdvertInt = get<double>(d, "adver_int", 0);
    r.MasterAdvertInt = get<double>(d, "master_adver_int", 0);
    r.LastTransition = get<double>(d, "last_transition", 0);
    r.VipSet = get<bool>(d, "vipset", false);
    r.VmacIfname = get<std::string>(d, "vmac_ifname", "");
    r.IfpIfname = get<std::string>(d, "ifp_ifname", "");
  }
  // stats is only validated: a negative or non-integer counter fails the whole dump, but no field
  // of inst is filled from it.
  if (auto it = v.find("stats"); it != v.end() && !it->is_null()) {
    requireObject(*it, "stats");
    for (auto k : kStatsKeys) check(*it, k, Kind::kUnsigned);
  }
  return inst;
}

}  // namespace

// Accepts a boolean, a number or a quoted number and reports whether the value is non-zero; blank
// text or null returns previous. Example: "\"7\"" parses to the string 7, which parses again as a
// number, readInt gives 7, and the result is true.
bool boolInt(std::string_view text, bool previous) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Whitespace was trimmed just above, so " null " also returns previous.
  if (text.empty() || text == "null") return previous;
  json v;
  try {
    v = json::parse(text);
  } catch (const json::exception& e) {
    // Malformed JSON such as tru fails here, before any type test.
    throw errors::New(fmt::format("json: {}", e.what()));
  }
  // Text that parsed and starts with t or f is a literal true or false.
  if (text.front() == 't' || text.front() == 'f') {
    if (!v.is_boolean()) throw errors::New("json: invalid boolean");
    return v.get<bool>();
  }
  std::string num;
  // A quoted value counts only if its content is itself a JSON number, so "x" and "true" both
  // throw.
  if (v.is_string()) {
    num = v.get<std::string>();
    json n;
    try {
      n = json::parse(num);
    } catch (const json::exception&) {
      throw errors::New(fmt::format("json: invalid number literal, trying to unmarshal {} into Number", text));
    }
    if (!n.is_number()) throw errors::New(fmt::format("json: invalid number literal {}", text));
  } else if (v.is_number()) {
    num = std::string(text);
  } else {
    throw errors::New(fmt::format("json: cannot unmarshal {} into boolInt", v.type_name()));
  }
  // The integer reading is tried first and readFloat is the fallback, which is how 2.5 comes out
  // true. If neither gives a value, the range error is thrown.
  if (auto i = readInt(num)) return *i != 0;
  if (auto f = readFloat(num)) return *f != 0;
  throw errors::New(fmt::format("strconv.ParseInt: parsing \"{}\": value out of range", num));
}

// Accepts two root shapes. A bare array of instances gives Version 1 with no track processes; an
// object with optional vrrp and track_process arrays gives Version 2. Everything is decoded into
// locals first, so on any error Vrrp, Version and TrackProcesses keep their earlier values.
void jsonDump::UnmarshalJSON(std::string_view bytes) {
  json root;
  try {
    // Empty or malformed input fails here with the parser's own message.
    root = json::parse(bytes);
  } catch (const json::exception& e) {
    throw errors::New(fmt::format("json: {}", e.what()));
  }
  try {
    if (root.is_array()) {
      std::vector<jsonInstance> list;
      for (const auto& v : root) list.push_back(decodeInstance(v));
      Vrrp = std::move(list);
      Version = 1;
      TrackProcesses = 0;
    } else if (root.is_object()) {
      std::vector<jsonInstance> list;
      if (auto it = root.find("vrrp"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) typeError("vrrp", "array", *it);
        for (const auto& v : *it) list.push_back(decodeInstance(v));
      }
      size_t tracked = 0;
      if (auto it = root.find("track_process"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) typeError("track_process", "array", *it);
        for (const auto& p : *it) {
          requireObject(p, "track_process");
          for (const auto& k : kTrackProcessKeys) check(p, k.name, k.kind);
          // An entry counts toward TrackProcesses only after it passes its key checks.
          ++tracked;
        }
      }
      Vrrp = std::move(list);
      TrackProcesses = tracked;
      Version = 2;
    } else {
      // Scalars and null are rejected here, for example 1, true or null.
      throw errors::New("unexpected json root");
    }
  } catch (const json::exception& e) {
    // Turns nlohmann exceptions raised during decoding into the package's error type. Errors
    // raised by typeError and check are not json::exception and pass through unchanged.
    throw errors::New(fmt::format("json: {}", e.what()));
  }
}

// Linear search that returns the first instance with the name, so with duplicate names the
// earliest wins. Instances without data have an empty Name and match "". Throws the
// ErrInstanceNotFound sentinel when nothing matches.
const jsonInstance& jsonDump::FindInstance(const std::string& name) const {
  for (const auto& i : Vrrp) {
    if (i.data.Name == name) return i;
  }
  throw ErrInstanceNotFound();
}

}  // namespace corvane::adapter::keepalived
