/*
 * Renders Table as a box of Unicode line characters, sizing each column to its widest header or
 * cell before anything is written. Render measures headers in their upper-cased form and widens
 * the last column when the title is wider than the body. It then writes the top frame, the
 * optional title and header rows, the body rows and the bottom rule. Pad and Centre rely on every
 * text being no wider than the width they are given.
 */
#include "internal/handler/cli/utils/table.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace corvane::handler::cli::utils {
namespace {

std::string Repeat(const char* piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// width must be at least Width(text); Render ensures this because each width is the maximum over
// its column.
std::string Pad(const std::string& text, size_t width) { return text + std::string(width - Width(text), ' '); }

std::string Centre(const std::string& text, size_t width) {
  // Odd leftover room goes to the right: "AGE" in width 8 gets 2 blanks on the left and 3 on the
  // right.
  size_t room = width - Width(text);
  size_t left = room / 2;
  return std::string(left, ' ') + text + std::string(room - left, ' ');
}

}  // namespace

size_t Width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a multi-byte sequence, so counting the others gives one
    // per code point: "zwölf" is 6 bytes and width 5.
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

void Table::Render(std::ostream& out) const {
  size_t columns = header_.size();
  for (const auto& row : rows_) columns = std::max(columns, row.size());
  // A table with no header and no rows writes nothing, even if it has a title.
  if (columns == 0) return;
  std::vector<size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& row, bool upper) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(upper ? Upper(row[i]) : row[i]));
  };
  measure(header_, true);
  for (const auto& row : rows_) measure(row, false);
  // The title spans the whole table; a long title widens the last column.
  size_t inner = 0;
  for (size_t w : widths) inner += w + 2;
  // inner is the span between the outer corners: each column plus its two blanks, then one
  // separator between neighbours; widths 8 and 3 give 10 + 5 + 1 = 16.
  inner += columns - 1;
  if (!title_.empty() && Width(title_) + 2 > inner) {
    widths.back() += Width(title_) + 2 - inner;
    inner = Width(title_) + 2;
  }
  auto rule = [&](const char* left, const char* mid, const char* right) {
    std::string line = left;
    for (size_t i = 0; i < columns; ++i) {
      line += Repeat("─", widths[i] + 2);
      line += i + 1 < columns ? mid : right;
    }
    out << line << '\n';
  };
  auto cells = [&](const std::vector<std::string>& row, bool header) {
    std::string line = "│";
    for (size_t i = 0; i < columns; ++i) {
      std::string text = i < row.size() ? row[i] : "";
      line += " " + (header ? Centre(Upper(text), widths[i]) : Pad(text, widths[i])) + " │";
    }
    out << line << '\n';
  };
  if (!title_.empty()) {
    out << "┌" << Repeat("─", inner) << "┐\n";
    // Centre gets inner - 2 because this row adds one blank on each side itself.
    out << "│ " << Centre(title_, inner - 2) << " │\n";
    rule("├", "┬", "┤");
  } else {
    rule("┌", "┬", "┐");
  }
  if (!header_.empty()) {
    cells(header_, true);
    rule("├", "┼", "┤");
  }
  for (const auto& row : rows_) cells(row, false);
  rule("└", "┴", "┘");
}

}  // namespace corvane::handler::cli::utils
