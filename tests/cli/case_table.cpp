/*
 * Runs one case-table row. It resets and scripts the fake engine and runs the CLI with the
 * engine's environment. It then checks the single recorded call's method and canonical request
 * text. On success it checks stdout, inline or against a golden file; on failure it checks exit
 * status 1 and the usage text plus error line on stderr. Matches turns expected text holding
 * <uuid> into a regex, and UsageOf caches each path's help output.
 */
#include "tests/cli/case_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace corvane::tests::cli {
namespace {

namespace fs = std::filesystem;

fs::path GoldenPath(const std::string& tree, const std::string& name) {
  return fs::path(CORVANE_SOURCE_DIR) / "tests/cli/golden" / tree / name;
}

std::string RegexEscape(const std::string& s) {
  // Escapes every regex metacharacter so expected text matches literally; $& in the replacement
  // puts the matched character back after a backslash.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// The command path of an argument list: the words before the first flag or
// argument that names no child.
std::vector<std::string> PathOf(const std::vector<std::string>& argv, size_t words) {
  // words is clamped to argv's size so the end iterator stays in range.
  return std::vector<std::string>(argv.begin(), argv.begin() + static_cast<long>(std::min(words, argv.size())));
}

}  // namespace

bool UpdatingGoldens() {
  const char* v = std::getenv("CORVANE_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

std::string ReadGolden(const std::string& tree, const std::string& name) {
  std::ifstream in(GoldenPath(tree, name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteGolden(const std::string& tree, const std::string& name, const std::string& text) {
  fs::create_directories(GoldenPath(tree, name).parent_path());
  std::ofstream(GoldenPath(tree, name), std::ios::binary) << text;
}

bool Matches(const std::string& expected, const std::string& actual) {
  if (expected.find("<uuid>") == std::string::npos) return expected == actual;
  // The placeholder holds no metacharacter, so it survives escaping unchanged and can then be
  // swapped for the lower-case UUID pattern.
  std::string pattern = RegexEscape(expected);
  pattern = std::regex_replace(pattern, std::regex(R"(<uuid>)"), "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(actual, std::regex(pattern));
}

std::string UsageOf(const std::vector<std::string>& path) {
  // The cache lives for the whole process, so each path runs the CLI with --help only once; output
  // without a Usage: line is cached as an empty string.
  static std::map<std::vector<std::string>, std::string> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  std::vector<std::string> args = path;
  args.push_back("--help");
  Result r = Corvctl(args);
  size_t at = r.out.find("Usage:");
  std::string usage = at == std::string::npos ? "" : r.out.substr(at);
  cache[path] = usage;
  return usage;
}

void RunCase(FakeEngine& engine, const Case& c, const std::string& tree) {
  SCOPED_TRACE(c.name);
  engine.Reset();
  if (!c.method.empty()) {
    FakeEngine::Answer a;
    a.reply = c.reply;
    a.code = c.code;
    a.message = c.message;
    engine.Script(c.method, a);
  }
  Result r = Corvctl(c.argv, engine.Env());
  auto calls = engine.Calls();
  if (c.method.empty()) {
    EXPECT_TRUE(calls.empty()) << "a call was made: " << (calls.empty() ? "" : calls[0].method);
  } else {
    ASSERT_EQ(calls.size(), 1u) << r.err;
    EXPECT_EQ(calls[0].method, c.method);
    // "<uuid>" stands in as a UUID of its own while the text is made canonical.
    const std::string sentinel = "00000000-0000-0000-0000-00000000abcd";
    std::string want = std::regex_replace(
        FakeEngine::CanonicalRequestText(c.method, std::regex_replace(c.request, std::regex("<uuid>"), sentinel)),
        std::regex(sentinel), "<uuid>");
    std::string got = FakeEngine::RequestText(c.method, calls[0].request);
    EXPECT_TRUE(Matches(want, got)) << "request\n  want: " << want << "\n  got:  " << got;
  }
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.out.empty() && c.out[0] == '@') {
      // When updating, the fresh output is written first, so the comparison that follows passes
      // against it.
      if (UpdatingGoldens()) WriteGolden(tree, c.out.substr(1), r.out);
      EXPECT_EQ(r.out, ReadGolden(tree, c.out.substr(1))) << "golden " << c.out;
    } else {
      EXPECT_TRUE(Matches(c.out, r.out)) << "stdout\n  want: " << c.out << "\n  got:  " << r.out;
    }
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The failing command: the words before the first flag (positional
  // arguments after the command's own words do not change its help).
  std::string usage;
  if (c.usage) {
    // Example: argv {network, l2, create, --id, x} stops at --id with words 3, so the usage of
    // network l2 create is expected.
    size_t words = 0;
    while (words < c.argv.size() && c.argv[words].rfind("-", 0) != 0) ++words;
    usage = UsageOf(PathOf(c.argv, words)) + "\n";
  }
  // The usage text is compared as it is (it holds "<uuid>" in examples).
  ASSERT_EQ(r.err.substr(0, usage.size()), usage);
  std::string want = "Error: " + c.error + "\n";
  EXPECT_TRUE(Matches(want, r.err.substr(usage.size()))) << "stderr\n  want: " << want << "\n  got:  " << r.err;
}

}  // namespace corvane::tests::cli
