/*
 * Fills a protobuf message from a JSON tree that nlohmann::json has already parsed. ReadMessage
 * clears the message first. It then asks a cache, keyed by descriptor and guarded by a mutex,
 * whether this message type and every message type nested in it have no map field and sit outside
 * package google.protobuf. If so, Read walks the tree by reflection and hands each value to Value,
 * which converts it with Whole, Real, Base64 or ValidUtf8; otherwise the tree is dumped to text
 * and given to protobuf's JSON parser. Failures throw errors::Error naming the field's JSON name,
 * and nested failures are prefixed with their parent field names joined by dots.
 */
#include "internal/adapter/recovery/protojson.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// Whether reflection can read the message and all it holds: no map field,
// no well-known type (their JSON forms are special).
bool Plain(const pb::Descriptor* d, std::unordered_map<const pb::Descriptor*, bool>& seen) {
  // A cache hit returns at once. This includes a type that is still being judged higher up the
  // recursion, which gets the provisional true set below.
  if (auto it = seen.find(d); it != seen.end()) return it->second;
  seen[d] = true;  // a message that holds itself is judged by its other fields
  // Every type in package google.protobuf is refused, whatever its fields, so well-known types
  // always take the text path.
  bool ok = d->file()->package() != "google.protobuf";
  for (int i = 0; ok && i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->is_map()) ok = false;
    if (ok && f->cpp_type() == FD::CPPTYPE_MESSAGE) ok = Plain(f->message_type(), seen);
  }
  seen[d] = ok;
  return ok;
}

bool PlainMessage(const pb::Descriptor* d) {
  static std::mutex mu;  // guards cache
  static std::unordered_map<const pb::Descriptor*, bool> cache;
  // The lock is held for the whole recursive walk because Plain writes into the shared cache as it
  // goes. Entries are never removed.
  std::lock_guard lock(mu);
  return Plain(d, cache);
}

// Rejects bad lead bytes, continuation bytes other than 10xxxxxx, overlong forms, surrogates and
// code points above 0x10FFFF. For example, "\xC0\x80" decodes to cp 0 with len 2, which is below
// 0x80, so it is refused as overlong.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A multi-byte sequence cut off by the end of the string fails.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

[[noreturn]] void Bad(const FD* f, std::string_view why) {
  throw errors::Errorf("{}: {}", f->json_name(), why);
}

// A whole number for an integer field: a JSON integer, a double that is
// whole, or a string holding either.
template <typename T>
T Whole(const FD* f, const nlohmann::json& v) {
  // Unsigned JSON numbers are checked first, so a value above the int64 range is still accepted
  // for uint64_t.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) Bad(f, "number out of range");
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto s = v.get<int64_t>();
    // For an unsigned T, min() is 0, so any negative number fails. Positive values are compared as
    // uint64_t because uint64_t max cast to int64_t would become -1.
    if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (s > 0 && static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      Bad(f, "number out of range");
    }
    return static_cast<T>(s);
  }
  double d;
  if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    T t{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), t);
    // A string that parses fully as an integer within T returns here. One that overflows or has a
    // fraction falls to the double parse. For example, "3000000000" for int32_t parses as 3e9,
    // which is at or above 2147483648, so it is out of range.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return t;
    auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || dec != std::errc() || dend != s.data() + s.size()) Bad(f, "not a number: \"" + s + "\"");
  } else {
    Bad(f, "not a number");
  }
  if (!std::isfinite(d) || d != std::floor(d)) Bad(f, "not a whole number");
  // The bounds as doubles: max() of 64-bit types rounds up, hence >=.
  if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
    Bad(f, "number out of range");
  }
  return static_cast<T>(d);
}

// Accepts any JSON number, the words NaN, Infinity and -Infinity, or a string that parses
// completely as a double. Empty or partly numeric strings fail.
double Real(const FD* f, const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    double d{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return d;
  }
  Bad(f, "not a number");
}

// Takes both the standard and the URL-safe alphabets and stops at the first '='. Each character
// adds 6 bits, and a byte is emitted once 8 are held. For "TQ", acc = 19<<6 | 16 = 1232 with 12
// bits, leaving 4, so the byte is 1232>>4 = 77. Leftover bits under 8 are dropped, and high bits
// of acc shift out harmlessly.
std::string Base64(const FD* f, const std::string& s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else Bad(f, "not base64");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Declared ahead because Value and Read call each other for nested messages.
void Read(const nlohmann::json& tree, pb::Message* msg);

// One value of field `f` (an element when the field repeats).
void Value(const nlohmann::json& v, pb::Message* msg, const FD* f) {
  const pb::Reflection* r = msg->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT32: {
      auto x = Whole<int32_t>(f, v);
      rep ? r->AddInt32(msg, f, x) : r->SetInt32(msg, f, x);
      return;
    }
    case FD::CPPTYPE_INT64: {
      auto x = Whole<int64_t>(f, v);
      rep ? r->AddInt64(msg, f, x) : r->SetInt64(msg, f, x);
      return;
    }
    case FD::CPPTYPE_UINT32: {
      auto x = Whole<uint32_t>(f, v);
      rep ? r->AddUInt32(msg, f, x) : r->SetUInt32(msg, f, x);
      return;
    }
    case FD::CPPTYPE_UINT64: {
      auto x = Whole<uint64_t>(f, v);
      rep ? r->AddUInt64(msg, f, x) : r->SetUInt64(msg, f, x);
      return;
    }
    case FD::CPPTYPE_DOUBLE: {
      double x = Real(f, v);
      rep ? r->AddDouble(msg, f, x) : r->SetDouble(msg, f, x);
      return;
    }
    case FD::CPPTYPE_FLOAT: {
      double x = Real(f, v);
      // A finite value beyond float range is refused rather than turned into infinity; NaN and the
      // infinities pass through the cast.
      if (std::isfinite(x) && std::fabs(x) > FLT_MAX) Bad(f, "number out of range");
      rep ? r->AddFloat(msg, f, static_cast<float>(x)) : r->SetFloat(msg, f, static_cast<float>(x));
      return;
    }
    case FD::CPPTYPE_BOOL: {
      if (!v.is_boolean()) Bad(f, "not a boolean");
      rep ? r->AddBool(msg, f, v.get<bool>()) : r->SetBool(msg, f, v.get<bool>());
      return;
    }
    case FD::CPPTYPE_STRING: {
      if (!v.is_string()) Bad(f, "not a string");
      const auto& s = v.get_ref<const std::string&>();
      std::string x;
      if (f->type() == FD::TYPE_BYTES) {
        x = Base64(f, s);
      } else {
        if (!ValidUtf8(s)) Bad(f, "not valid UTF-8");
        x = s;
      }
      rep ? r->AddString(msg, f, std::move(x)) : r->SetString(msg, f, std::move(x));
      return;
    }
    case FD::CPPTYPE_ENUM: {
      const pb::EnumDescriptor* e = f->enum_type();
      int number;
      if (v.is_string()) {
        const auto* ev = e->FindValueByName(v.get_ref<const std::string&>());
        if (ev == nullptr) return;  // a value this build does not know: dropped, as unknown fields are
        number = ev->number();
      } else {
        // Any int32 number is stored as given, declared in the enum or not.
        number = Whole<int32_t>(f, v);
      }
      rep ? r->AddEnumValue(msg, f, number) : r->SetEnumValue(msg, f, number);
      return;
    }
    case FD::CPPTYPE_MESSAGE: {
      if (!v.is_object()) Bad(f, "not a mapping");
      // AddMessage appends a fresh element, while MutableMessage returns the existing sub-message
      // that Read then fills.
      pb::Message* sub = rep ? r->AddMessage(msg, f) : r->MutableMessage(msg, f);
      try {
        Read(v, sub);
      } catch (const errors::Error& e) {
        throw errors::Errorf("{}.{}", f->json_name(), e);
      }
      return;
    }
  }
}

void Read(const nlohmann::json& tree, pb::Message* msg) {
  const pb::Descriptor* d = msg->GetDescriptor();
  for (const auto& [name, v] : tree.items()) {
    // The camel-case match is kept only when that field's json_name equals the key exactly.
    // Otherwise the proto field name is tried, then a scan by json_name. For example, key
    // "foo_bar" falls through to FindFieldByName.
    const FD* f = d->FindFieldByCamelcaseName(name);
    if (f == nullptr || f->json_name() != name) f = d->FindFieldByName(name);
    if (f == nullptr) {
      for (int i = 0; i < d->field_count() && f == nullptr; ++i) {
        if (d->field(i)->json_name() == name) f = d->field(i);
      }
    }
    if (f == nullptr) continue;  // unknown fields are dropped
    if (v.is_null()) continue;   // null is the default
    // The message was cleared and null members are skipped above, so a set oneof here means an
    // earlier key of this tree filled another member.
    if (const auto* oneof = f->real_containing_oneof()) {
      if (msg->GetReflection()->HasOneof(*msg, oneof)) Bad(f, "a second member of oneof " + oneof->name());
    }
    if (f->is_repeated()) {
      if (!v.is_array()) Bad(f, "not a list");
      for (const auto& e : v) {
        // A null element cannot be appended, so it fails the whole field rather than being
        // skipped.
        if (e.is_null()) Bad(f, "a list item is null");
        Value(e, msg, f);
      }
      continue;
    }
    Value(v, msg, f);
  }
}

}  // namespace

void ReadMessage(const nlohmann::json& tree, pb::Message* msg) {
  // Clearing first gives both paths an empty message, which the oneof check in Read relies on.
  msg->Clear();
  if (!tree.is_object()) throw errors::New("entry is not a mapping");
  if (PlainMessage(msg->GetDescriptor())) {
    Read(tree, msg);
    return;
  }
  std::string text;
  try {
    // nlohmann::json's dump throws on strings that are not valid UTF-8, and that is reported here
    // as such.
    text = tree.dump();
  } catch (const std::exception& e) {
    throw errors::Errorf("not valid UTF-8: {}", e.what());
  }
  pb::util::JsonParseOptions options;
  // Ignoring unknown fields matches Read, which drops keys that name no field.
  options.ignore_unknown_fields = true;
  auto status = pb::util::JsonStringToMessage(text, msg, options);
  if (!status.ok()) throw errors::New(std::string(status.message()));
}

}  // namespace corvane::adapter::recovery
