// The labelled-line printer of the show commands: a printer is a table of
// rows (label, value, condition, indent), not a run of output statements.
//
//   PrintLines(out, {
//       {"Network UUID: ", s.network_uuid()},     // label ending in a blank: value follows directly
//       {"MTU Size:", std::to_string(mtu), !brief},  // no trailing blank: one blank joins them
//       {"VM Interfaces:", std::nullopt, has_vms},   // a heading: the label alone
//   });
//
// A row whose value is empty still prints its joining blank, so "Gateway:"
// with no gateway reads "Gateway: " — the lines are the tool's contract and
// scripts match them as they are.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::handler::cli::utils {

struct Line {
  std::string label;
  // None: a heading or a whole line given as the label.
  std::optional<std::string> value;
  bool when = true;
  // Blanks in front of the label.
  int indent = 0;

  Line(std::string label_text, std::optional<std::string> v = std::nullopt, bool print = true, int blanks = 0)
      : label(std::move(label_text)), value(std::move(v)), when(print), indent(blanks) {}
};

// The text of one row, without its line break.
std::string LineText(const Line& line);
// Prints each row whose condition holds, one a line.
void PrintLines(std::ostream& out, const std::vector<Line>& lines);
// Appends rows to a table under construction (printers made of blocks).
void Append(std::vector<Line>& to, std::vector<Line> rows);

}  // namespace corvane::handler::cli::utils
