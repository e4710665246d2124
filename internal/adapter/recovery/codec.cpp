#include "internal/adapter/recovery/codec.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {

std::string FormatNumber(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? "+.inf" : "-.inf";
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string s(sci, r.ptr);
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return s;
  char fixed[64];
  r = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  return std::string(fixed, r.ptr);
}

namespace {

bool IsNullText(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> BoolText(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

// YAML 1.1 booleans that other readers still take; never written plain.
bool IsLegacyBool(std::string_view t) {
  static const char* const kWords[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                       "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* w : kWords) {
    if (t == w) return true;
  }
  return false;
}

const std::regex& IntPattern() {
  static const std::regex re(R"([-+]?(0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+|0o[0-7_]+|[-+]?0[0-7_]+)");
  return re;
}
const std::regex& FloatPattern() {
  static const std::regex re(
      R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return re;
}

nlohmann::json NumberValue(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
    if (d >= 0) return static_cast<uint64_t>(d);
    return static_cast<int64_t>(d);
  }
  return d;
}

std::optional<nlohmann::json> ResolvePlain(const std::string& t) {
  if (IsNullText(t)) return nlohmann::json(nullptr);
  if (auto b = BoolText(t)) return nlohmann::json(*b);
  std::string digits;
  for (char c : t) {
    if (c != '_') digits.push_back(c);
  }
  if (std::regex_match(t, IntPattern())) {
    int base = 10;
    std::string_view v = digits;
    bool neg = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
      neg = v[0] == '-';
      v.remove_prefix(1);
    }
    if (v.starts_with("0x")) {
      base = 16;
      v.remove_prefix(2);
    } else if (v.starts_with("0o")) {
      base = 8;
      v.remove_prefix(2);
    }
    uint64_t n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n, base);
    if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
      if (!neg) return nlohmann::json(n);
      if (n <= static_cast<uint64_t>(INT64_MAX)) return nlohmann::json(-static_cast<int64_t>(n));
    }
    return NumberValue(std::strtod(digits.c_str(), nullptr));
  }
  if (std::regex_match(t, FloatPattern())) {
    if (t.find("inf") != std::string::npos || t.find("Inf") != std::string::npos ||
        t.find("INF") != std::string::npos) {
      return nlohmann::json(t[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    if (t.find("nan") != std::string::npos || t.find("NaN") != std::string::npos ||
        t.find("NAN") != std::string::npos) {
      return nlohmann::json(NAN);
    }
    return NumberValue(std::strtod(digits.c_str(), nullptr));
  }
  return std::nullopt;
}

void Emit(YAML::Emitter& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      if (v.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (const auto& [key, value] : v.items()) {
        out << YAML::Key;
        Emit(out, nlohmann::json(key));
        out << YAML::Value;
        Emit(out, value);
      }
      out << YAML::EndMap;
      return;
    case nlohmann::json::value_t::array:
      if (v.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& item : v) Emit(out, item);
      out << YAML::EndSeq;
      return;
    case nlohmann::json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (LooksLikeOtherScalar(s)) {
        out << YAML::DoubleQuoted << s;
      } else {
        out << s;
      }
      return;
    }
    case nlohmann::json::value_t::boolean:
      out << (v.get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out << YAML::Null;
      return;
    case nlohmann::json::value_t::binary:
      throw errors::New("binary values have no journal form");
    default:
      out << FormatNumber(v.get<double>());
      return;
  }
}

}  // namespace

bool LooksLikeOtherScalar(std::string_view text) {
  if (IsLegacyBool(text)) return true;
  return ResolvePlain(std::string(text)).has_value();
}

std::string EncodeYAML(const nlohmann::json& tree) {
  if (tree.is_object() && tree.empty()) return "";
  YAML::Emitter out;
  out.SetIndent(4);
  Emit(out, tree);
  if (!out.good()) throw errors::New(out.GetLastError());
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

nlohmann::json NodeToJSON(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Sequence: {
      auto arr = nlohmann::json::array();
      for (const auto& item : node) arr.push_back(NodeToJSON(item));
      return arr;
    }
    case YAML::NodeType::Map: {
      auto obj = nlohmann::json::object();
      for (const auto& kv : node) {
        if (!kv.first.IsScalar()) throw errors::New("mapping key is not a scalar");
        obj[kv.first.Scalar()] = NodeToJSON(kv.second);
      }
      return obj;
    }
    case YAML::NodeType::Scalar:
    default: {
      const std::string& text = node.Scalar();
      if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return text;
      if (auto v = ResolvePlain(text)) return *v;
      return text;
    }
  }
}

}  // namespace corvane::adapter::recovery
