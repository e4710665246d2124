// The codec's diagnostic log: error records with the undecoded bytes,
// warning records, and information records gated by a numbered verbosity.
// The codec does no output of its own; a program binds a sink at start.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/quarnel/util/message.h"

namespace corvane::quarnel::util {

enum class LogLevel { kInfo, kWarning, kError };

struct LogRecord {
  LogLevel level;
  int verbosity;  // information records only
  std::string message;
  std::string error;  // empty when none
  std::vector<std::pair<std::string, std::string>> values;
};

using LogSink = std::function<void(const LogRecord&)>;

// Binds the sink (none: records are dropped) and the verbosity up to which
// information records are made. Set at program start, before decoding.
void SetLogSink(LogSink sink, int verbosity = 0);
// True when information records of this verbosity are wanted; callers test it
// before formatting anything.
bool LogEnabled(int verbosity);

void LogError(std::string_view message, const std::string& error,
              std::vector<std::pair<std::string, std::string>> values = {});
// An error record with the key "data" bound to the bytes.
void LogErrorData(std::string_view message, const std::string& error, ByteView data);
void LogWarning(std::string_view message);
void LogInfo(int verbosity, std::string_view message,
             std::vector<std::pair<std::string, std::string>> values = {});

}  // namespace corvane::quarnel::util
