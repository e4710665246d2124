/*
 * Unit tests of the errors package. They check that message text is kept literally and that kinds
 * are matched by identity through Wrap, Wrapf and Errorf chains. They also cover As reaching a
 * derived type, the edges of Join and Split, trace layout and JSON records, path trimming,
 * conversion from exceptions, and concurrent reads. KindInvalid and MakeDeep give the tests a
 * shared kind and a known innermost frame.
 */
#include "pkg/errors/error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace corvane::errors {
namespace {

// Made once per process. Is compares identity, so tests must reuse this one object, not a new
// error with the same text.
const Error& KindInvalid() {
  static const Error e = New("invalid argument");
  return e;
}

// A kind carrying data of its own, to check that As finds it through a chain.
class CodeError : public Error {
 public:
  CodeError(std::string text, int code) : Error(std::move(text)), code_(code) {}
  int code() const { return code_; }
  CORVANE_ERROR_CLONEABLE(CodeError)

 private:
  int code_;
};

// Percent signs and braces in message text must come out of New, Join and Split unchanged, never
// read as format directives.
TEST(ErrorTest, MessagesAreNeverFormats) {
  EXPECT_EQ(New("100% done").Message(), "100% done");
  EXPECT_EQ(Join({New("50% a"), New("b {}")}, "; ").Message(), "50% a; b {}");
  auto parts = Split("100%\n{0}", "\n");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Message(), "100%");
  EXPECT_EQ(parts[1].Message(), "{0}");
}

TEST(ErrorTest, WrapfReadsKindThenTextAndIsFindsKind) {
  Error e = Wrapf(KindInvalid(), "invalid ip address {}", "x");
  EXPECT_EQ(e.Message(), "invalid argument: invalid ip address x");
  EXPECT_TRUE(Is(e, KindInvalid()));
  EXPECT_FALSE(Is(New("invalid argument"), KindInvalid())) << "identity, not text";
}

TEST(ErrorTest, WrapFindsKindAndCauseAndAsFindsDerivedInCause) {
  // The CodeError sits two levels down, inside Errorf's argument inside Wrap's cause, so As must
  // walk both kinds of link.
  Error cause = Errorf("lookup: {}", CodeError("boom", 7));
  Error e = Wrap(KindInvalid(), cause);
  EXPECT_EQ(e.Message(), "invalid argument: lookup: boom");
  EXPECT_TRUE(Is(e, KindInvalid()));
  EXPECT_TRUE(Is(e, cause));
  const CodeError* found = As<CodeError>(e);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), 7);
  EXPECT_EQ(As<CodeError>(New("plain")), nullptr);
}

TEST(ErrorTest, ErrorfWrapsEveryErrorArgument) {
  Error a = New("a");
  Error b = New("b");
  Error e = Errorf("{} and {} ({})", a, b, 3);
  EXPECT_EQ(e.Message(), "a and b (3)");
  EXPECT_TRUE(Is(e, a));
  EXPECT_TRUE(Is(e, b));
  // Joined errors are text only.
  Error j = Join({a, b}, ";");
  EXPECT_EQ(j.Message(), "a;b");
  EXPECT_FALSE(Is(j, a));
}

TEST(ErrorTest, JoinAndSplitEdges) {
  struct Case {
    std::string text;
    std::string sep;
    std::vector<std::string> want;
  };
  // Empty text still yields one empty part, and a trailing separator yields a trailing empty part.
  std::vector<Case> cases = {
      {"", "\n", {""}},
      {"one", "\n", {"one"}},
      {"a\nb", "\n", {"a", "b"}},
      {"a\n", "\n", {"a", ""}},
      {"a; b; c", "; ", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    auto parts = Split(c.text, c.sep);
    std::vector<std::string> got;
    for (const auto& p : parts) got.push_back(p.Message());
    EXPECT_EQ(got, c.want) << "split of '" << c.text << "'";
  }
  Error empty = Join({}, "; ");
  EXPECT_EQ(empty.Message(), "");
}

// noinline keeps MakeDeep as a frame of its own, so the trace tests can find its name as the
// innermost call.
__attribute__((noinline)) Error MakeDeep() { return New("deep"); }

TEST(ErrorTest, TraceShowsOutermostFirstWithGrowingIndent) {
  Error e = MakeDeep();
  std::string trace = e.Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.back(), '\n');
  // The innermost shown line is the function that made the error, indented
  // furthest, and it names our source file in its short form.
  auto last_nl = trace.rfind('\n');
  std::string last = last_nl == std::string::npos ? trace : trace.substr(last_nl + 1);
  EXPECT_NE(last.find("MakeDeep() from corvane/pkg/errors/error_test.cpp:"), std::string::npos)
      << trace;
  // Each line is indented two blanks more than the one before.
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < trace.size()) {
    size_t end = trace.find('\n', pos);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(pos, end - pos);
    std::string indent(line_no * 2, ' ');
    EXPECT_EQ(line.compare(0, indent.size(), indent), 0) << line;
    EXPECT_NE(line[indent.size()], ' ') << line;
    ++line_no;
    pos = end + 1;
  }
}

TEST(ErrorTest, TraceWithMessageHasOneLineFeedBeforeTraceback) {
  Error e = New("broken\n\n\n");
  std::string s = e.TraceWithMessage();
  // The three trailing line feeds of the message collapse to one before the header. rfind from
  // position 0 checks for a prefix.
  EXPECT_EQ(s.rfind("broken\nTraceback:\n", 0), 0u) << s;
}

TEST(ErrorTest, MarshalJSONRecordsInnermostFirst) {
  Error e = MakeDeep();
  auto j = MarshalJSON(e);
  ASSERT_TRUE(j.is_array());
  ASSERT_FALSE(j.empty());
  // Index 0 is the innermost record, the function that made the error.
  EXPECT_NE(j[0]["func"].get<std::string>().find("MakeDeep"), std::string::npos) << j.dump();
  EXPECT_EQ(j[0]["file"], "corvane/pkg/errors/error_test.cpp");
  // Keys in the order file, func, line.
  EXPECT_EQ(j[0].dump().find("\"file\""), 1u);
}

TEST(ErrorTest, MarshalJSONOfUntracedChainStartsAtMarshalJSON) {
  Error plain("untraced");
  auto j = MarshalJSON(plain);
  ASSERT_TRUE(j.is_array());
  ASSERT_FALSE(j.empty());
  // A directly constructed error carries no trace of its own, so the records start at the
  // MarshalJSON call.
  EXPECT_NE(j[0]["func"].get<std::string>().find("MarshalJSON"), std::string::npos) << j.dump();
}

TEST(ErrorTest, TrimKeepsForeignPathsAndShortensOurs) {
  // A path outside the tree is returned as given. A path containing a corvane directory is cut to
  // start at that directory.
  EXPECT_EQ(Trim("/usr/lib/x.c"), "/usr/lib/x.c");
  EXPECT_EQ(Trim("/home/b/src/corvane/pkg/log/log.cpp"), "corvane/pkg/log/log.cpp");
  EXPECT_EQ(Trim(std::string(CORVANE_SOURCE_DIR) + "/pkg/errors/error.cpp"),
            "corvane/pkg/errors/error.cpp");
}

TEST(ErrorTest, ThrownKindsKeepTheirTypeAndConvert) {
  try {
    CodeError("c", 3).Raise();
  } catch (const CodeError& e) {
    EXPECT_EQ(e.code(), 3);
  }
  // A standard exception becomes an error with its what() text. A thrown Error keeps its identity,
  // so Is still finds the kind.
  Error from_std = FromException(std::make_exception_ptr(std::runtime_error("std")));
  EXPECT_EQ(from_std.Message(), "std");
  Error kind = KindInvalid();
  EXPECT_TRUE(Is(FromException(std::make_exception_ptr(kind)), KindInvalid()));
}

TEST(ErrorTest, ImmutableAcrossThreads) {
  // Four threads read one shared error fifty times each, with no locking, and every Is and Trace
  // result must hold.
  Error e = Wrap(KindInvalid(), MakeDeep());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        EXPECT_TRUE(Is(e, KindInvalid()));
        EXPECT_FALSE(e.Trace().empty());
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace corvane::errors
