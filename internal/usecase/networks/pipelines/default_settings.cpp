// The default kind's settings: their row (Model), their other_config text
// forms, and reading both back.
#include <charconv>

#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/duration.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

// Digits only, fitting in T.
template <typename T>
std::optional<T> ParseDecimal(const std::string& text) {
  // Only ASCII digits get past this loop, so an empty string, a sign or a space is refused;
  // from_chars then refuses a value too large for T, so "70000" read as uint16_t gives nullopt.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

errors::Error Invalid(const std::string& key, const std::string& value) {
  return errors::Error(fmt::format("pipelines: invalid {} value {}", key, Quote(value)));
}

}  // namespace

void Pipeline::SetLearningAgingTime(std::chrono::nanoseconds d) {
  // A duration above 65535 seconds is replaced by zero rather than clamped, and duration_cast
  // truncates toward zero to whole seconds, so 1500 ms is stored as 1 s.
  if (d > std::chrono::seconds(65535)) d = std::chrono::nanoseconds(0);
  learning_aging_time_ = std::chrono::duration_cast<std::chrono::seconds>(d);
}

// gateway_hw and vni are written only when set or nonzero, and ct_zone only when nonzero, while
// ct_mark and learning_time are always present; a learning time of 300 s is written as "5m0s".
OtherConfig Pipeline::otherConfig() const {
  OtherConfig m;
  if (gateway_hardware_addr_) m["gateway_hw"] = gateway_hardware_addr_->String();
  m["ct_mark"] = std::to_string(ct_mark_);
  if (ct_zone_ != 0) m["ct_zone"] = std::to_string(ct_zone_);
  m["learning_time"] = DurationString(learning_aging_time_);
  if (vni_.Uint32() != 0) m["vni"] = vni_.String();
  return m;
}

// A null map changes nothing, and a key absent from the map leaves its field as it was, so the map
// is laid over the current values. Keys are handled in this order, and the first bad value throws
// after earlier keys have already been assigned.
void Pipeline::applyOtherConfig(const OtherConfig* config) {
  if (!config) return;
  auto find = [&](const char* key) -> const std::string* {
    auto it = config->find(key);
    return it == config->end() ? nullptr : &it->second;
  };
  // An empty gateway_hw or vni counts as absent, whereas an empty ct_mark or ct_zone fails
  // ParseDecimal and throws.
  if (auto v = find("gateway_hw"); v && !v->empty()) {
    auto mac = net::ParseMAC(*v);
    if (!mac) {
      throw errors::Error(fmt::format("pipelines: invalid gateway_hw value {}: address {}: invalid MAC address",
                                      Quote(*v), *v));
    }
    gateway_hardware_addr_ = *mac;
  }
  if (auto v = find("ct_mark")) {
    auto mark = ParseDecimal<uint32_t>(*v);
    if (!mark) throw Invalid("ct_mark", *v);
    ct_mark_ = *mark;
  }
  if (auto v = find("ct_zone")) {
    auto zone = ParseDecimal<uint16_t>(*v);
    if (!zone) throw Invalid("ct_zone", *v);
    ct_zone_ = *zone;
  }
  if (auto v = find("learning_time")) {
    try {
      // A reader error is thrown again with key and value in front and the reader's own message in
      // parentheses; no 65535-second limit is applied on this path.
      learning_aging_time_ = ParseDuration(*v);
    } catch (const errors::Error& e) {
      throw errors::Error(fmt::format("pipelines: invalid learning_time value {} ({})", Quote(*v), e.what()));
    }
  }
  if (auto v = find("vni"); v && !v->empty()) {
    auto vni = ParseDecimal<uint32_t>(*v);
    if (!vni) throw Invalid("vni", *v);
    // Any 32-bit decimal passes parsing here; the narrowing to 24 bits is left to NewUint24.
    vni_ = common::utils::NewUint24(*vni);
  }
}

adapter::ovs::ovsdb::models::Pipeline Pipeline::Model() const {
  adapter::ovs::ovsdb::models::Pipeline row;
  row.SetUUID(id_.String());
  row.SetType(Type());
  row.SetVersion(Version());
  row.SetOtherConfig(otherConfig());
  return row;
}

void Pipeline::applyModel(const adapter::ovs::ovsdb::models::Pipeline& row) {
  // A row of another type or version is refused before any field changes; after this point id_ is
  // set before other_config is read, so a bad setting throws with the new id already stored.
  if (row.GetType() != Type() || row.GetVersion() != Version()) throw ErrInvalidModel();
  id_ = uuid::UUID::Parse(row.GetUUID());
  const auto& config = row.GetOtherConfig();
  // An absent other_config column is passed on as null, which leaves every setting untouched.
  applyOtherConfig(config ? &*config : nullptr);
}

}  // namespace corvane::usecase::networks::pipelines::defaults
