/*
 * Turns Line rows into text: indent blanks, the label, and for a row with a value one joining
 * blank unless the label already ends in one; PrintLines skips rows whose when is false.
 */
#include "internal/handler/cli/utils/lines.h"

#include <ostream>

namespace corvane::handler::cli::utils {

std::string LineText(const Line& line) {
  std::string text(static_cast<size_t>(line.indent), ' ');
  text += line.label;
  if (line.value) {
    if (!line.label.empty() && line.label.back() != ' ') text += ' ';
    text += *line.value;
  }
  return text;
}

void PrintLines(std::ostream& out, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.when) out << LineText(line) << '\n';
  }
}

void Append(std::vector<Line>& to, std::vector<Line> rows) {
  for (Line& row : rows) to.push_back(std::move(row));
}

}  // namespace corvane::handler::cli::utils
