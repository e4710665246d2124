#include "internal/adapter/recovery/reader.h"

#include <algorithm>
#include <sstream>

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "internal/adapter/recovery/codec.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {

namespace {

// The layout splitter or the quick entry reader met something it does not
// follow; the YAML parser reads that text instead.
struct NotMine {};

constexpr size_t kMaxDepth = 64;  // requests nest a few levels; deeper goes to the parser

// ---- lines ----

struct Line {
  size_t no = 0;           // 1-based
  size_t indent = 0;       // leading blanks
  std::string_view body;   // after the indentation, without the line break and trailing blanks
  const char* start = nullptr;  // where the line begins in the text
  const char* end = nullptr;    // where its content ends
  bool blank() const { return body.empty() || body.front() == '#'; }
};

// The next line of `text` at `pos`; false at the end. A tab in the
// indentation is not ours to judge.
bool NextLine(std::string_view text, size_t& pos, size_t& no, Line& line) {
  if (pos >= text.size()) return false;
  size_t eol = text.find('\n', pos);
  if (eol == std::string_view::npos) eol = text.size();
  std::string_view raw = text.substr(pos, eol - pos);
  line.no = ++no;
  line.start = text.data() + pos;
  pos = eol + 1;
  size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  if (i < raw.size() && raw[i] == '\t') throw NotMine{};
  line.indent = i;
  size_t e = raw.size();
  while (e > i && (raw[e - 1] == ' ' || raw[e - 1] == '\r' || raw[e - 1] == '\t')) --e;
  line.body = raw.substr(i, e - i);
  line.end = raw.data() + e;
  return true;
}

// Strips a trailing " #comment" outside quotes.
std::string_view StripComment(std::string_view s) {
  bool dq = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' && (i == 0 || s[i - 1] != '\\')) dq = !dq;
    if (!dq && s[i] == '#' && i > 0 && s[i - 1] == ' ') {
      s = s.substr(0, i);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      return s;
    }
  }
  return s;
}

bool IsItem(std::string_view body) { return body == "-" || body.starts_with("- "); }

// ---- scalars of the quick reader ----

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A double-quoted scalar on one line, s beginning at the quote; `rest` gets
// what follows the closing quote.
std::string Quoted(std::string_view s, std::string_view& rest) {
  std::string out;
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    char c = s[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) throw NotMine{};
    auto hex = [&](int digits) {
      uint32_t v = 0;
      for (int k = 0; k < digits; ++k) {
        if (i + 1 >= s.size() || Hex(s[i + 1]) < 0) throw NotMine{};
        v = v * 16 + static_cast<uint32_t>(Hex(s[++i]));
      }
      return v;
    };
    switch (s[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case 'x': out.push_back(static_cast<char>(hex(2))); break;
      case 'u': PutUtf8(out, hex(4)); break;
      case 'U': PutUtf8(out, hex(8)); break;
      default: throw NotMine{};
    }
  }
  if (i >= s.size()) throw NotMine{};  // goes on over lines
  rest = s.substr(i + 1);
  return out;
}

// The value written after "key: " or "- " on one line.
nlohmann::json InlineValue(std::string_view s) {
  if (s.front() == '"') {
    std::string_view rest;
    std::string v = Quoted(s, rest);
    if (!StripComment(rest).empty()) throw NotMine{};
    return v;
  }
  s = StripComment(s);
  if (s == "{}") return nlohmann::json::object();
  if (s == "[]") return nlohmann::json::array();
  // Indicators the quick reader leaves to the parser: flow collections,
  // anchors, aliases, tags, block scalars, single quotes, directives.
  if (std::string_view("[]{}&*!|>'%@`,?").find(s.front()) != std::string_view::npos) throw NotMine{};
  if (s.find(": ") != std::string_view::npos || s.back() == ':') throw NotMine{};
  return ResolveScalar(std::string(s));
}

// "key: rest" or "key:"; false when the line holds no key.
bool SplitKey(std::string_view body, std::string& key, std::string_view& rest) {
  if (body.front() == '"') {
    std::string_view after;
    key = Quoted(body, after);
    if (after.empty() || after.front() != ':') return false;
    after.remove_prefix(1);
    if (!after.empty() && after.front() != ' ') return false;
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    rest = after;
    return true;
  }
  if (std::string_view("[]{}&*!|>'%@`,?#-").find(body.front()) != std::string_view::npos) return false;
  size_t colon = body.find(": ");
  if (colon == std::string_view::npos) {
    if (body.back() != ':') return false;
    colon = body.size() - 1;
  }
  std::string_view k = body.substr(0, colon);
  if (k.find(" #") != std::string_view::npos || k.find('"') != std::string_view::npos) throw NotMine{};
  while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
  key = std::string(k);
  rest = colon + 1 < body.size() ? body.substr(colon + 1) : std::string_view();
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '#') rest = {};
  return true;
}

// ---- the quick reader of one entry's block ----

// A line of an entry: its column and text. The first line's text starts
// after its "- ".
struct EntryLine {
  size_t col;
  std::string_view body;
};

class BlockReader {
 public:
  explicit BlockReader(std::vector<EntryLine>& lines) : lines_(lines) {}

  nlohmann::json Entry() {
    if (lines_.empty()) throw NotMine{};
    nlohmann::json v = Node(lines_[0].col, 0);
    if (at_ != lines_.size()) throw NotMine{};
    return v;
  }

 private:
  // The node whose first line is the current one, at column `col`.
  nlohmann::json Node(size_t col, size_t depth) {
    if (depth > kMaxDepth) throw NotMine{};
    const EntryLine& l = lines_[at_];
    if (l.col != col) throw NotMine{};
    if (IsItem(l.body)) return Sequence(col, depth);
    std::string key;
    std::string_view rest;
    if (SplitKey(l.body, key, rest)) return Mapping(col, depth);
    ++at_;
    nlohmann::json v = InlineValue(l.body);
    if (at_ < lines_.size() && lines_[at_].col > col) throw NotMine{};  // a scalar over several lines
    return v;
  }

  nlohmann::json Mapping(size_t col, size_t depth) {
    auto obj = nlohmann::json::object();
    while (at_ < lines_.size() && lines_[at_].col == col && !IsItem(lines_[at_].body)) {
      std::string key;
      std::string_view rest;
      if (!SplitKey(lines_[at_].body, key, rest)) throw NotMine{};
      ++at_;
      if (!rest.empty()) {
        obj[key] = InlineValue(rest);
        if (at_ < lines_.size() && lines_[at_].col > col) throw NotMine{};
        continue;
      }
      // A value on the lines below: deeper, or a list at the key's own column.
      if (at_ < lines_.size() && (lines_[at_].col > col || (lines_[at_].col == col && IsItem(lines_[at_].body)))) {
        obj[key] = Node(lines_[at_].col, depth + 1);
      } else {
        obj[key] = nullptr;
      }
    }
    if (at_ < lines_.size() && lines_[at_].col > col) throw NotMine{};
    return obj;
  }

  nlohmann::json Sequence(size_t col, size_t depth) {
    auto arr = nlohmann::json::array();
    while (at_ < lines_.size() && lines_[at_].col == col && IsItem(lines_[at_].body)) {
      std::string_view body = lines_[at_].body;
      if (body == "-") {
        ++at_;
        if (at_ < lines_.size() && lines_[at_].col > col) {
          arr.push_back(Node(lines_[at_].col, depth + 1));
        } else {
          arr.push_back(nullptr);
        }
        continue;
      }
      // "- " then the item beside it: its own line, two or more columns in.
      size_t skip = 1;
      while (skip < body.size() && body[skip] == ' ') ++skip;
      lines_[at_] = EntryLine{col + skip, body.substr(skip)};
      arr.push_back(Node(col + skip, depth + 1));
    }
    return arr;
  }

  std::vector<EntryLine>& lines_;
  size_t at_ = 0;
};

// ---- the YAML parser's events into trees ----

// Builds the tree of a document from the parser's events, refusing anchors
// and aliases. Keeps its own stack: no recursion however deep the text.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(size_t lineBase) : lineBase_(lineBase) {}
  nlohmann::json Take() { return std::move(root_); }
  bool Done() const { return done_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override { done_ = true; }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Anchor(mark, anchor);
    Put(mark, nullptr);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { Refuse(mark); }
  void OnAnchor(const YAML::Mark& mark, const std::string&) override { Refuse(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Anchor(mark, anchor);
    if (!stack_.empty() && stack_.back().map && !stack_.back().key) {
      stack_.back().key = value;
      return;
    }
    nlohmann::json v;
    try {
      v = ResolveScalar(value, tag);
    } catch (const errors::Error&) {
      // A number beyond a double stays its text: the field then refuses it
      // as it refuses any word, and the entry alone is set aside.
      v = value;
    }
    Put(mark, std::move(v));
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor, nlohmann::json::array(), false);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor, nlohmann::json::object(), true);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    nlohmann::json value;
    bool map;
    std::optional<std::string> key;
  };

  [[noreturn]] void Refuse(const YAML::Mark& mark) {
    throw errors::Errorf("line {}: anchors and aliases are not allowed in the journal",
                         lineBase_ + static_cast<size_t>(mark.line));
  }
  void Anchor(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) Refuse(mark);
  }
  void Open(const YAML::Mark& mark, YAML::anchor_t anchor, nlohmann::json empty, bool map) {
    Anchor(mark, anchor);
    if (!stack_.empty() && stack_.back().map && !stack_.back().key) {
      throw errors::Errorf("line {}: mapping key is not a scalar", lineBase_ + static_cast<size_t>(mark.line));
    }
    stack_.push_back(Frame{std::move(empty), map, std::nullopt});
  }
  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Put(YAML::Mark(), std::move(f.value));
  }
  void Put(const YAML::Mark& mark, nlohmann::json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    if (!top.map) {
      top.value.push_back(std::move(v));
      return;
    }
    if (!top.key) {
      throw errors::Errorf("line {}: mapping key is not a scalar", lineBase_ + static_cast<size_t>(mark.line));
    }
    top.value[*top.key] = std::move(v);
    top.key.reset();
  }

  size_t lineBase_;
  std::vector<Frame> stack_;
  nlohmann::json root_;
  bool done_ = false;
};

// Whether a double-quoted scalar runs to the end of `text`. The parser
// takes such a scalar as ending there; in the journal it means the entry
// lost its closing quote.
bool UnterminatedQuote(std::string_view text) {
  bool dq = false, sq = false;
  char prev = '\n';
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dq) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        dq = false;
      }
    } else if (sq) {
      if (c == '\'') sq = false;  // '' inside turns it off and on again
    } else if (c == '#' && (prev == ' ' || prev == '\n')) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if ((c == '"' || c == '\'') && std::string_view(" \n:-[{,").find(prev) != std::string_view::npos) {
      (c == '"' ? dq : sq) = true;
    }
    prev = i < text.size() ? text[i] : '\n';
  }
  return dq || sq;
}

// The first document of `text` as a tree (null when there is none).
// With `alone`, text after that document is an error too.
nlohmann::json ParseDocument(const std::string& text, size_t lineBase, bool alone = false) {
  std::istringstream in(text);
  TreeBuilder builder(lineBase);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
    TreeBuilder rest(lineBase);
    if (alone && parser.HandleNextDocument(rest)) throw errors::Errorf("line {}: text after the entry", lineBase);
  } catch (const YAML::Exception& e) {
    throw errors::Errorf("line {}, column {}: {}", lineBase + static_cast<size_t>(e.mark.line),
                         e.mark.column + 1, e.msg);
  }
  return builder.Take();
}

// ---- the journal's layout by lines ----

std::optional<std::vector<RawGroup>> SplitLayout(std::string_view text) {
  std::vector<RawGroup> groups;
  // Columns of the package, type and operation keys (-1: not yet seen
  // under the current parent), and the list items' column.
  long col[3] = {-1, -1, -1};
  std::string key[3];
  bool children[3] = {false, false, false};
  long itemCol = -1;
  RawEntry* open = nullptr;
  bool any = false, started = false;
  size_t pos = 0, no = 0;
  Line l;
  while (NextLine(text, pos, no, l)) {
    if (l.blank()) continue;
    if (l.indent == 0 && (l.body == "---" || l.body == "...")) {
      if (l.body == "---" && !started) {
        started = true;
        continue;
      }
      break;  // the first document ends
    }
    if (l.indent == 0 && (l.body.starts_with("--- ") || l.body.front() == '%')) throw NotMine{};
    started = true;
    // A line deeper than the list items belongs to the item above; so does
    // a line between the operation's column and the items' that is no item
    // (a mistake in that entry, which then fails alone).
    if (open != nullptr && (static_cast<long>(l.indent) > itemCol ||
                            (static_cast<long>(l.indent) > col[2] && !IsItem(l.body)))) {
      open->text = std::string_view(open->text.data(), static_cast<size_t>(l.end - open->text.data()));
      continue;
    }
    open = nullptr;
    if (IsItem(l.body)) {
      if (groups.empty() || col[2] < 0 || !children[1] || static_cast<long>(l.indent) < col[2]) throw NotMine{};
      if (itemCol < 0) itemCol = static_cast<long>(l.indent);
      if (static_cast<long>(l.indent) != itemCol) throw NotMine{};
      children[2] = true;
      RawEntry e;
      e.line = l.no;
      e.indent = l.indent;
      e.text = std::string_view(l.body.data(), static_cast<size_t>(l.end - l.body.data()));
      groups.back().entries.push_back(e);
      open = &groups.back().entries.back();
      continue;
    }
    std::string k;
    std::string_view rest;
    if (!SplitKey(l.body, k, rest)) throw NotMine{};
    rest = StripComment(rest);
    const bool empty = rest.empty() || rest == "[]" || rest == "{}" || rest == "~" || rest == "null";
    const long in = static_cast<long>(l.indent);
    int level;
    if (col[0] < 0 || in == col[0]) {
      level = 0;
    } else if (in > col[0] && (col[1] < 0 || in == col[1])) {
      level = 1;
    } else if (col[1] >= 0 && in > col[1] && (col[2] < 0 || in == col[2]) && children[0]) {
      level = 2;
    } else {
      throw NotMine{};
    }
    // A package or type with nothing below is a shape question for the parser.
    if (level < 2 && !empty) throw NotMine{};
    if (level == 0 && col[0] >= 0 && !children[0]) throw NotMine{};
    if (level == 2 && !empty) throw NotMine{};
    col[level] = in;
    key[level] = k;
    for (int d = level + 1; d < 3; ++d) {
      col[d] = -1;
      key[d].clear();
      children[d] = false;
    }
    if (level > 0) children[level - 1] = true;
    if (level == 2) {
      children[1] = true;
      groups.push_back(RawGroup{key[0], key[1], key[2], {}});
      itemCol = -1;
    }
    any = true;
  }
  if (!any || !children[0]) throw NotMine{};
  return groups;
}

// The journal's lists from the whole document's tree.
std::vector<RawGroup> FromTree(const nlohmann::json& tree) {
  if (!tree.is_object()) throw errors::New("document is not a mapping");
  std::vector<RawGroup> groups;
  for (const auto& [pkg, types] : tree.items()) {
    if (!types.is_object()) throw errors::Errorf("{}: not a mapping", pkg);
    for (const auto& [type, ops] : types.items()) {
      if (ops.is_null()) continue;
      if (!ops.is_object()) throw errors::Errorf("{}/{}: not a mapping", pkg, type);
      for (const auto& [op, list] : ops.items()) {
        if (list.is_null()) continue;
        if (!list.is_array()) throw errors::Errorf("{}/{}/{}: not a sequence", pkg, type, op);
        RawGroup g{pkg, type, op, {}};
        for (const auto& entry : list) {
          RawEntry e;
          e.tree = std::make_shared<const nlohmann::json>(entry);
          g.entries.push_back(std::move(e));
        }
        groups.push_back(std::move(g));
      }
    }
  }
  return groups;
}

}  // namespace

std::vector<RawGroup> ReadJournal(std::string_view text) {
  try {
    return *SplitLayout(text);
  } catch (const NotMine&) {
  }
  return FromTree(ParseDocument(std::string(text), 1));
}

nlohmann::json DecodeEntry(const RawEntry& entry) {
  if (entry.tree) return *entry.tree;
  // Its lines, the first without its "- " (one buffer a thread: entries
  // come by the hundred thousand).
  thread_local std::vector<EntryLine> lines;
  lines.clear();
  size_t pos = 0, no = entry.line > 0 ? entry.line - 1 : 0;
  const std::string_view text = entry.text;
  Line l;
  bool first = true;
  try {
    while (NextLine(text, pos, no, l)) {
      if (first) {
        first = false;
        std::string_view body = l.body;  // "-..." at the entry's column
        size_t skip = 1;
        while (skip < body.size() && body[skip] == ' ') ++skip;
        if (skip < body.size()) lines.push_back(EntryLine{entry.indent + skip, body.substr(skip)});
        continue;
      }
      if (l.blank()) continue;
      lines.push_back(EntryLine{l.indent, l.body});
    }
    if (lines.empty()) return nullptr;  // "-" alone
    return BlockReader(lines).Entry();
  } catch (const NotMine&) {
  } catch (const errors::Error& e) {
    throw errors::Errorf("line {}: {}", entry.line, e);
  }
  // The parser reads the entry as a one-item list moved to column 0.
  std::string moved;
  pos = 0;
  no = 0;
  first = true;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (first) {
      moved.append(raw);
      first = false;
    } else {
      // Lines left of the entry's column stay left of it: at column 0,
      // where the parser sees them end the item (a mistake of this entry).
      size_t i = 0;
      while (i < raw.size() && i < entry.indent && raw[i] == ' ') ++i;
      moved.append(raw.substr(i));
    }
    moved.push_back('\n');
  }
  if (UnterminatedQuote(moved)) throw errors::Errorf("line {}: a quoted scalar is not closed", entry.line);
  nlohmann::json list = ParseDocument(moved, entry.line > 0 ? entry.line : 1, true);
  if (!list.is_array() || list.size() != 1) {
    throw errors::Errorf("line {}: not one list item", entry.line);
  }
  return std::move(list[0]);
}

std::string EntryId(const RawEntry& entry) {
  if (entry.tree) {
    if (entry.tree->is_object()) {
      if (auto it = entry.tree->find("id"); it != entry.tree->end() && it->is_string()) return it->get<std::string>();
    }
    return "";
  }
  // The "id" key of the entry's own mapping: beside its "-", or below at
  // that column.
  size_t pos = 0, no = 0;
  Line l;
  std::optional<size_t> col;
  try {
    while (NextLine(entry.text, pos, no, l)) {
      std::string_view body = l.body;
      size_t at = l.indent;
      if (no == 1) {
        size_t skip = 1;
        while (skip < body.size() && body[skip] == ' ') ++skip;
        body = body.substr(std::min(skip, body.size()));
        at = entry.indent + skip;
        col = at;
      }
      if (body.empty() || l.blank() || !col || at != *col) continue;
      std::string key;
      std::string_view rest;
      if (SplitKey(body, key, rest) && key == "id" && !rest.empty()) {
        auto v = InlineValue(rest);
        return v.is_string() ? v.get<std::string>() : "";
      }
    }
  } catch (...) {
  }
  return "";
}

std::string PlaceEntry(const RawEntry& entry, size_t col) {
  if (entry.text.empty()) return EncodeEntry(entry.tree ? *entry.tree : nlohmann::json(), col);
  std::string out;
  const std::string_view text = entry.text;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    size_t i = 0;
    while (!first && i < raw.size() && raw[i] == ' ') ++i;
    if (first) {
      out.append(col, ' ');
      out.append(raw);
    } else if (i < raw.size()) {
      // Each line keeps its place relative to the entry's "-".
      const long at = static_cast<long>(col) + static_cast<long>(i) - static_cast<long>(entry.indent);
      out.append(static_cast<size_t>(std::max(at, 0L)), ' ');
      out.append(raw.substr(i));
    }
    first = false;
    out.push_back('\n');
  }
  return out;
}

}  // namespace corvane::adapter::recovery
