// Reading the journal's text: its layout (package -> type -> operation ->
// list of entries) first, then each entry on its own, so that one entry
// that cannot be read costs that entry alone.
//
// The layout the writer makes (block style, one entry a list item) is split
// by lines without building a tree of the whole file: time and memory grow
// with the file, and each entry keeps its text as written. Any other YAML of
// the journal's shape (flow style, other indentation the splitter cannot
// follow) is read as one document through an event parser that builds only
// what it needs. Anchors and aliases are refused everywhere: an alias can
// make a few hundred bytes stand for gigabytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::adapter::recovery {

// One list item of the journal.
struct RawEntry {
  size_t line = 0;        // 1-based line of its "-" (0: not known)
  size_t indent = 0;      // column of its "-"
  std::string_view text;  // its lines as written, from the "-" on (empty when `tree` holds it)
  // Read with the whole document: the entry's tree.
  std::shared_ptr<const nlohmann::json> tree;
};

// One operation's list.
struct RawGroup {
  std::string pkg, type, op;
  std::vector<RawEntry> entries;
};

// The journal's lists in file order (views into `text`, which must outlive
// them). Throws errors::Error when the text is not YAML of the journal's
// shape (the caller wraps it as a decode failure).
std::vector<RawGroup> ReadJournal(std::string_view text);

// The tree of one entry. Throws errors::Error naming the line: a syntax
// error, an anchor or alias, a number beyond what a double holds.
nlohmann::json DecodeEntry(const RawEntry& entry);

// The entry's id as far as it can be read (empty when it cannot): for an
// entry that does not read whole.
std::string EntryId(const RawEntry& entry);

// The entry as a list item whose "-" is at column `col`: its own lines
// moved there, or its tree rendered when it has no text.
std::string PlaceEntry(const RawEntry& entry, size_t col);

}  // namespace corvane::adapter::recovery
