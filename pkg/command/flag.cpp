/*
 * Parses flag text into typed variables and renders the flag listing for help. Each Value subclass
 * wraps a pointer to a caller-owned variable: Set parses text into it and may throw errors::Error,
 * Type names the kind, String renders the current value and IsZeroDefault says whether a default
 * is left out of the listing. The Parse functions share ReadUint and report failures as
 * strconv.<fn>: parsing <text>: <why>. A FlagSet registers flags by name and one-letter shorthand
 * and records each default as the value's String() at registration. FlagUsages then renders the
 * sorted, column-aligned listing.
 */
#include "pkg/command/flag.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace corvane::command {
namespace {

// Sets the 0x20 bit, which lower-cases ASCII letters and leaves digits as they are; callers only
// compare the result with letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Never returns; with ParseBool and maybe it yields strconv.ParseBool: parsing "maybe": invalid
// syntax, as the tests expect.
[[noreturn]] void NumError(const char* fn, std::string_view text, const char* why) {
  throw errors::Error(fmt::format("strconv.{}: parsing {}: {}", fn, Quote(text), why));
}

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool UnderscoreOK(std::string_view s) {
  // saw holds the class of the last character: a caret at the start, 0 after a digit or base
  // prefix, an underscore after an underscore, and ! after anything else. So 1_000 and 0x_ff pass,
  // while _1, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    // Letters a to f count as digits only after a 0x prefix.
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // Any other character directly after an underscore fails.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Result of reading digits: the value or why it failed.
enum class NumStatus { kOk, kSyntax, kRange };

// Reads an unsigned number of at most bits bits with no sign. Base 0 picks the base from a prefix
// (0b, 0o, 0x, or a bare leading 0 for octal) and is the only mode that allows underscores.
NumStatus ReadUint(std::string_view s, int base, int bits, uint64_t* out) {
  if (s.empty()) return NumStatus::kSyntax;
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix letter needs at least one more character, so a lone 0x falls to the octal case
      // and fails on the x, while a lone 0 reads as zero.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  // Largest value that fits in bits bits, for example 65535 for 16.
  const uint64_t max_val = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  // Once n reaches cutoff, multiplying by base would overflow 64 bits.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters give digit values 10 to 35 and are rejected below when they are not under the
      // base.
      d = Lower(c) - 'a' + 10;
    } else {
      return NumStatus::kSyntax;
    }
    if (d >= base) return NumStatus::kSyntax;
    if (n >= cutoff) return NumStatus::kRange;
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // n1 < n catches wrap-around of the addition. Tracing 70000 with bits 16: n is 7000 before the
    // last digit, and 70000 exceeds 65535, so the result is kRange.
    if (n1 < n || n1 > max_val) return NumStatus::kRange;
    n = n1;
  }
  // Underscores were skipped while reading; their placement is checked afterwards against the
  // whole text, prefix included, so 1__0 is a syntax error.
  if (underscores && !UnderscoreOK(s0)) return NumStatus::kSyntax;
  *out = n;
  return NumStatus::kOk;
}

// Unsigned flag of width T, named per instantiation, for example uint16.
template <typename T>
class UintValue : public Value {
 public:
  UintValue(T* p, const char* type) : p_(p), type_(type) {}
  // Parses with base 0 and T's width, so a uint16 flag rejects 70000 before the cast and accepts
  // 0x10 as 16.
  void Set(const std::string& text) override {
    *p_ = static_cast<T>(ParseUint(text, 0, sizeof(T) * 8));
  }
  std::string Type() const override { return type_; }
  std::string String() const override { return std::to_string(*p_); }
  // A default of 0 is left out of the listing.
  bool IsZeroDefault(const std::string& def) const override { return def == "0"; }

 private:
  T* p_;
  const char* type_;
};

class IntValue : public Value {
 public:
  explicit IntValue(int64_t* p) : p_(p) {}
  // Reads base 0 over the full 64-bit signed range.
  void Set(const std::string& text) override { *p_ = ParseInt(text, 0, 64); }
  std::string Type() const override { return "int"; }
  std::string String() const override { return std::to_string(*p_); }
  bool IsZeroDefault(const std::string& def) const override { return def == "0"; }

 private:
  int64_t* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  void Set(const std::string& text) override { *p_ = text; }
  std::string Type() const override { return "string"; }
  std::string String() const override { return *p_; }
  // An empty default is not listed.
  bool IsZeroDefault(const std::string& def) const override { return def.empty(); }

 private:
  std::string* p_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  void Set(const std::string& text) override { *p_ = ParseBool(text); }
  std::string Type() const override { return "bool"; }
  std::string String() const override { return *p_ ? "true" : "false"; }
  // A false default is not listed.
  bool IsZeroDefault(const std::string& def) const override { return def == "false"; }

 private:
  bool* p_;
};

// Splits one CSV record (fields may be double-quoted, "" inside quotes is a
// quote).
std::vector<std::string> ReadCSV(const std::string& text) {
  // Empty text gives no fields at all, while a trailing comma gives a final empty field: a, reads
  // as a and an empty field. a,"b,c" reads as a and b,c.
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string field;
  size_t i = 0;
  while (true) {
    field.clear();
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        // A quote that never closes, or any text between a closing quote and the next comma, is an
        // error.
        if (i >= text.size()) throw errors::Error("extraneous or missing \" in quoted-field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',') throw errors::Error("extraneous or missing \" in quoted-field");
    } else {
      while (i < text.size() && text[i] != ',') {
        // A quote inside an unquoted field is an error.
        if (text[i] == '"') throw errors::Error("bare \" in non-quoted-field");
        field += text[i++];
      }
    }
    out.push_back(field);
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::string WriteCSV(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& f = items[i];
    // Fields with a comma, quote, CR or LF, or a leading space, are quoted with inner quotes
    // doubled, so ReadCSV reads them back unchanged. For example a and b,c write as a,"b,c".
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && f[0] == ' ');
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringSliceValue : public Value {
 public:
  explicit StringSliceValue(std::vector<std::string>* p) : p_(p) {}
  void Set(const std::string& text) override {
    auto v = ReadCSV(text);
    // The first Set replaces the default list and later ones append, so a value of a followed by
    // b,c yields a, b and c.
    if (!changed_) {
      *p_ = std::move(v);
    } else {
      p_->insert(p_->end(), v.begin(), v.end());
    }
    changed_ = true;
  }
  std::string Type() const override { return "stringSlice"; }
  std::string String() const override { return "[" + WriteCSV(*p_) + "]"; }
  // An empty list renders as [], which is not listed as a default.
  bool IsZeroDefault(const std::string& def) const override { return def == "[]"; }

 private:
  std::vector<std::string>* p_;
  bool changed_ = false;
};

class UintSliceValue : public Value {
 public:
  explicit UintSliceValue(std::vector<uint64_t>* p) : p_(p) {}
  // Splits at every comma with no quoting and reads each piece as a 64-bit decimal, so an empty
  // piece, as in 1,,2, throws ParseUint's syntax error. The first Set replaces the default and
  // later ones append.
  void Set(const std::string& text) override {
    std::vector<uint64_t> v;
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      // When no comma is left, comma - start is huge and substr stops at the end of the text.
      v.push_back(ParseUint(std::string_view(text).substr(start, comma - start), 10, 64));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!changed_) {
      *p_ = std::move(v);
    } else {
      p_->insert(p_->end(), v.begin(), v.end());
    }
    changed_ = true;
  }
  std::string Type() const override { return "uintSlice"; }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < p_->size(); ++i) out += (i ? "," : "") + std::to_string((*p_)[i]);
    return out + "]";
  }
  // Always false, so the default is listed even when it is [].
  bool IsZeroDefault(const std::string&) const override { return false; }

 private:
  std::vector<uint64_t>* p_;
  bool changed_ = false;
};

// Returns a copy without leading or trailing ASCII whitespace; input that is all whitespace gives
// an empty string.
std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

class IPValue : public Value {
 public:
  explicit IPValue(std::string* p) : p_(p) {}
  void Set(const std::string& text) override {
    std::string trimmed = TrimSpace(text);
    // An empty value is given but names no address: the command decides.
    if (trimmed.empty()) {
      p_->clear();
      return;
    }
    auto ip = ParseIP(trimmed);
    // The error quotes the text as given, before trimming.
    if (!ip) throw errors::Error("failed to parse IP: " + Quote(text));
    *p_ = *ip;
  }
  std::string Type() const override { return "ip"; }
  // An empty address renders as <nil>, and a <nil> default is not listed.
  std::string String() const override { return p_->empty() ? "<nil>" : *p_; }
  bool IsZeroDefault(const std::string& def) const override { return def == "<nil>"; }

 private:
  std::string* p_;
};

// Signed counterpart for narrower widths, named per instantiation, for example int16.
template <typename T>
class IntNValue : public Value {
 public:
  IntNValue(T* p, const char* type) : p_(p), type_(type) {}
  // The range is checked for T's signed width, so an int16 flag rejects 32768 but takes -32768.
  void Set(const std::string& text) override { *p_ = static_cast<T>(ParseInt(text, 0, sizeof(T) * 8)); }
  std::string Type() const override { return type_; }
  std::string String() const override { return std::to_string(*p_); }
  bool IsZeroDefault(const std::string& def) const override { return def == "0"; }

 private:
  T* p_;
  const char* type_;
};

// Every use adds one item: commas are part of the text.
class StringArrayValue : public Value {
 public:
  explicit StringArrayValue(std::vector<std::string>* p) : p_(p) {}
  void Set(const std::string& text) override {
    // Only the first Set drops the default entries.
    if (!changed_) p_->clear();
    p_->push_back(text);
    changed_ = true;
  }
  std::string Type() const override { return "stringArray"; }
  std::string String() const override { return "[" + WriteCSV(*p_) + "]"; }
  bool IsZeroDefault(const std::string& def) const override { return def == "[]"; }

 private:
  std::vector<std::string>* p_;
  bool changed_ = false;
};

// Addresses in canonical text; quote characters are dropped before the value
// is split at commas, and every use after the first appends.
class IPSliceValue : public Value {
 public:
  explicit IPSliceValue(std::vector<std::string>* p) : p_(p) {}
  void Set(const std::string& text) override {
    std::string clean;
    for (char c : text) {
      if (c != '"' && c != '\'' && c != '`') clean += c;
    }
    std::vector<std::string> v;
    // A value that is empty once the quotes are dropped gives an empty list, which still replaces
    // the default on first use.
    if (!clean.empty()) {
      for (const std::string& field : ReadCSV(clean)) {
        // Each field is trimmed before parsing, but the error names the untrimmed field.
        auto ip = ParseIP(TrimSpace(field));
        if (!ip) throw errors::Error("invalid string being converted to IP address: " + field);
        v.push_back(*ip);
      }
    }
    if (!changed_) {
      *p_ = std::move(v);
    } else {
      p_->insert(p_->end(), v.begin(), v.end());
    }
    changed_ = true;
  }
  std::string Type() const override { return "ipSlice"; }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < p_->size(); ++i) out += (i ? "," : "") + (*p_)[i];
    return out + "]";
  }
  // Unlike the text lists, an empty address list's default is listed
  // ("(default [])"), as the listings of this kind always read.
  bool IsZeroDefault(const std::string&) const override { return false; }

 private:
  std::vector<std::string>* p_;
  bool changed_ = false;
};

class IPNetValue : public Value {
 public:
  explicit IPNetValue(std::string* p) : p_(p) {}
  void Set(const std::string& text) override {
    std::string trimmed = TrimSpace(text);
    // Unlike IPValue there is no empty case: empty text fails to parse and throws. The stored text
    // is the network address with its host bits cleared.
    auto net = ParseIPNet(trimmed);
    if (!net) throw errors::Error("invalid CIDR address: " + trimmed);
    *p_ = *net;
  }
  std::string Type() const override { return "ipNet"; }
  std::string String() const override { return p_->empty() ? "<nil>" : *p_; }
  bool IsZeroDefault(const std::string& def) const override { return def == "<nil>"; }

 private:
  std::string* p_;
};

// The listing's type word of a flag, or a name given in back quotes in the
// usage text; the usage comes back without the quotes.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  std::string usage = flag.usage;
  size_t i = usage.find('`');
  if (i != std::string::npos) {
    size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      // For the usage load `file` now, the name is file and the usage becomes load file now; only
      // the first pair of back quotes counts.
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  std::string name = flag.value->Type();
  // Bool flags get no type word, so the listing shows just --soft; other types keep their name
  // unless renamed here, so uint16 stays uint16.
  if (name == "bool") name = "";
  else if (name == "float64") name = "float";
  else if (name == "int64") name = "int";
  else if (name == "uint64") name = "uint";
  else if (name == "stringSlice") name = "strings";
  else if (name == "intSlice") name = "ints";
  else if (name == "uintSlice") name = "uints";
  else if (name == "boolSlice") name = "bools";
  return {name, usage};
}

}  // namespace

// Maps ReadUint's status to a value or a thrown error; the kSyntax case cannot fall through
// because NumError never returns.
uint64_t ParseUint(std::string_view text, int base, int bits) {
  uint64_t n = 0;
  switch (ReadUint(text, base, bits, &n)) {
    case NumStatus::kOk:
      return n;
    case NumStatus::kSyntax:
      NumError("ParseUint", text, "invalid syntax");
    case NumStatus::kRange:
      break;
  }
  NumError("ParseUint", text, "value out of range");
}

int64_t ParseInt(std::string_view text, int base, int bits) {
  // Empty text and a lone sign both end as syntax errors, and every message quotes the whole text,
  // sign included.
  if (text.empty()) NumError("ParseInt", text, "invalid syntax");
  std::string_view s = text;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  NumStatus st = ReadUint(s, base, bits, &un);
  if (st == NumStatus::kSyntax) NumError("ParseInt", text, "invalid syntax");
  // The sign is stripped and the magnitude read with the same width, then checked against
  // 2^(bits-1). With bits 16, 32767 and -32768 pass, while 32768 and -32769 are out of range.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (st == NumStatus::kRange || (!neg && un >= cutoff) || (neg && un > cutoff)) {
    NumError("ParseInt", text, "value out of range");
  }
  // 0 - un wraps in unsigned arithmetic and the cast yields the negative value, which also covers
  // -2^(bits-1) exactly.
  return neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
}

// Only these twelve spellings are accepted; anything else, such as yes, throws.
bool ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  NumError("ParseBool", t, "invalid syntax");
}

std::optional<std::string> ParseIP(std::string_view text) {
  std::string s(text);
  char buf[INET6_ADDRSTRLEN];
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    return std::string(inet_ntop(AF_INET, &v4, buf, sizeof buf));
  }
  in6_addr v6;
  if (s.find(':') != std::string::npos && inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      return std::string(inet_ntop(AF_INET, &v4, buf, sizeof buf));
    }
    return std::string(inet_ntop(AF_INET6, &v6, buf, sizeof buf));
  }
  return std::nullopt;
}

// Requires address/length, and a colon in the address picks IPv6. The length must be 1 to 3
// decimal digits with no leading zero (0 itself is allowed) and at most 32 or 128.
std::optional<std::string> ParseIPNet(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string addr(text.substr(0, slash));
  std::string_view len_text = text.substr(slash + 1);
  bool v4 = addr.find(':') == std::string::npos;
  unsigned char bytes[16] = {};
  if (inet_pton(v4 ? AF_INET : AF_INET6, addr.c_str(), bytes) != 1) return std::nullopt;
  int bits = v4 ? 32 : 128;
  if (len_text.empty() || len_text.size() > 3 || len_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  if (len_text.size() > 1 && len_text[0] == '0') return std::nullopt;
  int ones = std::stoi(std::string(len_text));
  if (ones > bits) return std::nullopt;
  for (int i = 0; i < bits / 8; ++i) {
    int keep = std::clamp(ones - i * 8, 0, 8);
    bytes[i] &= static_cast<unsigned char>(0xff00 >> keep);
  }
  char buf[INET6_ADDRSTRLEN];
  const char* s = inet_ntop(v4 ? AF_INET : AF_INET6, bytes, buf, sizeof buf);
  return std::string(s) + "/" + std::to_string(ones);
}

Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage,
                   std::string_view shorthand) {
  // A long shorthand or a duplicate name is a programming error and throws std::logic_error,
  // unlike the errors::Error thrown for bad input.
  if (shorthand.size() > 1) throw std::logic_error("flag shorthand longer than one letter: " + std::string(name));
  if (by_name_.count(name) != 0) throw std::logic_error("flag redefined: " + std::string(name));
  auto f = std::make_shared<Flag>();
  f->name = std::string(name);
  f->shorthand = std::string(shorthand);
  f->usage = std::string(usage);
  // The default shown in help is the value's rendering at this point, which is why every XVar
  // stores the default into *p before calling Var.
  f->def_value = value->String();
  // Bool flags record true as the value for bare use, and FlagUsages prints no [=...] suffix when
  // it is true.
  if (value->Type() == "bool") f->no_opt_def_value = "true";
  f->value = std::move(value);
  AddFlag(f);
  // The reference points into a Flag shared-owned by this set, so callers may still set fields
  // such as hidden or deprecated.
  return *f;
}

void FlagSet::AddFlag(const FlagPtr& flag) {
  // A flag whose name is already present is ignored silently, whereas a clash of shorthand letters
  // throws; that throw comes before any insertion, so the set is left as it was.
  if (by_name_.count(flag->name) != 0) return;
  if (!flag->shorthand.empty()) {
    if (by_shorthand_.count(flag->shorthand[0]) != 0) {
      throw std::logic_error("flag shorthand redefined: " + flag->shorthand);
    }
    by_shorthand_[flag->shorthand[0]] = flag;
  }
  flags_.push_back(flag);
  by_name_[flag->name] = flag;
}

Flag& FlagSet::StringVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
                         std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<StringValue>(p), name, usage, shorthand);
}
Flag& FlagSet::BoolVar(bool* p, std::string_view name, bool def, std::string_view usage,
                       std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<BoolValue>(p), name, usage, shorthand);
}
Flag& FlagSet::Uint8Var(uint8_t* p, std::string_view name, uint8_t def, std::string_view usage,
                        std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<UintValue<uint8_t>>(p, "uint8"), name, usage, shorthand);
}
Flag& FlagSet::Uint16Var(uint16_t* p, std::string_view name, uint16_t def, std::string_view usage,
                         std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<UintValue<uint16_t>>(p, "uint16"), name, usage, shorthand);
}
Flag& FlagSet::Uint32Var(uint32_t* p, std::string_view name, uint32_t def, std::string_view usage,
                         std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<UintValue<uint32_t>>(p, "uint32"), name, usage, shorthand);
}
Flag& FlagSet::Uint64Var(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage,
                         std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<UintValue<uint64_t>>(p, "uint64"), name, usage, shorthand);
}
Flag& FlagSet::IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage,
                      std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<IntValue>(p), name, usage, shorthand);
}
Flag& FlagSet::StringSliceVar(std::vector<std::string>* p, std::string_view name,
                              std::vector<std::string> def, std::string_view usage,
                              std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<StringSliceValue>(p), name, usage, shorthand);
}
Flag& FlagSet::UintSliceVar(std::vector<uint64_t>* p, std::string_view name, std::vector<uint64_t> def,
                            std::string_view usage, std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<UintSliceValue>(p), name, usage, shorthand);
}
Flag& FlagSet::IPVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
                     std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<IPValue>(p), name, usage, shorthand);
}

Flag& FlagSet::Int16Var(int16_t* p, std::string_view name, int16_t def, std::string_view usage,
                        std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<IntNValue<int16_t>>(p, "int16"), name, usage, shorthand);
}
Flag& FlagSet::Int32Var(int32_t* p, std::string_view name, int32_t def, std::string_view usage,
                        std::string_view shorthand) {
  *p = def;
  return Var(std::make_unique<IntNValue<int32_t>>(p, "int32"), name, usage, shorthand);
}
Flag& FlagSet::StringArrayVar(std::vector<std::string>* p, std::string_view name, std::vector<std::string> def,
                              std::string_view usage, std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<StringArrayValue>(p), name, usage, shorthand);
}
Flag& FlagSet::IPSliceVar(std::vector<std::string>* p, std::string_view name, std::vector<std::string> def,
                          std::string_view usage, std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<IPSliceValue>(p), name, usage, shorthand);
}
Flag& FlagSet::IPNetVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
                        std::string_view shorthand) {
  *p = std::move(def);
  return Var(std::make_unique<IPNetValue>(p), name, usage, shorthand);
}

// Returns a pointer owned by the set, or nullptr for an unknown name.
Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = by_shorthand_.find(c);
  return it == by_shorthand_.end() ? nullptr : it->second.get();
}

// False both for unknown names and for flags never set.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

void FlagSet::Set(std::string_view name, const std::string& value) {
  Flag* f = Lookup(name);
  if (f == nullptr) throw errors::Error(fmt::format("no such flag -{}", name));
  // If the value's Set throws, changed keeps its earlier state, since it is only set once parsing
  // succeeds.
  f->value->Set(value);
  f->changed = true;
}

// Returns a sorted copy; flags_ itself keeps registration order.
std::vector<FlagPtr> FlagSet::Sorted() const {
  std::vector<FlagPtr> out = flags_;
  std::sort(out.begin(), out.end(), [](const FlagPtr& a, const FlagPtr& b) { return a->name < b->name; });
  return out;
}

// True if any flag is not hidden.
bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const FlagPtr& f) { return !f->hidden; });
}

std::string FlagSet::FlagUsages() const {
  // Works in two passes: the first renders each line up to a NUL marker and finds the widest
  // prefix, the second pads every line so that all usage texts start in one column.
  std::vector<std::string> lines;
  size_t maxlen = 0;
  for (const FlagPtr& f : Sorted()) {
    if (f->hidden) continue;
    // Flags without a shorthand are indented to line up with the -s, --name form.
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    // The value for bare use shows as [="x"] for strings and [=x] for other types, and is omitted
    // for bools when it is true.
    if (!f->no_opt_def_value.empty()) {
      std::string type = f->value->Type();
      if (type == "string") {
        line += "[=\"" + f->no_opt_def_value + "\"]";
      } else if (type == "bool") {
        if (f->no_opt_def_value != "true") line += "[=" + f->no_opt_def_value + "]";
      } else {
        line += "[=" + f->no_opt_def_value + "]";
      }
    }
    // The marker stands where the padding goes once the widest name is known.
    line += '\0';
    // maxlen counts the marker, so it is one more than the widest prefix.
    maxlen = std::max(maxlen, line.size());
    line += usage;
    // The default is appended unless the value calls it plain; string defaults are quoted.
    if (!f->value->IsZeroDefault(f->def_value)) {
      if (f->value->Type() == "string") {
        line += " (default " + Quote(f->def_value) + ")";
      } else {
        line += " (default " + f->def_value + ")";
      }
    }
    if (!f->deprecated.empty()) line += " (DEPRECATED: " + f->deprecated + ")";
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const std::string& line : lines) {
    size_t sidx = line.find('\0');
    std::string usage = line.substr(sidx + 1);
    // Continuation lines of a multi-line usage are indented by maxlen + 2, the column where the
    // first line's usage starts.
    std::string indent = "\n" + std::string(maxlen + 2, ' ');
    std::string wrapped;
    for (char c : usage) {
      if (c == '\n') wrapped += indent;
      else wrapped += c;
    }
    // The gap is 2 + maxlen - sidx spaces. In the root help, --host string is 19 characters and
    // maxlen is 20, so it gets 3 spaces, while -h, --help at 12 gets 10; both usages start at
    // column 22.
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + wrapped + "\n";
  }
  return out;
}

}  // namespace corvane::command
