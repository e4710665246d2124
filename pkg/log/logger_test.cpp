/*
 * Tests of the structured logger, its formatting and its bridge. LogFile builds a logger that
 * writes into a temporary directory and reads its lines back, as raw text, as parsed JSON or as a
 * single line with its timestamp masked. StdoutCapture points file descriptor 1 at a file so that
 * records of the process-wide default logger can be read. Tests that lower the default logger's
 * level put it back to debug, because later tests expect its debug records to appear.
 */
#include "pkg/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/log/format.h"
#include "pkg/log/test_util.h"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::Lines;
using testing::TempDir;

// A logger writing to a file of its own, and the records it wrote.
class LogFile {
 public:
  explicit LogFile(std::vector<LoggerOption> options = {}) {
    // The file output is appended after the caller's options, so each LogFile writes into its own
    // temporary directory.
    options.push_back(WithOutput({dir_ / "test.log"}));
    logger = New(std::move(options));
  }
  std::vector<std::string> Lines() const { return testing::Lines(dir_ / "test.log"); }
  // Each line is parsed as JSON, so this only suits JSON loggers; a text line makes json::parse
  // throw.
  std::vector<json> Records() const {
    std::vector<json> out;
    for (const auto& l : Lines()) out.push_back(json::parse(l));
    return out;
  }
  // The one line written, with its time replaced by T.
  std::string Only() const {
    auto lines = Lines();
    // Expects exactly one line. With none it returns "" so the comparison fails instead of
    // indexing an empty vector.
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return "";
    // Matches an RFC 3339 timestamp with milliseconds and a Z or numeric offset. format_first_only
    // replaces only the record's own time, leaving any time-like attribute value as it is.
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
    return std::regex_replace(lines[0], kTime, "T", std::regex_constants::format_first_only);
  }
  // Assigned in the constructor body, so it holds a logger that writes nothing until New returns.
  Logger logger;

 private:
  // Members are built before the constructor body runs, so this directory already exists when the
  // constructor builds the output path from it.
  TempDir dir_;
};

// Captures what the process writes to its standard output.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Flushes before redirecting so output buffered earlier reaches the real standard output
    // rather than the capture file.
    fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { Restore(); }
  // Repeated calls only restore once: saved_ becomes -1 after the first call, and the destructor's
  // call then just rereads the file.
  std::vector<std::string> Restore() {
    if (saved_ >= 0) {
      fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return Lines(path_);
  }

 private:
  TempDir dir_;
  // Declared after dir_, so the directory is created before this path is built from it.
  std::string path_ = dir_ / "stdout";
  int saved_ = -1;
};

// Blank-only text counts as empty. The unknown-level message keeps the text untrimmed, so "
// Verbose " gives two spaces after the colon.
TEST(ParseLevel, NamesAndErrors) {
  struct Case {
    std::string text;
    Level level;
    std::string error;
  };
  const Case cases[] = {
      {"trace", kLevelTrace, ""},
      {"debug", kLevelDebug, ""},
      {"info", kLevelInfo, ""},
      {"warn", kLevelWarn, ""},
      {" Warning ", kLevelWarn, ""},
      {"ERR", kLevelError, ""},
      {"error", kLevelError, ""},
      {"off", kLevelOff, ""},
      {"None\n", kLevelOff, ""},
      {"", 0, "log level is empty"},
      {" \t ", 0, "log level is empty"},
      {"Verbose", 0, "unknown log level: Verbose"},
      {" Verbose ", 0, "unknown log level:  Verbose "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    if (c.error.empty()) {
      EXPECT_EQ(ParseLevel(c.text), c.level);
    } else {
      try {
        ParseLevel(c.text);
        ADD_FAILURE() << "no error";
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
  }
}

TEST(LevelName, NamedLevelsAndOffsets) {
  // A level below DEBUG is shown as DEBUG minus the gap (-6 gives DEBUG-2). Otherwise the nearest
  // named level at or below it is used: 2 gives INFO+2 and 100 gives ERROR+92.
  const std::pair<Level, std::string> cases[] = {
      {kLevelTrace, "DEBUG-2"}, {-5, "DEBUG-1"}, {-8, "DEBUG-4"}, {kLevelDebug, "DEBUG"}, {kLevelInfo, "INFO"},
      {2, "INFO+2"},            {kLevelWarn, "WARN"}, {kLevelError, "ERROR"}, {kLevelOff, "ERROR+92"},
  };
  for (const auto& [level, name] : cases) EXPECT_EQ(LevelName(level), name) << level;
}

// Expects the key order time, level, msg, owner, then attributes added before the group, then the
// group holding later With attributes and the call's own. Group "empty" vanishes and quotes in msg
// are escaped.
TEST(Logger, JSONRecordKeysInOrder) {
  LogFile f;  // New without WithFormat: JSON
  Logger owned = f.logger.SetOwner("ovs");
  owned.With({{"bridge", "br0"}})
      .WithGroup("use-case")
      .With({{"id", 7}})
      .Info("port \"added\"", {{"ok", true}, {"sub", Attrs{{"a", 1u}}}, Group("empty", {})});
  EXPECT_EQ(f.Only(),
            R"({"time":"T","level":"INFO","msg":"port \"added\"","owner":"ovs","bridge":"br0",)"
            R"("use-case":{"id":7,"ok":true,"sub":{"a":1}}})");
}

TEST(Logger, TextRecord) {
  // Format 2 is neither known value, so it selects text. Groups flatten into dotted prefixes (g.k,
  // g.sub.x), 1500 ms prints as 1.5s and an empty string is quoted.
  LogFile f({WithFormat(2)});
  EXPECT_EQ(f.logger.Format(), kFormatText);
  f.logger.SetOwner("app")
      .WithGroup("g")
      .Warn("hello world", {{"k", "v w"}, {"n", -3}, {"d", std::chrono::milliseconds(1500)}, {"e", ""},
                            Group("sub", {{"x", 1}})});
  EXPECT_EQ(f.Only(), R"(time=T level=WARN msg="hello world" owner=app g.k="v w" g.n=-3 g.d=1.5s g.e="" g.sub.x=1)");
}

// Groups with nothing under them are left out entirely, even when nested.
TEST(Logger, GroupWithoutAttributesIsLeftOut) {
  LogFile f;
  f.logger.With({{"a", 1}}).WithGroup("g").WithGroup("h").Info("m");
  EXPECT_EQ(f.Only(), R"({"time":"T","level":"INFO","msg":"m","a":1})");
}

TEST(Logger, LevelFiltersAndSharedLevelVariable) {
  LogFile f;
  Logger child = f.logger.WithGroup("x").With({{"k", 1}});
  f.logger.Debug("dropped");
  // The level lives in one variable shared by the root and every derived logger, so setting it
  // through child also changes f.logger.
  child.SetSeverity(kLevelError);  // sets the level of the whole family
  EXPECT_EQ(f.logger.Severity(), kLevelError);
  f.logger.Info("dropped too");
  f.logger.Warn("dropped too");
  child.Error("kept");
  f.logger.SetSeverity(kLevelTrace);
  f.logger.Log(kLevelTrace, "raw");
  auto recs = f.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["msg"], "kept");
  // The trace record is written once the level is lowered and is named by its offset from DEBUG.
  EXPECT_EQ(recs[1]["level"], "DEBUG-2");
  EXPECT_FALSE(child.Enabled(kLevelTrace - 1));
  EXPECT_TRUE(child.Enabled(kLevelTrace));
}

// Expects Default to start at debug, and restores debug at the end for later tests that use the
// default logger.
TEST(Logger, DefaultFamilyFollowsOneSetSeverity) {
  Logger derived = Default().WithGroup("engine");
  EXPECT_TRUE(Default().Enabled(kLevelDebug));
  derived.SetSeverity(kLevelError);
  EXPECT_FALSE(Default().Enabled(kLevelInfo));
  EXPECT_FALSE(Default().SetOwner("x").Enabled(kLevelWarn));
  derived.SetSeverity(kLevelDebug);
}

// Owner loggers are cached per name on the root, so equal names give the same handle.
TEST(Logger, OwnerLoggerIsMadeOnce) {
  LogFile f;
  Logger a = f.logger.SetOwner("dhcp");
  Logger b = f.logger.SetOwner("dhcp");
  EXPECT_TRUE(a.SameAs(b));
  EXPECT_FALSE(a.SameAs(f.logger.SetOwner("bird")));
  b.Info("m", {{"k", 1}});
  EXPECT_EQ(f.Only(), R"({"time":"T","level":"INFO","msg":"m","owner":"dhcp","k":1})");
}

// At info an error renders as its message only. At debug or below it becomes an object of exactly
// msg and traceback, whose first frame is this file. Text format flattens that object into
// error.msg and a quoted error.traceback.
TEST(Logger, ErrorRenderingFollowsTheLevel) {
  errors::Error traced = errors::New("boom");
  struct Case {
    Level level;
    uint8_t format;
    std::function<void(const std::string& line)> check;
  };
  const Case cases[] = {
      {kLevelInfo, kFormatJSON,
       [](const std::string& line) {
         EXPECT_EQ(json::parse(line)["error"], "boom");
       }},
      {kLevelDebug, kFormatJSON,
       [](const std::string& line) {
         json e = json::parse(line)["error"];
         EXPECT_EQ(e["msg"], "boom");
         ASSERT_TRUE(e["traceback"].is_array());
         ASSERT_FALSE(e["traceback"].empty());
         const json& top = e["traceback"][0];
         EXPECT_TRUE(top["file"].get<std::string>().ends_with("pkg/log/logger_test.cpp")) << top;
         EXPECT_TRUE(top["func"].is_string());
         EXPECT_TRUE(top["line"].is_number_integer());
         EXPECT_EQ(e.size(), 2u);
       }},
      {kLevelTrace, kFormatJSON,
       [](const std::string& line) { EXPECT_TRUE(json::parse(line)["error"].contains("traceback")); }},
      {kLevelInfo, kFormatText,
       [](const std::string& line) { EXPECT_TRUE(line.ends_with(" msg=m error=boom")) << line; }},
      {kLevelDebug, kFormatText,
       [](const std::string& line) {
         EXPECT_NE(line.find(" msg=m error.msg=boom error.traceback=\"[{"), std::string::npos) << line;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << int(c.format));
    LogFile f({WithSeverity(c.level), WithFormat(c.format)});
    f.logger.Error("m", {Err(traced)});
    auto lines = f.Lines();
    ASSERT_EQ(lines.size(), 1u);
    c.check(lines[0]);
  }
}

// An error given to With is rendered when each record is written: the same attribute is a string
// at info and an object after the level drops to debug.
TEST(Logger, ErrorInDerivedAttributesRendersAtRecordTime) {
  LogFile f;
  Logger l = f.logger.With({{"cause", errors::New("x")}});
  l.Info("a");
  l.SetSeverity(kLevelDebug);
  l.Info("b");
  auto recs = f.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["cause"], "x");
  EXPECT_EQ(recs[1]["cause"]["msg"], "x");
}

// The invalid byte 0xff becomes U+FFFD and <&> stays unescaped. The largest uint64 is kept
// exactly, and a duration is written as integer nanoseconds (2 s gives 2000000000).
TEST(Logger, ValuesInJSON) {
  LogFile f;
  f.logger.Info("v", {{"s", "tab\there \xff <&>"},
                      {"i", int64_t{-1}},
                      {"u", uint64_t{18446744073709551615ULL}},
                      {"f", 1.5},
                      {"d", std::chrono::seconds(2)},
                      {"j", json{{"x", {1, 2}}}},
                      {"n", Value()},
                      {"e", errors::Error("plain")}});
  EXPECT_EQ(f.Only(),
            R"({"time":"T","level":"INFO","msg":"v","s":"tab\there \ufffd <&>","i":-1,)"
            R"("u":18446744073709551615,"f":1.5,"d":2000000000,"j":{"x":[1,2]},"n":null,"e":"plain"})");
}

// Text values are quoted when empty, or when they hold a blank, '=', a quote, a control character
// or invalid UTF-8. A lone backslash and valid multibyte UTF-8 stay bare.
TEST(Format, TextQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},       {"", R"("")"},           {"a b", R"("a b")"},      {"a=b", R"("a=b")"},
      {"q\"", R"("q\"")"},      {"nl\n", R"("nl\n")"},   {"back\\slash", R"(back\slash)"},
      {"caf\xC3\xA9", "caf\xC3\xA9"}, {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& [in, out] : cases) {
    std::string s;
    format::AppendTextString(s, in);
    EXPECT_EQ(s, out) << in;
  }
}

// Larger units are kept once present, so 3600 s plus 500 ms gives 1h0m0.5s and 60 s gives 1m0s;
// 1500 ns uses the micro sign.
TEST(Format, DurationString) {
  using namespace std::chrono_literals;
  const std::pair<Duration, std::string> cases[] = {
      {0ns, "0s"},          {999ns, "999ns"},     {1500ns, "1.5\xC2\xB5s"}, {1500us, "1.5ms"}, {1s, "1s"},
      {1500ms, "1.5s"},     {60s, "1m0s"},        {3661s, "1h1m1s"},       {-2s, "-2s"},
      {3600s + 500ms, "1h0m0.5s"},
  };
  for (const auto& [d, s] : cases) EXPECT_EQ(format::DurationString(d), s) << d.count();
}

TEST(Logger, EmptyOutputListWritesToStderr) {
  Logger l = New({WithOutput({})});
  EXPECT_EQ(l.Writer()->Builtins(), std::vector<std::string>{"/dev/stderr"});
  EXPECT_EQ(New().Writer()->Builtins(), std::vector<std::string>{"/dev/stderr"});
}

// A default-constructed logger drops records and reports nothing enabled. SetOwner on it returns a
// logger just as disabled.
TEST(Logger, DisabledWritesNothing) {
  EXPECT_EQ(Disabled().Severity(), kLevelOff);
  EXPECT_FALSE(Disabled().Enabled(kLevelError));
  EXPECT_EQ(Disabled().Writer()->Files(), std::vector<std::string>{"/dev/null"});
  Logger none;  // a logger nobody set
  none.Error("nothing", {{"k", 1}});
  EXPECT_FALSE(none.Enabled(kLevelError));
  EXPECT_FALSE(none.SetOwner("x").Enabled(kLevelError));
}

TEST(Context, CarriesTheLogger) {
  auto bg = context::Context::Background();
  EXPECT_FALSE(FromContext(bg).has_value());
  // A value under the "log" key that is not a logger is treated as no logger.
  EXPECT_FALSE(FromContext(context::WithValue(bg, "log", std::string("not a logger"))).has_value());
  Logger l = New().WithGroup("g");
  auto found = FromContext(l.NewContext(bg));
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->SameAs(l));
  auto child = context::WithValue(NewContext(bg, l), "other", 1);
  ASSERT_TRUE(FromContext(child).has_value());
}

// App has Type() but does not derive from Owner; the package functions need only Type().
struct App {
  std::string Type() const { return "keepalived"; }
};

struct Runner : Owner {
  std::string Type() const override { return "runner-a-b"; }
};

// The default logger writes JSON to standard output, hence the capture. A typed null pointer takes
// the template overload and adds no owner. The Debug record appears only because the default level
// is debug.
TEST(PackageFunctions, WriteThroughTheDefaultLoggerWithOwner) {
  StdoutCapture cap;
  App app;
  Runner runner;
  Info(&app, "up", {{"pid", 42}});
  Error(static_cast<const Owner*>(&runner), "failed");
  Warn(nullptr, "no owner");
  Debug(&app, "dbg");
  const App* none = nullptr;
  Info(none, "null owner");
  auto lines = cap.Restore();
  ASSERT_EQ(lines.size(), 5u);
  std::vector<json> recs;
  for (const auto& l : lines) recs.push_back(json::parse(l));
  EXPECT_EQ(recs[0]["owner"], "keepalived");
  EXPECT_EQ(recs[0]["pid"], 42);
  EXPECT_EQ(recs[1]["owner"], "runner-a-b");
  EXPECT_EQ(recs[1]["level"], "ERROR");
  EXPECT_FALSE(recs[2].contains("owner"));
  EXPECT_EQ(recs[3]["level"], "DEBUG");
  EXPECT_FALSE(recs[4].contains("owner"));
  EXPECT_TRUE(Default().SetOwner("keepalived").SameAs(Default().SetOwner("keepalived")));
}

// Bridge levels follow the logger: trace maps to debug, debug to info, and info or above to panic,
// so at info only panic records pass.
TEST(Bridge, LevelFollowsTheLoggerAndOwnerIsDataplane) {
  struct Case {
    Level level;
    BridgeLevel want;
  };
  const Case cases[] = {
      {kLevelTrace, BridgeLevel::kDebug},
      {kLevelDebug, BridgeLevel::kInfo},
      {kLevelInfo, BridgeLevel::kPanic},
      {kLevelError, BridgeLevel::kPanic},
  };
  for (const auto& c : cases) {
    LogFile f({WithSeverity(c.level)});
    EXPECT_EQ(f.logger.GetBridge()->GetLevel(), c.want) << c.level;
  }
  LogFile f;  // info: only panic records pass
  f.logger.GetBridge()->Log(BridgeLevel::kError, "dropped");
  f.logger.GetBridge()->Log(BridgeLevel::kPanic, "kept", {{"port", 3}});
  auto rec = f.Records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["owner"], "dataplane");
  EXPECT_EQ(rec[0]["level"], "panic");
  EXPECT_EQ(rec[0]["port"], 3);
  EXPECT_EQ(rec[0].begin().key(), "level");  // keys sorted
}

// Bridge text records quote the time, trim trailing zeros from fractional seconds, spell warn as
// "warning" and end in a newline. At trace the bridge level is debug, so the debug record is
// written.
TEST(Bridge, TextRecordAndTimeLayout) {
  LogFile f({WithFormat(kFormatText), WithSeverity(kLevelTrace)});
  const Bridge* b = f.logger.GetBridge();
  EXPECT_FALSE(b->IsJSON());
  std::string line = b->Format(BridgeLevel::kWarn, "queue full", {{"q", "rx"}});
  std::regex want(
      R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,2}[1-9])?(Z|[+-]\d\d:\d\d)" level=warning msg="queue full" owner=dataplane q=rx
)re");
  EXPECT_TRUE(std::regex_match(line, want)) << line;
  b->Log(BridgeLevel::kDebug, "written");
  EXPECT_EQ(f.Lines().size(), 1u);
}

// Update rebuilds the root in place: the owner logger taken before it writes the second record to
// b.log in text, and SetOwner still returns that same handle.
TEST(Logger, UpdateRedirectsHeldOwnerLoggers) {
  TempDir dir;
  Logger root = New({WithOutput({dir / "a.log"})});
  Logger owner = root.SetOwner("bird");
  owner.Info("first");
  root.Update({WithOutput({dir / "b.log"}), WithFormat(kFormatText)});
  owner.Info("second");
  root.Info("third");
  EXPECT_EQ(Lines(dir / "a.log").size(), 1u);
  auto b = Lines(dir / "b.log");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[0].find("msg=second owner=bird"), std::string::npos) << b[0];
  EXPECT_TRUE(root.SetOwner("bird").SameAs(owner));
}

}  // namespace
}  // namespace corvane::log
