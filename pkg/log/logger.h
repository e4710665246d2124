// The structured logger of every component.
//
// Records carry "time" (RFC 3339, milliseconds), "level", "msg", then the
// "owner" of owner loggers, then the groups and attributes that derived
// loggers added, then the call's own attributes; as one JSON object per line
// or as one line of key=value pairs. Loggers derived from one another share
// one level variable, so one SetSeverity sets the level of the whole family.
//
//   auto logger = log::New({log::WithSeverity(log::kLevelDebug), log::WithOutput({"/var/log/x.log"})});
//   logger.Info("started", {{"port", 30666}});
//   auto app = log::Default().SetOwner("ovs");
//   app.With({{"bridge", "br0"}}).Error("add port failed", {log::Err(err)});
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/attr.h"
#include "pkg/log/bridge.h"
#include "pkg/log/rotate_file.h"

namespace corvane::log {

// Levels: a record is written when its level is at or above the logger's.
using Level = int;
inline constexpr Level kLevelTrace = -6;
inline constexpr Level kLevelDebug = -4;
inline constexpr Level kLevelInfo = 0;
inline constexpr Level kLevelWarn = 4;
inline constexpr Level kLevelError = 8;
inline constexpr Level kLevelOff = 100;

// Record formats (WithFormat); any other number selects text.
inline constexpr uint8_t kFormatText = 0;
inline constexpr uint8_t kFormatJSON = 1;

// The level of a name of the configuration file ("trace", "debug", "info",
// "warn"/"warning", "err"/"error", "off"/"none"), case and surrounding blanks
// ignored. Throws errors::Error "log level is empty" or
// "unknown log level: <text as given>".
Level ParseLevel(std::string_view text);

// The level as records show it: "DEBUG", "INFO", "WARN", "ERROR", or the
// nearest of them at or below it with the signed difference ("DEBUG-2").
std::string LevelName(Level level);

// What the options of New set.
struct LoggerSettings {
  Level severity = kLevelInfo;
  uint8_t format = kFormatJSON;
  std::vector<std::string> out{std::string(kStderr)};
};
using LoggerOption = std::function<void(LoggerSettings&)>;

LoggerOption WithSeverity(Level level);
LoggerOption WithFormat(uint8_t format);
// An empty list means standard error.
LoggerOption WithOutput(std::vector<std::string> names);

class Logger {
 public:
  // A logger that writes nothing (stands in where no logger was given).
  Logger() = default;

  void Trace(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelTrace, msg, attrs);
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelDebug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Write(kLevelInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Write(kLevelWarn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelError, msg, attrs);
  }
  void Trace(std::string_view msg, const Attrs& attrs) const { Write(kLevelTrace, msg, attrs); }
  void Debug(std::string_view msg, const Attrs& attrs) const { Write(kLevelDebug, msg, attrs); }
  void Info(std::string_view msg, const Attrs& attrs) const { Write(kLevelInfo, msg, attrs); }
  void Warn(std::string_view msg, const Attrs& attrs) const { Write(kLevelWarn, msg, attrs); }
  void Error(std::string_view msg, const Attrs& attrs) const { Write(kLevelError, msg, attrs); }

  // The context forms: the context itself adds nothing to the record.
  void DebugContext(const context::Context&, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelDebug, msg, attrs);
  }
  void InfoContext(const context::Context&, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelInfo, msg, attrs);
  }
  void WarnContext(const context::Context&, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelWarn, msg, attrs);
  }
  void ErrorContext(const context::Context&, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(kLevelError, msg, attrs);
  }
  // Any level.
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(level, msg, attrs);
  }
  void Log(Level level, std::string_view msg, const Attrs& attrs) const { Write(level, msg, attrs); }
  void Log(const context::Context&, Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Write(level, msg, attrs);
  }
  void LogAttrs(const context::Context&, Level level, std::string_view msg, const Attrs& attrs) const {
    Write(level, msg, attrs);
  }
  void LogAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) const { Write(level, msg, attrs); }

  // Whether a record at `level` would be written: test it before building
  // costly attributes.
  bool Enabled(Level level) const;
  bool Enabled(const context::Context&, Level level) const { return Enabled(level); }

  // A derived logger that adds the attributes to every record.
  Logger With(std::initializer_list<Attr> attrs) const { return With(std::span<const Attr>(attrs.begin(), attrs.size())); }
  Logger With(const Attrs& attrs) const { return With(std::span<const Attr>(attrs)); }
  Logger With(std::span<const Attr> attrs) const;
  // A derived logger whose later attributes nest under `name`.
  Logger WithGroup(std::string_view name) const;

  // The owner logger for `name` (records carry "owner" right after "msg"),
  // made on first use and the same logger on every later call. Only loggers
  // made by New keep owners; on any other logger this returns With(owner).
  Logger SetOwner(const std::string& name) const;

  Level Severity() const;
  // Sets the level of this logger's whole family.
  void SetSeverity(Level level) const;

  // Rebuilds the logger in place with new options: holders of it and of its
  // owner loggers write through the new outputs from then on. Not safe while
  // other threads log through this logger.
  void Update(std::vector<LoggerOption> options);

  // A child of `ctx` carrying this logger.
  context::Context NewContext(const context::Context& ctx) const;

  // kFormatText or kFormatJSON.
  uint8_t Format() const;
  // The levelled logger on the same outputs (null for a logger that writes nothing).
  const Bridge* GetBridge() const;
  // The writer behind the outputs (null for a logger that writes nothing).
  const RotateFile* Writer() const;

  // True when both are handles of the same logger.
  bool SameAs(const Logger& other) const { return n_ == other.n_; }

  struct Node;

 private:
  friend Logger New(std::vector<LoggerOption> options);
  explicit Logger(std::shared_ptr<Node> n) : n_(std::move(n)) {}
  void Write(Level level, std::string_view msg, std::span<const Attr> attrs) const;
  void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
    Write(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void Write(Level level, std::string_view msg, const Attrs& attrs) const {
    Write(level, msg, std::span<const Attr>(attrs));
  }

  std::shared_ptr<Node> n_;
};

// A logger: JSON at level info to standard error unless options say
// otherwise; file outputs rotate at 1,000,000 bytes keeping 7 old files.
Logger New(std::vector<LoggerOption> options = {});
// A logger at level off writing to /dev/null.
Logger NewDisabled();

// The process-wide loggers: the default (debug, JSON, standard output) and
// the disabled one.
Logger& Default();
const Logger& Disabled();

// The context key under which a logger travels.
inline constexpr std::string_view kContextKey = "log";
context::Context NewContext(const context::Context& ctx, const Logger& logger);
// The logger `ctx` carries, or nullopt when it carries none.
std::optional<Logger> FromContext(const context::Context& ctx);

// Anything that names the owner of a record.
class Owner {
 public:
  virtual ~Owner() = default;
  virtual std::string Type() const = 0;
};

namespace detail {
void WriteOwned(const std::string* owner, Level level, std::string_view msg, std::span<const Attr> attrs);
template <typename T>
std::string OwnerName(const T& owner) {
  if constexpr (std::is_convertible_v<decltype(owner.Type()), std::string>) {
    return std::string(owner.Type());
  } else {
    return fmt::format("{}", owner.Type());
  }
}
}  // namespace detail

// Records of the default logger; with an owner (anything with Type()), through
// the default logger's owner logger of that name. A null owner adds none.
#define CORVANE_LOG_PACKAGE_FN(Fn, level)                                                          \
  template <typename T>                                                                            \
  void Fn(const T* owner, std::string_view msg, std::initializer_list<Attr> attrs = {}) {          \
    std::span<const Attr> a(attrs.begin(), attrs.size());                                          \
    if (owner == nullptr) return detail::WriteOwned(nullptr, level, msg, a);                       \
    std::string name = detail::OwnerName(*owner);                                                  \
    detail::WriteOwned(&name, level, msg, a);                                                      \
  }                                                                                                \
  inline void Fn(std::nullptr_t, std::string_view msg, std::initializer_list<Attr> attrs = {}) {   \
    detail::WriteOwned(nullptr, level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));   \
  }
CORVANE_LOG_PACKAGE_FN(Error, kLevelError)
CORVANE_LOG_PACKAGE_FN(Warn, kLevelWarn)
CORVANE_LOG_PACKAGE_FN(Info, kLevelInfo)
CORVANE_LOG_PACKAGE_FN(Debug, kLevelDebug)
#undef CORVANE_LOG_PACKAGE_FN

}  // namespace corvane::log
