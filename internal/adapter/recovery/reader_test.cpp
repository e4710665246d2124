/*
 * The reader's quick path checks itself against yaml-cpp here: each sample entry is shifted under
 * a package, type and operation, and it must decode as yaml-cpp reads it and be placed back
 * unchanged. A second test covers other layouts, and the refusal of anchors and aliases at either
 * stage.
 */
#include "internal/adapter/recovery/reader.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "internal/adapter/recovery/codec.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::recovery {
namespace {

// The quick reader of the writer's layout reads every entry as the YAML
// parser does.
TEST(Reader, EntriesReadAsTheParserReadsThem) {
  // Samples cover plain and quoted scalars with escapes, numbers, null and tilde, lists at two
  // indents, comments, a "-" alone on its line, bare and nested list items, flow style and a block
  // scalar.
  const char* entries[] = {
      "- id: a\n  mtu: 1500\n",
      "- id: \"1500\"\n  name: \"a \\\"b\\\" \\\\ \\n \\t \\x01 \\u00e9\"\n",
      "- big: 1.6777215e+07\n  exp: 1e+06\n  neg: -5\n  frac: 0.5\n  t: true\n  n: null\n  tilde: ~\n",
      "- vlans:\n    - 1\n    - 2\n  qos: {}\n  none: []\n",
      "- vlans:\n  - 1\n  - 2\n  after: x\n",
      "- nested:\n    inner:\n        deep: v\n    other: 2\n  list:\n    - a: 1\n      b: 2\n    - a: 3\n",
      "- url: http://example.com/x\n  plain: a b c  # a comment\n  hash: a#b\n",
      "-\n  id: below\n",
      "- 5\n",
      "- - 1\n  - 2\n",
      "- id: 'single'\n  flow: [1, 2, {a: b}]\n",
      "- text: |\n    two\n    lines\n  id: x\n",
  };
  for (const char* e : entries) {
    SCOPED_TRACE(e);
    std::string moved;  // the entry at the writer's column
    // Each non-empty line moves right by 12 columns; blank lines stay empty, so PlaceEntry can be
    // compared byte for byte.
    for (std::string_view rest = e; !rest.empty();) {
      auto eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      if (!line.empty()) moved += std::string(12, ' ') + std::string(line);
      moved += "\n";
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    }
    const std::string text = "networks:\n    l2:\n        create:\n" + moved;
    auto groups = ReadJournal(text);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].entries.size(), 1u);
    EXPECT_EQ(groups[0].entries[0].line, 4u);
    // The reference is yaml-cpp's reading of the unshifted sample, converted by NodeToJSON.
    EXPECT_EQ(DecodeEntry(groups[0].entries[0]), NodeToJSON(YAML::Load(e)[0]));
    EXPECT_EQ(PlaceEntry(groups[0].entries[0], 12), moved);
  }
}

// The "---" marker and comment lines are skipped, and items may sit at their operation's column.
// After "...", "not: read" is ignored, so only two groups come back.
TEST(Reader, LayoutsAndRefusals) {
  // Items at the operation's own column, comments, a first document marker.
  auto g = ReadJournal("---\n# journal\nnetworks:\n  l2:\n    create:\n    - id: a\n    # between\n    - id: b\n"
                       "  l3:\n    create: []\n...\nnot: read\n");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].entries.size(), 2u);
  EXPECT_EQ(g[1].entries.size(), 0u);
  EXPECT_EQ(DecodeEntry(g[0].entries[1]), nlohmann::json({{"id", "b"}}));

  // One anchor fills the whole document and one sits inside an entry. Either ReadJournal or
  // DecodeEntry must throw the anchor message.
  for (const char* bad : {"a: &x 1\nb: *x\n", "networks:\n    l2:\n        create:\n            - &x {id: a}\n"}) {
    SCOPED_TRACE(bad);
    try {
      auto groups = ReadJournal(bad);
      for (auto& group : groups) {
        for (auto& e : group.entries) DecodeEntry(e);
      }
      ADD_FAILURE() << "read";
    } catch (const errors::Error& e) {
      EXPECT_NE(e.Message().find("anchors and aliases are not allowed"), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace corvane::adapter::recovery
