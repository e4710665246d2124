/*
 * Implements the structured logger. A Logger is a handle to a shared Node. With and WithGroup copy
 * the prefix of attribute levels into a new Node that shares the level variable, the rotating file
 * and the bridge, so SetSeverity on any of them affects the whole family. Write renders a JSON or
 * text record into a thread-local buffer and passes it to the file. A root made by New caches one
 * logger per owner name, and Update rebuilds the settings and assigns them into the existing root
 * and cached owner nodes, so handles already held by callers pick up the change.
 */
#include "pkg/log/logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "pkg/log/format.h"

namespace corvane::log {

namespace {

// Attributes that derived loggers added: level 0 holds those added before
// any group, level k those added after the k-th WithGroup.
struct PrefixLevel {
  std::string group;
  Attrs attrs;
};
using Prefix = std::vector<PrefixLevel>;

// ---- JSON ----

void JSONKey(std::string& b, std::string_view key, bool& first) {
  // The caller tracks first so that exactly one comma separates members of the same object.
  if (!first) b += ',';
  first = false;
  format::AppendJSONString(b, key);
  b += ':';
}

bool JSONAttr(std::string& b, const Attr& a, bool& first, bool debug);

// Writes the members under `key`; leaves nothing behind when none was written.
bool JSONGroup(std::string& b, std::string_view key, const Attrs& members, bool& first, bool debug) {
  // If no member gets written, for example when every member is a null with an empty key, the key
  // and brace are cut off and first is restored, so no empty object is left.
  size_t mark = b.size();
  bool was_first = first;
  JSONKey(b, key, first);
  b += '{';
  bool inner_first = true;
  bool any = false;
  for (const auto& m : members) any = JSONAttr(b, m, inner_first, debug) || any;
  if (!any) {
    b.resize(mark);
    first = was_first;
    return false;
  }
  b += '}';
  return true;
}

bool JSONAttr(std::string& b, const Attr& a, bool& first, bool debug) {
  const Value& v = a.value;
  if (v.kind() == Value::Kind::kGroup) {
    // A group with an empty key writes its members inline at the current level.
    if (a.key.empty()) {
      bool any = false;
      for (const auto& m : v.AsGroup()) any = JSONAttr(b, m, first, debug) || any;
      return any;
    }
    return JSONGroup(b, a.key, v.AsGroup(), first, debug);
  }
  // An empty key holding null stands for nothing and is skipped.
  if (a.key.empty() && v.kind() == Value::Kind::kNull) return false;
  JSONKey(b, a.key, first);
  if (v.kind() == Value::Kind::kError && debug) {
    // At debug level an error shows where it was made.
    const auto& e = v.AsError();
    b += "{\"msg\":";
    format::AppendJSONString(b, e.Message());
    nlohmann::json tb = errors::MarshalJSON(e);
    if (!tb.is_null()) {
      b += ",\"traceback\":";
      b += tb.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    b += '}';
    return true;
  }
  format::AppendJSONValue(b, v);
  return true;
}

// Writes level i's attributes, then nests level i+1 under its group name, down to the call's
// attributes at the deepest level. For example, with levels ("",[a]) and ("g",[]) and call [x],
// the result is "a":…,"g":{"x":…}. An empty nested level is rolled back. The return value tells
// whether anything was written.
bool JSONLevels(std::string& b, const Prefix& p, size_t i, std::span<const Attr> call, bool& first, bool debug) {
  bool any = false;
  for (const auto& a : p[i].attrs) any = JSONAttr(b, a, first, debug) || any;
  if (i + 1 == p.size()) {
    for (const auto& a : call) any = JSONAttr(b, a, first, debug) || any;
    return any;
  }
  size_t mark = b.size();
  bool was_first = first;
  JSONKey(b, p[i + 1].group, first);
  b += '{';
  bool inner_first = true;
  if (JSONLevels(b, p, i + 1, call, inner_first, debug)) {
    b += '}';
    return true;
  }
  b.resize(mark);
  first = was_first;
  return any;
}

// ---- text ----

void TextKey(std::string& b, const std::string& prefix, std::string_view key) {
  b += ' ';
  if (prefix.empty()) {
    format::AppendTextString(b, key);
  } else {
    format::AppendTextString(b, prefix + std::string(key));
  }
  b += '=';
}

void TextAttr(std::string& b, const Attr& a, std::string& prefix, bool debug) {
  const Value& v = a.value;
  if (v.kind() == Value::Kind::kGroup) {
    size_t len = prefix.size();
    // Nested keys are joined with dots, as in peer.addr. The prefix is cut back afterwards so that
    // sibling attributes are unaffected.
    if (!a.key.empty()) prefix += a.key + ".";
    for (const auto& m : v.AsGroup()) TextAttr(b, m, prefix, debug);
    prefix.resize(len);
    return;
  }
  if (a.key.empty() && v.kind() == Value::Kind::kNull) return;
  if (v.kind() == Value::Kind::kError && debug) {
    const auto& e = v.AsError();
    std::string sub = a.key + ".";
    TextKey(b, prefix, sub + "msg");
    format::AppendTextString(b, e.Message());
    nlohmann::json tb = errors::MarshalJSON(e);
    if (!tb.is_null()) {
      TextKey(b, prefix, sub + "traceback");
      format::AppendTextString(b, tb.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return;
  }
  TextKey(b, prefix, a.key);
  format::AppendTextString(b, format::ValueText(v));
}

}  // namespace

// ---- levels ----

Level ParseLevel(std::string_view text) {
  std::string s(text);
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  // Spaces are trimmed and the case is lowered before lookup, so " Warning " parses as kLevelWarn.
  // The error quotes the text as given.
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s.empty()) throw errors::New("log level is empty");
  static const std::map<std::string, Level, std::less<>> kNames = {
      {"trace", kLevelTrace}, {"debug", kLevelDebug}, {"info", kLevelInfo}, {"warn", kLevelWarn},
      {"warning", kLevelWarn}, {"err", kLevelError}, {"error", kLevelError}, {"off", kLevelOff},
      {"none", kLevelOff},
  };
  auto it = kNames.find(s);
  if (it == kNames.end()) throw errors::Errorf("unknown log level: {}", text);
  return it->second;
}

std::string LevelName(Level level) {
  auto name = [](const char* base, int diff) {
    return diff == 0 ? std::string(base) : fmt::format("{}{:+d}", base, diff);
  };
  // A level between the named ones is written with its offset from the one below, as in INFO+2; a
  // level below debug gives a negative offset.
  if (level < kLevelInfo) return name("DEBUG", level - kLevelDebug);
  if (level < kLevelWarn) return name("INFO", level - kLevelInfo);
  if (level < kLevelError) return name("WARN", level - kLevelWarn);
  return name("ERROR", level - kLevelError);
}

LoggerOption WithSeverity(Level level) {
  return [level](LoggerSettings& s) { s.severity = level; };
}

LoggerOption WithFormat(uint8_t format) {
  // Any format value other than JSON becomes text.
  return [format](LoggerSettings& s) { s.format = format == kFormatJSON ? kFormatJSON : kFormatText; };
}

LoggerOption WithOutput(std::vector<std::string> names) {
  return [names = std::move(names)](LoggerSettings& s) {
    // An empty list falls back to standard error.
    s.out = names.empty() ? std::vector<std::string>{std::string(kStderr)} : names;
  };
}

// ---- Logger ----

struct Logger::Node {
  std::shared_ptr<std::atomic<int>> svr;  // the family's level variable
  std::shared_ptr<RotateFile> rf;
  std::shared_ptr<Bridge> bridge;
  uint8_t format = kFormatJSON;
  std::shared_ptr<const Prefix> prefix;
  bool root = false;  // made by New: keeps owner loggers
  LoggerSettings settings;

  mutable std::mutex mu;  // guards child, and orders the level operations
  std::map<std::string, Logger, std::less<>> child;

  // Everything but the owner table and the lock.
  void Assign(const Node& o) {
    // Shares o's pointers, so this node then uses o's level variable, file and bridge; root is not
    // copied.
    svr = o.svr;
    rf = o.rf;
    bridge = o.bridge;
    format = o.format;
    prefix = o.prefix;
    settings = o.settings;
  }
  std::shared_ptr<Node> Derive(std::shared_ptr<const Prefix> p) const {
    // A derived node is never a root and starts with an empty owner table.
    auto n = std::make_shared<Node>();
    n->svr = svr;
    n->rf = rf;
    n->bridge = bridge;
    n->format = format;
    n->prefix = std::move(p);
    n->settings = settings;
    return n;
  }
};

Logger New(std::vector<LoggerOption> options) {
  LoggerSettings settings;
  for (const auto& opt : options) opt(settings);
  auto n = std::make_shared<Logger::Node>();
  n->settings = settings;
  n->root = true;
  n->svr = std::make_shared<std::atomic<int>>(settings.severity);
  n->format = settings.format;
  n->prefix = std::make_shared<const Prefix>(Prefix{PrefixLevel{}});
  n->rf = std::make_shared<RotateFile>(settings.out, kDefaultMaxSize, kDefaultMaxNumber);
  // The bridge's level is fixed when the logger is built.
  BridgeLevel bl = BridgeLevel::kPanic;
  // The bridge's level is set once from the severity: below debug it becomes debug, at debug it
  // becomes info, and otherwise it stays at panic, so only panic records pass.
  if (settings.severity < kLevelDebug) {
    bl = BridgeLevel::kDebug;
  } else if (settings.severity == kLevelDebug) {
    bl = BridgeLevel::kInfo;
  }
  n->bridge = std::make_shared<Bridge>(n->rf, n->format == kFormatJSON, bl);
  return Logger(std::move(n));
}

Logger NewDisabled() { return New({WithSeverity(kLevelOff), WithOutput({"/dev/null"})}); }

Logger& Default() {
  // Never destroyed: static destructors of other objects may still log.
  static Logger* logger =
      new Logger(New({WithSeverity(kLevelDebug), WithFormat(kFormatJSON), WithOutput({std::string(kStdout)})}));
  return *logger;
}

const Logger& Disabled() {
  static const Logger* logger = new Logger(NewDisabled());
  return *logger;
}

bool Logger::Enabled(Level level) const {
  // Relaxed loads are enough, because only the level value itself is read.
  return n_ != nullptr && level >= n_->svr->load(std::memory_order_relaxed);
}

void Logger::Write(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  if (n_ == nullptr) return;
  int min = n_->svr->load(std::memory_order_relaxed);
  if (level < min) return;
  // Debug detail, meaning error tracebacks, follows the logger's configured minimum level, not the
  // record's own level.
  bool debug = min <= kLevelDebug;
  thread_local std::string b;
  b.clear();
  const Prefix& p = *n_->prefix;
  if (n_->format == kFormatJSON) {
    b += "{\"time\":\"";
    format::AppendTime(b, std::chrono::system_clock::now(), format::Fraction::kMillis);
    b += "\",\"level\":\"";
    b += LevelName(level);
    b += "\",\"msg\":";
    format::AppendJSONString(b, msg);
    // time, level and msg are already in the object, so the first attribute needs a leading comma.
    bool first = false;
    JSONLevels(b, p, 0, attrs, first, debug);
    b += "}\n";
  } else {
    b += "time=";
    format::AppendTime(b, std::chrono::system_clock::now(), format::Fraction::kMillis);
    b += " level=";
    b += LevelName(level);
    b += " msg=";
    format::AppendTextString(b, msg);
    std::string prefix;
    for (size_t i = 0; i < p.size(); ++i) {
      if (i > 0) prefix += p[i].group + ".";
      for (const auto& a : p[i].attrs) TextAttr(b, a, prefix, debug);
    }
    for (const auto& a : attrs) TextAttr(b, a, prefix, debug);
    b += '\n';
  }
  try {
    n_->rf->Write(b);
  } catch (const std::exception&) {
    // Logging never fails its caller.
  }
  // A buffer grown past 64 KiB is released, so one large record does not pin that memory for the
  // thread's lifetime.
  if (b.capacity() > 1 << 16) std::string().swap(b);
}

Logger Logger::With(std::span<const Attr> attrs) const {
  if (n_ == nullptr) return *this;
  if (attrs.empty()) return *this;
  // The prefix is copied, not changed in place, so loggers that share the old prefix never see the
  // new attributes.
  auto p = std::make_shared<Prefix>(*n_->prefix);
  auto& level = p->back().attrs;
  level.insert(level.end(), attrs.begin(), attrs.end());
  return Logger(n_->Derive(std::move(p)));
}

Logger Logger::WithGroup(std::string_view name) const {
  if (n_ == nullptr || name.empty()) return *this;
  auto p = std::make_shared<Prefix>(*n_->prefix);
  p->push_back(PrefixLevel{std::string(name), {}});
  return Logger(n_->Derive(std::move(p)));
}

Logger Logger::SetOwner(const std::string& name) const {
  if (n_ == nullptr) return *this;
  // A derived logger just adds an owner attribute. A root instead reuses one cached logger per
  // name under its lock, which gives Update the chance to refresh those loggers later.
  if (!n_->root) return With({{"owner", name}});
  std::lock_guard lock(n_->mu);
  auto it = n_->child.find(name);
  if (it == n_->child.end()) it = n_->child.emplace(name, With({{"owner", name}})).first;
  return it->second;
}

Level Logger::Severity() const {
  if (n_ == nullptr) return kLevelOff;
  std::lock_guard lock(n_->mu);
  return n_->svr->load();
}

void Logger::SetSeverity(Level level) const {
  if (n_ == nullptr) return;
  std::lock_guard lock(n_->mu);
  // The store goes to the shared level variable, so it reaches every logger derived from the same
  // root.
  n_->svr->store(level);
}

void Logger::Update(std::vector<LoggerOption> options) {
  Logger fresh = New(std::move(options));
  if (n_ == nullptr) {
    n_ = fresh.n_;
    return;
  }
  std::shared_ptr<RotateFile> old_rf;
  {
    std::lock_guard lock(n_->mu);
    // Each cached owner node gets the settings of the fresh root's matching owner, so handles
    // already taken from SetOwner log with the new output and prefix.
    for (auto& [name, owner] : n_->child) owner.n_->Assign(*fresh.SetOwner(name).n_);
    old_rf = n_->rf;
    n_->Assign(*fresh.n_);
    n_->root = true;
  }
  // The old file is closed outside the lock, after no node points to it any more.
  if (old_rf) old_rf->Close();
}

context::Context Logger::NewContext(const context::Context& ctx) const { return log::NewContext(ctx, *this); }

uint8_t Logger::Format() const { return n_ == nullptr ? kFormatJSON : n_->format; }

const Bridge* Logger::GetBridge() const { return n_ == nullptr ? nullptr : n_->bridge.get(); }

const RotateFile* Logger::Writer() const { return n_ == nullptr ? nullptr : n_->rf.get(); }

// ---- contexts and package functions ----

context::Context NewContext(const context::Context& ctx, const Logger& logger) {
  return context::WithValue(ctx, std::string(kContextKey), std::any(logger));
}

std::optional<Logger> FromContext(const context::Context& ctx) { return ctx.ValueAs<Logger>(std::string(kContextKey)); }

namespace detail {
void WriteOwned(const std::string* owner, Level level, std::string_view msg, std::span<const Attr> attrs) {
  Logger& d = Default();
  // Checking the level first means a disabled record never takes the root's lock in SetOwner.
  if (!d.Enabled(level)) return;
  if (owner == nullptr) {
    d.LogAttrs(level, msg, attrs);
  } else {
    d.SetOwner(*owner).LogAttrs(level, msg, attrs);
  }
}
}  // namespace detail

}  // namespace corvane::log
