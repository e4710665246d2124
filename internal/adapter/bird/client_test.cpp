/*
 * Exercises the control-socket Client against FakeBird, which answers each connection's command
 * line with canned text. The tests cover how a reply is read up to the line whose code is
 * accepted, and how error codes, a bare banner or a cut listing become failures. They also cover
 * local failures that come back as kLocalFailureCode: a missing socket, a deadline, a line break
 * in a command and an overlong line. The later suites check the text helpers RoutePreference and
 * ParseRFC1123Z, and compare MatchRouteHeader and MatchNextRouteHeader line by line with RE2
 * running the patterns they are written against.
 */
#include "internal/adapter/bird/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <re2/re2.h>

#include "internal/adapter/bird/fake_bird_test.h"
#include "internal/adapter/bird/text.h"

namespace corvane::adapter::bird {
namespace {

using testing::FakeBird;
// One background context with no deadline, shared by every test that does not build its own.
const auto bg = context::Context::Background();

TEST(ClientTest, ReadsUntilAcceptedCode) {
  // The reply mixes a CRLF line with LF lines and goes on past the accepted code, so the test
  // shows both that the carriage return is dropped and that reading stops at 0003.
  FakeBird bird("0001 BIRD 2.0.12 ready.\r\n0002-Reading configuration\n0003 Reconfigured\n0004 later\n");
  Client c(bird.Path());
  // Codes 3 to 6 are the accepted final codes here; 0001 and 0002 are not in the list, so reading
  // continues past them, and 0003 is the first accepted line.
  Response r = c.ExecuteCommand(bg, "configure", {3, 4, 5, 6});
  EXPECT_EQ(r.Command, "configure");
  EXPECT_EQ(bird.LastCommand(), "configure");
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.Message, "Reconfigured");
  // Raw keeps every line up to the stopping one, code included, each ended by a single line feed;
  // '0004 later' never becomes part of it.
  EXPECT_EQ(r.Raw, "0001 BIRD 2.0.12 ready.\n0002-Reading configuration\n0003 Reconfigured\n");
  // Lines holds each line's text with the four-digit code and its separator, a space or a dash,
  // removed.
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"BIRD 2.0.12 ready.", "Reading configuration", "Reconfigured"}));
  // Configure opens its own connection, FakeBird answers it with the same text, and a reply ending
  // in code 3 is expected not to throw.
  EXPECT_NO_THROW(c.Configure(bg));
}

TEST(ClientTest, LineRules) {
  // Continuation lines, empty lines, four-digit lines, a final line without
  // a line feed.
  FakeBird bird("1000-first\n continued line\n\n1011 \n0013");
  Client c(bird.Path());
  // With 0 as the only accepted code, no line here ends the reply by its code, so the read runs to
  // the end of the stream.
  Response r = c.ExecuteCommand(bg, "show status", {0});
  EXPECT_EQ(r.Code, 13);
  EXPECT_EQ(r.Message, "");
  // A line starting with a space and an empty line pass through as they are, and a line feed is
  // added to the final line that arrived without one.
  EXPECT_EQ(r.Raw, "1000-first\n continued line\n\n1011 \n0013\n");
  // '0013' has no separator after its digits, so it keeps its whole text in Lines, yet it still
  // sets Code to 13 with an empty Message.
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"first", " continued line", "", "0013"}));
}

// Each reply carries a code that is expected to end it as a failure: ExecuteCommand reports that
// code, IsFailure is true, and both Configure and Show throw errors::Error with the same message.
TEST(ClientTest, ErrorCodesEndTheReply) {
  struct Case {
    std::string reply;
    int64_t code;
    std::string message;
  };
  // The second case shows that Message is trimmed at both ends. In the first case, the 0000 line
  // after 8001 leaves Code at 8001.
  for (const Case& tc : std::vector<Case>{
           {"0001 BIRD ready.\n8001 Network not found\n0000 \n", 8001, "Network not found"},
           {"0002-Reading\n8002   /etc/bird.conf:3:1 syntax error  \n", 8002, "/etc/bird.conf:3:1 syntax error"},
           {"9001 syntax error, unexpected CF_SYM_UNDEFINED\n", 9001, "syntax error, unexpected CF_SYM_UNDEFINED"},
       }) {
    FakeBird bird(tc.reply);
    Client c(bird.Path());
    Response r = c.ExecuteCommand(bg, "configure", {3, 4, 5, 6});
    EXPECT_EQ(r.Code, tc.code) << tc.reply;
    EXPECT_EQ(r.Message, tc.message);
    EXPECT_TRUE(r.IsFailure());
    // Configure and Show are expected to throw rather than return, carrying BIRD's message
    // unchanged.
    try {
      c.Configure(bg);
      ADD_FAILURE() << "Configure succeeded on " << tc.reply;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), tc.message);
    }
    try {
      c.Show(bg, "show route");
      ADD_FAILURE() << "Show succeeded on " << tc.reply;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), tc.message);
    }
  }
}

// A reply that is only the banner gives Code 1, yet Configure and HealthCheck must treat it as no
// answer and throw with the banner text as their message.
TEST(ClientTest, BannerOnlyIsNoSuccess) {
  FakeBird bird("0001 BIRD 2.0.12 ready.\n");
  Client c(bird.Path());
  Response r = c.ExecuteCommand(bg, "configure", {3, 4, 5, 6});
  EXPECT_EQ(r.Code, 1);
  try {
    c.Configure(bg);
    ADD_FAILURE() << "Configure succeeded on a banner";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "BIRD 2.0.12 ready.");
  }
  try {
    c.HealthCheck(bg);
    ADD_FAILURE() << "HealthCheck succeeded on a banner";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "BIRD 2.0.12 ready.");
  }
}

TEST(ClientTest, ShowRefusesACutReply) {
  // BIRD stopped mid-reply: whatever arrived is part of a listing, not the
  // listing, whether or not the stream ended inside a line.
  const std::string listing =
      "0001 BIRD 2.0.12 ready.\n1007-Table T:\n 10.1.0.0/24 unicast [s1 x] * (200)\n1008-\tType: static univ\n"
      "1007-10.2.0.0/24 unicast [s1 x] * (200)\n1008-\tType: static univ\n";
  // Five replies: nothing at all, only the banner, the listing stopping after a whole line, the
  // listing stopping inside a line, and the listing followed by a '0000' line, the only one
  // expected to succeed.
  for (const std::string& reply : {std::string(), std::string("0001 BIRD 2.0.12 ready.\n"), listing,
                                   listing + "1007-10.3.0.0/24 unic", listing + "0000"}) {
    FakeBird bird(reply);
    Client c(bird.Path());
    std::vector<std::string> seen;
    // Each reply is tried both without and with a line sink, so both ways of calling Show must
    // make the same end-of-reply check.
    for (bool with_sink : {false, true}) {
      try {
        if (with_sink) {
          c.Show(bg, "show route", [&](std::string_view line) { seen.emplace_back(line); });
        } else {
          c.Show(bg, "show route");
        }
        // The complete listing ends in a 0000 line with no line feed after it, and that must still
        // count as the final line.
        if (reply.ends_with("0000")) continue;
        ADD_FAILURE() << "Show succeeded on a cut reply: " << reply;
      } catch (const errors::Error& e) {
        EXPECT_FALSE(reply.ends_with("0000")) << e.Message();
        // The error names the command in quotes and says the reply was cut, whatever the reply's
        // shape.
        EXPECT_EQ(e.Message(), "\"show route\": BIRD's reply ended before its final line") << reply;
      }
    }
  }
}

// hold keeps the connection open after the reply, so returning within five seconds shows that
// HealthCheck stops after the 1000 line instead of waiting for the peer to close.
TEST(ClientTest, HealthCheckStopsAtStatus) {
  FakeBird bird("0001 BIRD 2.0.12 ready.\n1000-BIRD 2.0.12\n", /*hold=*/true);
  Client c(bird.Path());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(c.HealthCheck(bg));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ClientTest, LocalFailures) {
  // No socket can exist under a directory that does not exist, so the result is kLocalFailureCode
  // with the path in Message and an empty Raw.
  Client missing("/tmp/corvane-no-such-dir/bird.ctl");
  Response r = missing.ExecuteCommand(bg, "show status", {1000});
  EXPECT_EQ(r.Code, kLocalFailureCode);
  EXPECT_EQ(r.Command, "show status");
  EXPECT_NE(r.Message.find("/tmp/corvane-no-such-dir/bird.ctl"), std::string::npos) << r.Message;
  EXPECT_TRUE(r.Raw.empty());
  EXPECT_THROW(missing.Configure(bg), errors::Error);
  EXPECT_THROW(missing.HealthCheck(bg), errors::Error);

  // A silent peer: the context's deadline ends the read.
  FakeBird silent("0001 BIRD ready.\n", /*hold=*/true);
  Client c(silent.Path());
  // FakeBird stays silent after the banner, so only the 200 ms deadline ends the read, and Raw
  // keeps what had arrived before it.
  auto [ctx, cancel] = context::WithTimeout(bg, std::chrono::milliseconds(200));
  context::CancelGuard guard(cancel);
  r = c.ExecuteCommand(ctx, "show status", {1000});
  EXPECT_EQ(r.Code, kLocalFailureCode);
  EXPECT_EQ(r.Raw, "0001 BIRD ready.\n");

  // A line break would start a second command.
  r = c.ExecuteCommand(bg, "show protocols all x\ndown", {0});
  EXPECT_EQ(r.Code, kLocalFailureCode);
}

TEST(ClientTest, LongLineIsReadError) {
  // A single line longer than kMaxLine makes the read fail locally instead of returning the codes
  // BIRD sent.
  FakeBird bird("1007-" + std::string(kMaxLine + 10, 'x') + "\n0000 \n");
  Client c(bird.Path());
  Response r = c.ExecuteCommand(bg, "show route", {0});
  EXPECT_EQ(r.Code, kLocalFailureCode);
}

TEST(ClientTest, Symbols) {
  // Going by these cases, a symbol starts with a letter or an underscore and continues with
  // letters, digits and underscores only; the empty string is refused.
  for (std::string_view ok : {"peer1", "Table12", "_x", "Bfd_3"}) EXPECT_TRUE(IsSymbol(ok)) << ok;
  for (std::string_view bad : {"", "1abc", "a b", "a\ndown", "a;b", "a-b", "a.b"}) EXPECT_FALSE(IsSymbol(bad)) << bad;
  try {
    // CheckSymbol's error matches ErrInvalidName under errors::Is, so callers can test the kind of
    // error rather than its text.
    CheckSymbol("protocol", "x\ndown");
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrInvalidName()));
  }
}

}  // namespace
}  // namespace corvane::adapter::bird

namespace corvane::adapter::bird {
namespace {

// RoutePreference reads the number in '(n)' or '(n/…)' after the first '] (' that fits. A value
// too large for uint16_t, no space before '(' or an unclosed parenthesis gives nullopt.
TEST(TextTest, RoutePreference) {
  struct Case {
    std::string_view text;
    std::optional<uint16_t> want;
  } cases[] = {
      {"10.0.0.0/24 unicast [s1 12:00:00.000] * (200)", 200},
      {"10.0.0.0/24 unicast [s1 12:00:00.000] (100/0) [AS1i]", 100},
      {"unicast [p [x] y] (90) [AS65002i]", 90},  // the first "] (" that fits
      {"10.0.0.0/24 unicast [s1 x] * (99999)", std::nullopt},  // matched, too large
      {"10.0.0.0/24 unicast [s1 x]*(5)", std::nullopt},
      {"10.0.0.0/24 unicast [s1 x] (5", std::nullopt},
      {"no bracket (5)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RoutePreference(c.text), c.want) << c.text;
  // The zone offset is applied: 14:07:09 +0100 and 13:07:09 +0000 are the same instant.
  EXPECT_EQ(ParseRFC1123Z("Tue, 05 Mar 2024 14:07:09 +0100"), ParseRFC1123Z("Tue, 05 Mar 2024 13:07:09 +0000"));
  // A missing zone, a day past the end of the month and a bare clock time are all rejected.
  EXPECT_FALSE(ParseRFC1123Z("Tue, 05 Mar 2024 14:07:09"));
  EXPECT_FALSE(ParseRFC1123Z("Tue, 31 Feb 2024 14:07:09 +0100"));
  EXPECT_FALSE(ParseRFC1123Z("04:10:27.736"));
}

}  // namespace
}  // namespace corvane::adapter::bird

namespace corvane::adapter::bird {
namespace {

// The written-out header matchers against the patterns they stand for, run
// by RE2 as the reference: fixed cases, then random lines over the
// characters that matter.
struct Reference {
  // A dotted prefix, a route kind matched case-insensitively, '[protocol rest]' captured lazily,
  // and an optional ' *' before the rest of the line.
  RE2 header{
      R"((?i)^(\d+\.\d+\.\d+\.\d+/\d+)\s+(?:unicast|blackhole|unreachable|prohibited|prohibit)\s\[(.+?)\s(.+?)\](\s\*){0,1}\s.+?$)"};
  // The same pattern without the leading prefix, for further routes of the prefix named before
  // them.
  RE2 next{R"((?i)^(?:unicast|blackhole|unreachable|prohibited|prohibit)\s\[(.+?)\s(.+?)\](\s\*){0,1}\s.+?$)"};
};

// Flattens a match to prefix|protocol|bracket|star, so the hand-written matchers and RE2 compare
// as one string.
std::string Describe(const std::optional<RouteHeader>& h) {
  if (!h) return "none";
  return std::string(h->prefix) + "|" + std::string(h->protocol) + "|" + std::string(h->bracket) + "|" +
         (h->star ? "*" : "");
}

// Runs RE2 and renders its captures the same way. Without a prefix `a` stays empty, so the first
// field is blank, and the captured ' *' group is trimmed to '*'.
std::string ReferenceHeader(const RE2& re, std::string_view text, bool with_prefix) {
  re2::StringPiece in(text.data(), text.size()), a, p, b, c;
  bool ok = with_prefix ? RE2::PartialMatch(in, re, &a, &p, &b, &c) : RE2::PartialMatch(in, re, &p, &b, &c);
  if (!ok) return "none";
  return std::string(a.data(), a.size()) + "|" + std::string(p.data(), p.size()) + "|" +
         std::string(b.data(), b.size()) + "|" +
         (TrimSpace(std::string_view(c.data(), c.size())) == "*" ? "*" : "");
}

TEST(TextTest, RouteHeaderMatchesItsPattern) {
  static const Reference ref;
  std::vector<std::string> lines = {
      "10.70.0.0/24         unicast [peer1 Thu, 17 Dec 2026 04:11:15 +0000 from 10.99.0.2] * (100) [AS65002i]",
      "10.52.0.0/24 blackhole [static12 12:00:00.000] * (200)",
      "10.1.0.0/16 UNREACHABLE [s 1] (200)",
      "unicast [p2 x] (90) [AS65002i]",
      "unicast [p2 x]* (90)",
      "unicast [p2 x] *",
      "unicast [p2 x] * ",
      "unicast [p2 x] ",
      "unicast [p2 x]",
      "unicast [ x] y",
      "unicast [p2 a] b] c",
      "unicast [p2]] x",
      "unicast\t[a\tb]\tc",
      "1.2.3.4/5 unicast [a b] c",
      "1.2.3.4/5unicast [a b] c",
      "1.2.3/5 unicast [a b] c",
      "Table T:",
      "prohibited [a b] c",
      "10.55.0.0/24         prohibited [static12 Thu, 17 Dec 2026 14:37:11 +0000] * (200)",
      "prohibit [a b] c",
      "prohibitedx [a b] c",
  };
  // The fixed seed 7 makes the 20000 random lines the same on every run, so a failing line can be
  // replayed.
  std::mt19937 rng(7);
  // The single characters and whole tokens that the patterns react to, mixed at random.
  const std::string alphabet = "0123456789./[] *\tabnu";
  const std::vector<std::string> words = {"unicast ", "Blackhole ", "prohibited ", "prohibit ", "1.2.3.4/24 ", "[", "] ", " * ", "(", ")", "x "};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 12);
    // Half the lines begin like a real header, with or without a prefix, so that matches stay
    // frequent.
    if (rng() % 2) s += rng() % 2 ? "10.0.0.0/8 unicast [" : "unicast [";
    for (int j = 0; j < n; ++j) {
      if (rng() % 3 == 0) {
        s += words[rng() % words.size()];
      } else {
        s += alphabet[rng() % alphabet.size()];
      }
    }
    lines.push_back(s);
  }
  for (const std::string& line : lines) {
    // ASSERT stops at the first mismatch; the line is printed in brackets so that leading and
    // trailing spaces stay visible.
    ASSERT_EQ(Describe(MatchRouteHeader(line)), ReferenceHeader(ref.header, line, true)) << "[" << line << "]";
    ASSERT_EQ(Describe(MatchNextRouteHeader(line)), ReferenceHeader(ref.next, line, false)) << "[" << line << "]";
  }
}

}  // namespace
}  // namespace corvane::adapter::bird
