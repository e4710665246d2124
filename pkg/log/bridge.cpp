/*
 * Formats and writes the levelled records of the bridge logger. Format builds one line in text or
 * JSON form, and Log checks the level, passes that line to the shared rotating file and swallows
 * any exception the write throws. Every record gets owner=dataplane in place of any owner field
 * the caller passes.
 */
#include "pkg/log/bridge.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "pkg/log/format.h"
#include "pkg/log/rotate_file.h"

namespace corvane::log {

namespace {

// The bridge's text format quotes anything beyond a small safe set.
bool BridgeNeedsQuoting(std::string_view s) {
  // A character outside letters, digits and -._/@^+ forces quotes. An empty string passes, so an
  // empty value is written bare, not as "".
  for (char c : s) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!safe) return true;
  }
  return false;
}

void AppendBridgeText(std::string& b, std::string_view s) {
  if (BridgeNeedsQuoting(s)) {
    format::AppendQuoted(b, s);
  } else {
    b += s;
  }
}

}  // namespace

// kWarn is written as "warning". A value outside the enumerators falls past the switch to
// "unknown".
std::string_view BridgeLevelName(BridgeLevel level) {
  switch (level) {
    case BridgeLevel::kPanic:
      return "panic";
    case BridgeLevel::kFatal:
      return "fatal";
    case BridgeLevel::kError:
      return "error";
    case BridgeLevel::kWarn:
      return "warning";
    case BridgeLevel::kInfo:
      return "info";
    case BridgeLevel::kDebug:
      return "debug";
    case BridgeLevel::kTrace:
      return "trace";
  }
  return "unknown";
}

std::string Bridge::Format(BridgeLevel level, std::string_view msg, std::initializer_list<Attr> fields) const {
  std::string time;
  format::AppendTime(time, std::chrono::system_clock::now(), format::Fraction::kMillisTrimmed);
  // Every record names the data plane as its owner; a field of the caller's
  // under the same key gives way to it.
  std::vector<std::pair<std::string, Value>> data;
  // Caller fields keyed "owner" are dropped here, so the fixed owner is the only one. stable_sort
  // keeps fields that share a key in call order.
  for (const auto& f : fields) {
    if (f.key != "owner") data.emplace_back(f.key, f.value);
  }
  data.emplace_back("owner", "dataplane");
  auto by_key = [](const auto& x, const auto& y) { return x.first < y.first; };
  std::stable_sort(data.begin(), data.end(), by_key);
  std::string b;
  if (json_) {
    // All keys in one sorted object, the fixed ones included.
    data.emplace_back("level", std::string(BridgeLevelName(level)));
    data.emplace_back("msg", std::string(msg));
    data.emplace_back("time", time);
    // Sorting again puts the fixed keys among the caller's: fields error and port give error,
    // level, msg, owner, port, time.
    std::stable_sort(data.begin(), data.end(), by_key);
    b += '{';
    for (size_t i = 0; i < data.size(); ++i) {
      if (i > 0) b += ',';
      format::AppendJSONString(b, data[i].first);
      b += ':';
      // A group has no JSON form here, so it is written as the string of its text form, for
      // example "[a=1 b=x]".
      if (data[i].second.kind() == Value::Kind::kGroup) {
        format::AppendJSONString(b, format::ValueText(data[i].second));
      } else {
        format::AppendJSONValue(b, data[i].second);
      }
    }
    b += "}\n";
  } else {
    // Text puts time, level and msg first, then the sorted fields. Keys are written bare, and each
    // value is quoted only when it needs to be.
    b += "time=";
    AppendBridgeText(b, time);
    b += " level=";
    b += BridgeLevelName(level);
    b += " msg=";
    AppendBridgeText(b, msg);
    for (const auto& [k, v] : data) {
      b += ' ';
      b += k;
      b += '=';
      AppendBridgeText(b, format::ValueText(v));
    }
    b += '\n';
  }
  return b;
}

void Bridge::Log(BridgeLevel level, std::string_view msg, std::initializer_list<Attr> fields) const {
  if (!IsLevelEnabled(level)) return;
  try {
    out_->Write(Format(level, msg, fields));
  } catch (const std::exception&) {
    // Logging never fails its caller.
  }
}

}  // namespace corvane::log
