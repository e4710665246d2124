/*
 * Converts JSON trees to block-style YAML text and YAML nodes back to JSON. Untagged scalars are
 * resolved to null, booleans, integers or floats, with "_" allowed between digits and 0x and 0o
 * prefixes. The emitter writes maps with four-space indentation and sequence items after "- ". It
 * quotes any string that would read back as another type, including the YAML 1.1 yes/no/on/off
 * words, so a text written and read again keeps its types. EncodeEntry and AppendKey let a caller
 * build a document one sequence item or key at a time.
 */
#include "internal/adapter/recovery/codec.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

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

// Empty text counts as null.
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

// YAML's integer forms: decimal (with "_" between digits), 0x and 0o.
bool IsIntText(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  auto digits = [](std::string_view v, auto ok) {
    // The text after the prefix must be non-empty and must not start with "_": "_1" and a bare
    // "0x" are refused, while "1_000" is accepted.
    if (v.empty() || v[0] == '_') return false;
    for (char c : v) {
      if (c != '_' && !ok(c)) return false;
    }
    return true;
  };
  auto dec = [](char c) { return c >= '0' && c <= '9'; };
  if (t.starts_with("0x")) return digits(t.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (t.starts_with("0o")) return digits(t.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  return digits(t, dec);
}

// [-+]?(.D+|D[D_]*(.[D_]*)?)([eE][-+]?D+)?, or the infinities and NaN.
bool IsFloatText(std::string_view t) {
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  size_t i = 0;
  auto dec = [&](size_t at) { return at < t.size() && t[at] >= '0' && t[at] <= '9'; };
  if (i < t.size() && t[i] == '.') {
    if (!dec(i + 1)) return false;
    i += 1;
    while (dec(i)) ++i;
  } else {
    if (!dec(i)) return false;
    while (dec(i) || (i < t.size() && t[i] == '_')) ++i;
    // The fraction digits are optional, so "1." is accepted.
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (dec(i) || (i < t.size() && t[i] == '_')) ++i;
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (!dec(i)) return false;
    while (dec(i)) ++i;
  }
  // Any character left over refuses the whole text, for example "1.5x".
  return i == t.size();
}

// A decimal number's value; strict, a text beyond what a double holds
// (1e400, 1e-400) is refused rather than read as infinity or zero.
double Decimal(const std::string& digits, bool strict, std::string_view text) {
  // Cleared first so that an ERANGE left by an earlier call is not read as this one's.
  errno = 0;
  const double d = std::strtod(digits.c_str(), nullptr);
  // When not strict, strtod's result is returned as is, which may be infinity or a value rounded
  // toward zero.
  if (strict && errno == ERANGE) throw errors::Errorf("number {} is out of range", text);
  return d;
}

nlohmann::json NumberValue(double d) {
  // A whole, finite value below 9.2e18 in magnitude becomes an integer, which stays inside int64
  // range: 1e3 gives the unsigned 1000, and -2.0 gives the signed -2.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
    if (d >= 0) return static_cast<uint64_t>(d);
    return static_cast<int64_t>(d);
  }
  return d;
}

std::optional<nlohmann::json> ResolvePlain(const std::string& t, bool strict) {
  if (IsNullText(t)) return nlohmann::json(nullptr);
  if (auto b = BoolText(t)) return nlohmann::json(*b);
  // t is non-empty here, because empty text returned null above.
  const char c0 = t[0];
  // Text starting with anything but a sign, a point or a digit is a string; "abc" returns at once.
  if (!(c0 == '-' || c0 == '+' || c0 == '.' || (c0 >= '0' && c0 <= '9'))) return std::nullopt;
  std::string digits;
  for (char c : t) {
    if (c != '_') digits.push_back(c);
  }
  // The form is checked on the original text, so "_" placement matters, while the digits without
  // "_" are what get parsed.
  if (IsIntText(t)) {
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
      // "-9223372036854775808" has n one past INT64_MAX, so it falls through to the floating-point
      // reading, as does any text from_chars cannot fit into 64 bits.
      if (n <= static_cast<uint64_t>(INT64_MAX)) return nlohmann::json(-static_cast<int64_t>(n));
    }
    return NumberValue(Decimal(digits, strict, t));
  }
  if (IsFloatText(t)) {
    if (t.find("inf") != std::string::npos || t.find("Inf") != std::string::npos ||
        t.find("INF") != std::string::npos) {
      // The sign comes from the first character: "-.inf" gives negative infinity, and "+.inf" or
      // ".inf" positive.
      return nlohmann::json(t[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    if (t.find("nan") != std::string::npos || t.find("NaN") != std::string::npos ||
        t.find("NAN") != std::string::npos) {
      return nlohmann::json(NAN);
    }
    // For example, "1_000.5" is read from the digits "1000.5".
    return NumberValue(Decimal(digits, strict, t));
  }
  // Text that starts like a number but fits neither form, such as "1.2.3" or "12:30", stays a
  // string.
  return std::nullopt;
}

// Plain unless the text could read as something else or holds what a plain
// scalar cannot: indicators first, ": " or " #" inside, control characters,
// blanks at either end.
bool NeedsQuotes(std::string_view s) {
  // "true", "123", "~", "yes" and "" would all read back as something else, so they are quoted.
  if (s.empty() || LooksLikeOtherScalar(s)) return true;
  // A leading indicator character or a leading blank needs quotes.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(s.front()) != std::string_view::npos) return true;
  // A trailing blank would be trimmed, and a trailing ":" would read as a key.
  if (s.back() == ' ' || s.back() == ':') return true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos;
}

void Quote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Maps and sequences reach this function only when empty, because the emitters handle non-empty
// ones, so they are written in flow form as {} and [].
void Scalar(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      out += "{}";
      return;
    case nlohmann::json::value_t::array:
      out += "[]";
      return;
    case nlohmann::json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (NeedsQuotes(s)) {
        Quote(out, s);
      } else {
        out += s;
      }
      return;
    }
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::binary:
      throw errors::New("binary values have no journal form");
    default:
      out += FormatNumber(v.get<double>());
      return;
  }
}

void EmitSeq(std::string& out, const nlohmann::json& seq, size_t col);

// With inlineFirst, the first key goes on the caller's "- " line and the rest are indented to col:
// the item {a: 1, b: 2} at column 0 gives "- a: 1" then "  b: 2". A non-empty nested value starts
// on the next line four columns deeper. Keys come out in nlohmann::json's sorted key order.
void EmitMap(std::string& out, const nlohmann::json& map, size_t col, bool inlineFirst) {
  bool first = true;
  for (const auto& [key, value] : map.items()) {
    if (!(first && inlineFirst)) out.append(col, ' ');
    first = false;
    Scalar(out, nlohmann::json(key));
    out.push_back(':');
    if (value.is_object() && !value.empty()) {
      out.push_back('\n');
      EmitMap(out, value, col + 4, false);
    } else if (value.is_array() && !value.empty()) {
      out.push_back('\n');
      EmitSeq(out, value, col + 4);
    } else {
      out.push_back(' ');
      Scalar(out, value);
      out.push_back('\n');
    }
  }
}

// A non-empty nested sequence leaves a bare "-" and continues on the next line four columns
// deeper.
void EmitSeq(std::string& out, const nlohmann::json& seq, size_t col) {
  for (const auto& item : seq) {
    out.append(col, ' ');
    out.push_back('-');
    if (item.is_object() && !item.empty()) {
      out.push_back(' ');
      EmitMap(out, item, col + 2, true);
    } else if (item.is_array() && !item.empty()) {
      out.push_back('\n');
      EmitSeq(out, item, col + 4);
    } else {
      out.push_back(' ');
      Scalar(out, item);
      out.push_back('\n');
    }
  }
}

}  // namespace

// Resolved without the strict check, so an out-of-range number such as 1e400 still counts as a
// number and gets quoted.
bool LooksLikeOtherScalar(std::string_view text) {
  if (IsLegacyBool(text)) return true;
  return ResolvePlain(std::string(text), false).has_value();
}

// An empty object gives empty text; an empty array or a scalar gives one line.
std::string EncodeYAML(const nlohmann::json& tree) {
  if (tree.is_object() && tree.empty()) return "";
  std::string out;
  if (tree.is_object()) {
    EmitMap(out, tree, 0, false);
  } else if (tree.is_array() && !tree.empty()) {
    EmitSeq(out, tree, 0);
  } else {
    Scalar(out, tree);
    out.push_back('\n');
  }
  return out;
}

// The "!" tag or the string tag keeps the text as a string. Any other tag gets strict resolution,
// so an out-of-range number like 1e400 throws rather than becoming infinity.
nlohmann::json ResolveScalar(std::string text, std::string_view tag) {
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return std::move(text);
  if (auto v = ResolvePlain(text, true)) return *v;
  return std::move(text);
}

std::string EncodeEntry(const nlohmann::json& entry, size_t col) {
  std::string out;
  // Wrapping the entry in a one-element array makes it a single "- " item at column col.
  EmitSeq(out, nlohmann::json::array({entry}), col);
  return out;
}

void AppendKey(std::string& out, const std::string& key) { Scalar(out, nlohmann::json(key)); }

// Null and undefined nodes become null. Mapping keys must be scalars and are kept as text, so a
// repeated key keeps the value seen last.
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
      return ResolveScalar(text, node.Tag());
    }
  }
}

}  // namespace corvane::adapter::recovery
