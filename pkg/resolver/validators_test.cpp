/*
 * Table tests of the validators: each case pairs an input text with the exact message expected, or
 * "" for text that passes, through the Check helper that turns a thrown errors::Error into its
 * message. Cases sit at the edges of each rule: label and name lengths, hyphen positions, trailing
 * dots, non-ASCII and control characters, and option values at and beyond their ranges and the
 * uint32_t limit.
 */
#include "pkg/resolver/validators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pkg/errors/error.h"

namespace corvane::resolver {
namespace {

// The error text of a check, or "" when the text passed.
std::string Check(const std::function<void(std::string_view)>& f, const std::string& text) {
  // Only errors::Error is caught; any other exception escapes Check and fails the test.
  try {
    f(text);
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

TEST(ValidatorsTest, SearchDomainsAndNames) {
  std::string l63(63, 'a'), l64(64, 'a');
  // 253 bytes: four labels of 63 and one dot each, less one byte.
  std::string n253 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
  // Guards the arithmetic: 3 × 63 + 3 dots + 61 = 253.
  ASSERT_EQ(n253.size(), 253u);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"example.org", ""},
      {"example.org.", ""},
      {"~.", ""},
      {"~example.org", ""},
      {"in-ner.example", ""},
      {"~", "bare ~ without domain name"},
      {"", "empty string"},
      {"~~example.org", "invalid label \"~example\": invalid character '~'"},
      {"a..b", "invalid label \"\": empty label"},
      {".", "invalid label \"\": empty label"},
      {"a.b..", "invalid label \"\": empty label"},
      {l63 + ".org", ""},
      {l64 + ".org", "invalid label \"" + l64 + "\": label too long: 64 characters (max 63)"},
      {n253, ""},
      {n253 + ".", ""},
      {n253 + "b", "domain name too long: 254 characters (max 253)"},
      {"-a.org", "invalid label \"-a\": hyphen at start or end"},
      {"a-.org", "invalid label \"a-\": hyphen at start or end"},
      {"my_host.org", "invalid label \"my_host\": invalid character '_'"},
      {"caf\xc3\xa9.org", "invalid label \"caf\xc3\xa9\": invalid character '\xc3\xa9'"},
      {"a\tb", "invalid label \"a\\tb\": invalid character '\\t'"},
  };
  // Every case goes through ValidateSearchDomain, so plain names also cover ValidateDomainName and
  // ValidateDNSLabel; "~~example.org" loses one "~" and then fails on the second as a label
  // character.
  for (const auto& c : cases) {
    EXPECT_EQ(Check(ValidateSearchDomain, c.text), c.want) << c.text;
  }
  // The cause of a label failure stays matchable through the wrapped error.
  try {
    ValidateDomainName("a..b");
    FAIL();
  } catch (const errors::Error& e) {
    // Exactly one wrapped cause, the label's own error.
    EXPECT_EQ(e.Unwrap().size(), 1u);
  }
}

TEST(ValidatorsTest, ResolverOptions) {
  // Covers flags with and without a value, valued keys at both bounds and one past them, malformed
  // numbers, one above the uint32_t maximum, and unknown or differently cased keys.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"rotate", ""},
      {"trust-ad", ""},
      {"ndots:0", ""},
      {"ndots:15", ""},
      {"timeout:30", ""},
      {"attempts:1", ""},
      {"", "empty string"},
      {"rotate:", "option \"rotate\" does not accept a value"},
      {"rotate:1", "option \"rotate\" does not accept a value"},
      {"ndots", "option \"ndots\" requires a value (e.g. ndots:2)"},
      {"ndots:16", "option \"ndots\" value must be between 0 and 15, got 16"},
      {"timeout:0", "option \"timeout\" value must be between 1 and 30, got 0"},
      {"attempts:6", "option \"attempts\" value must be between 1 and 5, got 6"},
      {"ndots:", "option \"ndots\" value must be a non-negative integer, got \"\""},
      {"ndots:+1", "option \"ndots\" value must be a non-negative integer, got \"+1\""},
      {"ndots:-1", "option \"ndots\" value must be a non-negative integer, got \"-1\""},
      {"ndots: 1", "option \"ndots\" value must be a non-negative integer, got \" 1\""},
      {"ndots:4294967296", "option \"ndots\" value must be a non-negative integer, got \"4294967296\""},
      {"ndots:4294967295", "option \"ndots\" value must be between 0 and 15, got 4294967295"},
      {"NDOTS:1", "unknown option key \"NDOTS\""},
      {"debug", "unknown option key \"debug\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(ValidateResolverOption, c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace corvane::resolver
