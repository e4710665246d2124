/*
 * Writes and reads the CSV text of the lease file. Write joins fields with commas and ends each
 * record with a line feed, quoting a field only when NeedsQuotes says so and doubling quotes
 * inside it. Read splits text back into records, skipping empty lines. It accepts quoted fields
 * that contain commas, quotes or line breaks, and drops a carriage return before a line feed. It
 * requires every record to have as many fields as the first one.
 */
#include "pkg/dhcp/server/internal/dhcp/csv.h"

#include "pkg/errors/error.h"

namespace corvane::dhcp::server::dhcp::csv {

namespace {
// An empty field is never quoted. Leading spaces or tabs are quoted so they survive a reader that
// trims them. A comma, quote, CR or LF anywhere would otherwise split or end the record.
bool NeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.front() == ' ' || f.front() == '\t') return true;
  return f.find_first_of(",\"\r\n") != std::string_view::npos;
}
}  // namespace

std::string Write(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      if (!NeedsQuotes(row[i])) {
        out += row[i];
        continue;
      }
      out += '"';
      for (char c : row[i]) {
        // Doubling each quote escapes it: the field a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

std::vector<std::vector<std::string>> Read(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  size_t i = 0, line = 1;
  while (i < text.size()) {
    // Both a bare LF and a CRLF count as an empty line, and neither produces a record.
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;  // an empty line
      ++line;
      continue;
    }
    std::vector<std::string> row;
    // Errors name the line where the record starts, even when a quoted field has crossed later
    // lines.
    size_t start_line = line;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) throw errors::Errorf("record on line {}: extraneous or missing \" in quoted-field", start_line);
          if (text[i] == '"') {
            // A doubled quote inside a quoted field is one literal quote, so "b""c" reads as b"c.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // A line feed inside quotes belongs to the field but still advances the line count used
          // in later messages.
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        // After a closing quote only a comma, the line end or the end of the text may follow, so
        // "ab"c is rejected.
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          throw errors::Errorf("record on line {}: extraneous or missing \" in quoted-field", start_line);
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"') throw errors::Errorf("record on line {}: bare \" in non-quoted-field", start_line);
          field += text[i++];
        }
        // A CR is stripped only when it ends the line or the text. A CR in the middle of a field
        // is kept.
        if (!field.empty() && field.back() == '\r' && (i >= text.size() || text[i] == '\n')) field.pop_back();
      }
      row.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') {
        ++i;
        ++line;
      }
      break;
    }
    // The first record sets the field count. With the header a,b, the record x,y,z fails as having
    // the wrong number of fields.
    if (!rows.empty() && row.size() != rows.front().size()) {
      throw errors::Errorf("record on line {}: wrong number of fields", start_line);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace corvane::dhcp::server::dhcp::csv
