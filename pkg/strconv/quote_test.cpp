/*
 * Checks Quote against a table: output is wrapped in double quotes; quotes, backslashes, control
 * bytes and 0x7f are escaped; UTF-8 bytes pass through unchanged.
 */
#include "pkg/strconv/quote.h"

#include <gtest/gtest.h>

namespace corvane::strconv {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"eth0", R"("eth0")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace corvane::strconv
