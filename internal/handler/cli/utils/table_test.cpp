/*
 * Checks the exact rendered text of Table for a plain table with a non-ASCII cell, a header-only
 * table and a titled one.
 */
#include "internal/handler/cli/utils/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::handler::cli::utils {
namespace {

TEST(Table, FramesCentresHeadersAndCountsCodePoints) {
  Table t;
  t.SetHeader({"Name", "Age"});
  t.Append({"eth0", "5"});
  // "zwölf" has six bytes but five code points, so its column is 5 wide and the frame stays
  // straight.
  t.Append({"zwölf", "Infinite"});
  std::ostringstream out;
  t.Render(out);
  EXPECT_EQ(out.str(),
            "┌───────┬──────────┐\n"
            "│ NAME  │   AGE    │\n"
            "├───────┼──────────┤\n"
            "│ eth0  │ 5        │\n"
            "│ zwölf │ Infinite │\n"
            "└───────┴──────────┘\n");
}

TEST(Table, HeaderWithoutRowsAndTitle) {
  Table t;
  t.SetHeader({"A"});
  std::ostringstream out;
  t.Render(out);
  // With no rows, the header's rule is followed directly by the bottom rule.
  EXPECT_EQ(out.str(), "┌───┐\n│ A │\n├───┤\n└───┘\n");
  Table titled;
  titled.SetTitle("Leases");
  titled.SetHeader({"IP", "MAC"});
  titled.Append({"10.0.0.2", "aa"});
  std::ostringstream out2;
  titled.Render(out2);
  // The title is centred over the full inner width of 16, and the first rule under it already
  // carries the column joints.
  EXPECT_EQ(out2.str(),
            "┌────────────────┐\n"
            "│     Leases     │\n"
            "├──────────┬─────┤\n"
            "│    IP    │ MAC │\n"
            "├──────────┼─────┤\n"
            "│ 10.0.0.2 │ aa  │\n"
            "└──────────┴─────┘\n");
}

}  // namespace
}  // namespace corvane::handler::cli::utils
