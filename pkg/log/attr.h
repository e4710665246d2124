// Key/value attributes of log records.
//
// An Attr is a key and a Value; a Value is one of a small set of kinds that
// the two record formats know how to write. Call sites build them inline:
//
//   logger.Info("port added", {{"bridge", name}, {"ofport", 7}, {"error", err}});
//   logger.With({log::Group("peer", {{"addr", addr}, {"port", port}})});
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace corvane::log {

struct Attr;
using Attrs = std::vector<Attr>;

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kDuration, kTime, kError, kJson, kGroup };

  Value() = default;
  Value(bool v) : v_(std::in_place_type<bool>, v) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Value(T v) : v_(std::in_place_type<int64_t>, v) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Value(T v) : v_(std::in_place_type<uint64_t>, v) {}
  template <typename T>
    requires(std::is_enum_v<T>)
  Value(T v) : Value(static_cast<std::underlying_type_t<T>>(v)) {}
  Value(double v) : v_(std::in_place_type<double>, v) {}
  Value(float v) : v_(std::in_place_type<double>, v) {}
  Value(std::string v) : v_(std::in_place_type<std::string>, std::move(v)) {}
  Value(std::string_view v) : v_(std::in_place_type<std::string>, v) {}
  Value(const char* v) : v_(std::in_place_type<std::string>, v == nullptr ? "" : v) {}
  Value(char* v) : Value(static_cast<const char*>(v)) {}
  // Any other pointer would silently become a bool.
  template <typename T>
  Value(T*) = delete;
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)
      : v_(std::in_place_type<Duration>, std::chrono::duration_cast<Duration>(d)) {}
  Value(TimePoint t) : v_(std::in_place_type<TimePoint>, t) {}
  // Every error kind (anything derived from errors::Error) is kept as an
  // Error: the formats write its text, or its trace at debug level.
  Value(const errors::Error& e) : v_(std::in_place_type<errors::Error>, e) {}
  // Only a json itself: json converts from nearly anything, which would make
  // every other constructor ambiguous.
  template <typename J>
    requires std::is_same_v<std::decay_t<J>, nlohmann::json>
  Value(J&& j) : v_(std::make_shared<const nlohmann::json>(std::forward<J>(j))) {}
  // A group: the attributes nest under the attribute's key.
  Value(Attrs group) : v_(std::make_shared<const Attrs>(std::move(group))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  Duration AsDuration() const { return std::get<Duration>(v_); }
  TimePoint AsTime() const { return std::get<TimePoint>(v_); }
  const errors::Error& AsError() const { return std::get<errors::Error>(v_); }
  const nlohmann::json& AsJson() const { return *std::get<std::shared_ptr<const nlohmann::json>>(v_); }
  const Attrs& AsGroup() const { return *std::get<std::shared_ptr<const Attrs>>(v_); }

 private:
  // Order follows Kind.
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Duration, TimePoint,
               errors::Error, std::shared_ptr<const nlohmann::json>, std::shared_ptr<const Attrs>>
      v_;
};

struct Attr {
  std::string key;
  Value value;

  Attr() = default;
  Attr(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
};

// A group attribute: `attrs` nest under `name`. A group without attributes
// is left out of the record; a group with an empty name adds its attributes
// at the current level.
inline Attr Group(std::string name, Attrs attrs) { return Attr(std::move(name), Value(std::move(attrs))); }

// The attribute under which errors are conventionally logged.
inline Attr Err(const errors::Error& e) { return Attr("error", Value(e)); }

}  // namespace corvane::log
