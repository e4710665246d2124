// The levelled logger kept beside every structured logger for components that
// log by level name (panic ... trace) rather than with structured records. It
// writes through the same outputs; every record carries owner=dataplane.
//
// Text:  time="2026-01-02T15:04:05.12Z" level=warning msg="queue full" owner=dataplane
// JSON:  {"level":"warning","msg":"queue full","owner":"dataplane","time":"2026-01-02T15:04:05.12Z"}
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/log/attr.h"

namespace corvane::log {

class RotateFile;

// Most severe first: a record passes when its level is at or before the
// bridge's level.
enum class BridgeLevel { kPanic = 0, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

std::string_view BridgeLevelName(BridgeLevel level);

class Bridge {
 public:
  Bridge(std::shared_ptr<RotateFile> out, bool json, BridgeLevel level)
      : out_(std::move(out)), json_(json), level_(level) {}

  BridgeLevel GetLevel() const { return level_; }
  bool IsLevelEnabled(BridgeLevel level) const { return out_ != nullptr && level <= level_; }
  bool IsJSON() const { return json_; }

  // One record; `fields` are written sorted by key after the fixed keys.
  void Log(BridgeLevel level, std::string_view msg, std::initializer_list<Attr> fields = {}) const;

  // The record as it would be written (exposed for tests).
  std::string Format(BridgeLevel level, std::string_view msg, std::initializer_list<Attr> fields) const;

 private:
  std::shared_ptr<RotateFile> out_;
  bool json_;
  BridgeLevel level_;
};

}  // namespace corvane::log
