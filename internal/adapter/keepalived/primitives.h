// The small pieces that every keepalived record shares: writing indented
// lines, quoting, number and address text, the three-valued keyword line,
// the comparisons of addresses and optional values, and the readers of
// single values. Pure functions; the records of types.h and the readers of
// parser.cpp are their only callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/net/ip.h"

namespace corvane::adapter::keepalived {

using Words = std::vector<std::string>;

// Appends one line: 4 spaces a level (none for an empty text), the text and
// a line feed.
void writeLine(std::string& out, int level, std::string_view text);
// Nothing when absent, the keyword when true, "<keyword> false" when false.
void renderOptionalBool(std::string& out, int level, std::string_view keyword, const std::optional<bool>& v);

// Wraps a text holding a space or a tab in double quotes. keepalived's
// reader knows no escapes, so nothing is escaped: Validate refuses every
// character that could not be read back (see wordProblem).
std::string quoteIfNeeded(std::string_view s);
// Shortest text that reads back as the same double, never an exponent.
std::string formatFloat(double v);
// The address, then "/<prefix length>" for a prefix mask. An IPv4 host mask
// (4 bytes, or the IPv4-mapped 16-byte one) writes the bare address, which
// keepalived and our reader take as that same host prefix.
std::string formatIPNet(const net::IPNet& n);
std::string ipText(const net::IP& ip);
std::string renderUserGroupLine(std::string line, std::string_view user, std::string_view group);

bool isIPUnspecified(const net::IP& ip);
bool equalIP(const net::IP& a, const net::IP& b);
bool equalBytes(const net::Bytes16& a, const net::Bytes16& b);
bool equalHardwareAddr(const net::HardwareAddr& a, const net::HardwareAddr& b);
// Address and mask, compared in their canonical form: a host mask (or no
// mask) of an address is its full prefix, and an IPv4 mask held in 16 bytes
// is its last 4 bytes, so a bare address, a 4-byte /32 and a 16-byte
// all-ones mask on the same IPv4 address are one network.
bool equalIPNet(const net::IPNet& a, const net::IPNet& b);
bool equalIPNetPtr(const std::optional<net::IPNet>& a, const std::optional<net::IPNet>& b);

// Optional values: both absent, or both present and equal.
template <typename T>
bool equalPtr(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// One UTF-8 character at s[i]: its code point (U+FFFD for a byte that
// starts no valid character) and its length in bytes, as the reader takes it.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i);
// The white space the reader splits words at (ASCII and Unicode's).
bool isSpace(char32_t c);

// Why a word cannot be written into keepalived's text and read back as the
// same word, or nullopt when it can. `quoted` words may hold spaces (the
// renderer quotes them); no word may hold a control character, a double
// quote, a brace or a comment character, which would end the word, the
// line or the block early, nor invalid UTF-8 (read back as U+FFFD); Unicode
// white space only inside a word that is quoted.
std::optional<std::string> wordProblem(std::string_view w, bool quoted);

// Value readers. The strict ones throw the conversion error, naming the
// word; the lenient ones give nullopt.
std::optional<int64_t> readInt(std::string_view w);
std::optional<double> readFloat(std::string_view w);
int64_t parseIntStrict(std::string_view w);
double parseFloatStrict(std::string_view w);
// "1", "t", "T", "TRUE", "true", "True" and their false forms.
bool parseBoolWord(std::string_view w);
// Keyword alone: true; else the second word as a boolean word (throws).
std::optional<bool> parseOptionalBool(const Words& w);
// An address literal without prefix; nullopt when it is none.
std::optional<net::IP> readIP(std::string_view w);
std::string joinWords(const Words& w, size_t from = 0);

}  // namespace corvane::adapter::keepalived
