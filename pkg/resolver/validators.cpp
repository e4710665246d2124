/*
 * Implements the request checks with a fixed option table and byte-level label rules.
 * ValidateSearchDomain strips one leading "~" and defers to ValidateDomainName, which splits the
 * name at dots and wraps each ValidateDNSLabel error together with the quoted label. Text is
 * walked one UTF-8 character at a time through NextChar, so a multi-byte character is reported
 * whole in a message. Quote and QuoteChar escape what they show through AppendEscaped.
 */
#include "pkg/resolver/validators.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

#include "pkg/errors/error.h"

namespace corvane::resolver {

namespace {

// takes_value says whether the key needs ":value"; min and max are inclusive bounds on that value
// and are ignored for flags.
struct OptionRange {
  bool takes_value;
  uint32_t min, max;
};

// Keys are compared exactly, letter case included.
const std::map<std::string, OptionRange, std::less<>>& Options() {
  // std::less<> lets find take the key as a string_view without building a string; the table is
  // built on first use.
  static const std::map<std::string, OptionRange, std::less<>> table = {
      {"ndots", {true, 0, 15}},
      {"timeout", {true, 1, 30}},
      {"attempts", {true, 1, 5}},
      {"rotate", {false, 0, 0}},
      {"no-check-names", {false, 0, 0}},
      {"inet6", {false, 0, 0}},
      {"ip6-bytestring", {false, 0, 0}},
      {"no-ip6-dotint", {false, 0, 0}},
      {"edns0", {false, 0, 0}},
      {"single-request", {false, 0, 0}},
      {"single-request-reopen", {false, 0, 0}},
      {"no-tld-query", {false, 0, 0}},
      {"use-vc", {false, 0, 0}},
      {"trust-ad", {false, 0, 0}},
  };
  return table;
}

// Only a single-byte character is escaped; a multi-byte sequence, the U+FFFD replacement included,
// is appended as it is. `quote` picks which quote mark gets a backslash, so an apostrophe stays
// plain inside double quotes.
void AppendEscaped(std::string& out, std::string_view ch, char quote) {
  if (ch.size() == 1) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    switch (c) {
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += quote;
          return;
        }
        // Other control bytes and DEL become \xNN; e.g. byte 0x01 gives \x01.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
          return;
        }
    }
  }
  out.append(ch);
}

// The next UTF-8 character of `s` at `i` (its bytes), or U+FFFD for a byte
// that starts no valid sequence (then one byte is consumed).
std::string_view NextChar(std::string_view s, size_t i, std::string& replacement, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a continuation
  // byte or 0xf8 and above gives 0 and so the replacement.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  // A sequence cut off by the end of the text is also invalid.
  bool ok = n > 0 && i + n <= s.size();
  // Each following byte must have the form 10xxxxxx.
  for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
  if (!ok) {
    *len = 1;
    // Kept in the caller's string so the returned view stays valid after this function returns.
    replacement = "\xef\xbf\xbd";
    return replacement;
  }
  *len = n;
  return s.substr(i, n);
}

std::string QuoteChar(std::string_view ch) {
  std::string out = "'";
  AppendEscaped(out, ch, '\'');
  out += "'";
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  // Advances by the length NextChar reports, so an invalid byte is shown as U+FFFD and skipped on
  // its own.
  for (size_t i = 0; i < text.size();) {
    std::string repl;
    size_t len = 0;
    auto ch = NextChar(text, i, repl, &len);
    AppendEscaped(out, ch, '"');
    i += len;
  }
  out += "\"";
  return out;
}

void ValidateSearchDomain(std::string_view text) {
  if (text.empty()) throw errors::Errorf("empty string");
  // A name without "~" is checked as a plain domain name.
  if (text[0] != '~') return ValidateDomainName(text);
  std::string_view rest = text.substr(1);
  // "~." is the one routing domain that is not a domain name.
  if (rest == ".") return;
  if (rest.empty()) throw errors::Errorf("bare ~ without domain name");
  ValidateDomainName(rest);
}

void ValidateDomainName(std::string_view text) {
  // Only one trailing dot is dropped: "a.b.." keeps a dot and so ends in an empty label.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // Counted in bytes, after the trailing dot is dropped.
  if (text.size() > 253) throw errors::Errorf("domain name too long: {} characters (max 253)", text.size());
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    // The last label runs to the end of the text; an empty name yields one empty label, so "."
    // fails as an empty label.
    std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    try {
      ValidateDNSLabel(label);
    } catch (const errors::Error& e) {
      // Passing e keeps the label error as the wrapped cause, which Unwrap still returns.
      throw errors::Errorf("invalid label {}: {}", Quote(label), e);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

void ValidateDNSLabel(std::string_view label) {
  if (label.empty()) throw errors::Errorf("empty label");
  // Lengths are in bytes, so 64 and above fail.
  if (label.size() >= 64) throw errors::Errorf("label too long: {} characters (max 63)", label.size());
  for (size_t i = 0; i < label.size();) {
    std::string repl;
    size_t len = 0;
    auto ch = NextChar(label, i, repl, &len);
    // Only single-byte characters can pass; any multi-byte character falls through to the error
    // below and is quoted whole.
    if (ch.size() == 1) {
      char c = ch[0];
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (alnum) {
        i += len;
        continue;
      }
      if (c == '-') {
        // i + len == label.size() means the hyphen is the last byte: "a-b" passes, "-a" and "a-"
        // fail.
        if (i == 0 || i + len == label.size()) throw errors::Errorf("hyphen at start or end");
        i += len;
        continue;
      }
    }
    throw errors::Errorf("invalid character {}", QuoteChar(ch));
  }
}

void ValidateResolverOption(std::string_view text) {
  if (text.empty()) throw errors::Errorf("empty string");
  size_t colon = text.find(':');
  bool has_colon = colon != std::string_view::npos;
  std::string_view key = text.substr(0, colon);
  // Everything after the first colon is the value, so "ndots:1:2" has the value "1:2" and fails
  // the digit test.
  std::string_view value = has_colon ? text.substr(colon + 1) : std::string_view();
  auto it = Options().find(key);
  // Keys match exactly, so "NDOTS" is unknown.
  if (it == Options().end()) throw errors::Errorf("unknown option key {}", Quote(key));
  const OptionRange& r = it->second;
  if (!r.takes_value) {
    if (has_colon) throw errors::Errorf("option {} does not accept a value", Quote(key));
    return;
  }
  if (!has_colon) throw errors::Errorf("option {} requires a value (e.g. {}:2)", Quote(key), key);
  uint32_t v = 0;
  // Only ASCII digits pass, so "", "+1", "-1" and " 1" fail here.
  bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
  // from_chars reports a value above 4294967295 as out of range, so "4294967296" fails as a format
  // error while "4294967295" reaches the range check.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (!digits || ec != std::errc() || end != value.data() + value.size()) {
    throw errors::Errorf("option {} value must be a non-negative integer, got {}", Quote(key), Quote(value));
  }
  // Bounds are inclusive: for timeout, 1 and 30 pass and 0 fails.
  if (v < r.min || v > r.max) {
    throw errors::Errorf("option {} value must be between {} and {}, got {}", Quote(key), r.min, r.max, v);
  }
}

}  // namespace corvane::resolver
