// The light box-drawn table of the listing commands (FDB entries, DHCP
// leases, routes, QoS policies, ...):
//
//   ┌──────┬─────┐
//   │ NAME │ AGE │
//   ├──────┼─────┤
//   │ eth0 │ 5   │
//   └──────┴─────┘
//
// Header texts are upper-cased and centred, cells left-aligned with one blank
// either side; a column is as wide as its widest text, counted in code
// points so that non-ASCII names keep the frame straight. No lines between
// rows. A titled table puts its title in a full-width row above the header.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace corvane::handler::cli::utils {

class Table {
 public:
  void SetTitle(std::string title) { title_ = std::move(title); }
  void SetHeader(std::vector<std::string> header) { header_ = std::move(header); }
  void Append(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Writes the whole table once.
  void Render(std::ostream& out) const;

 private:
  std::string title_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// The number of code points of a UTF-8 text.
size_t Width(const std::string& text);

}  // namespace corvane::handler::cli::utils
