// The framing of the OVSDB stream, byte by byte.
#include "internal/adapter/ovs/ovsdb/stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::adapter::ovs::ovsdb {
namespace {

// Every message the stream yields when `text` arrives in pieces of `step`
// bytes; "!" for a refused stream.
std::vector<std::string> Split(const std::string& text, size_t step, size_t max = MessageStream::kMaxMessage) {
  // A fresh stream per call keeps one case's state out of the next.
  MessageStream s(max);
  std::vector<std::string> out;
  try {
    // Next is drained after every Append, so the state carried between calls is what gets tested;
    // with step 1 each byte arrives alone.
    for (size_t i = 0; i < text.size(); i += step) {
      s.Append(text.data() + i, std::min(step, text.size() - i));
      while (auto m = s.Next()) out.emplace_back(*m);
    }
  } catch (const errors::Error& e) {
    // Only protocol errors are expected. Messages returned before the refusal stay in the result
    // ahead of the "!".
    EXPECT_TRUE(errors::Is(e, ErrProtocol())) << e.Message();
    out.emplace_back("!");
  }
  return out;
}

TEST(MessageStream, CutsMessagesWhereverTheReadsSplitThem) {
  // The string value holds braces, brackets, an escaped quote and an escaped backslash. Counting
  // any of them, or ending the string at the escaped quote, would cut the message early.
  const std::string a = R"({"id":1,"result":[{"s":"}]{[\"\\"}],"error":null})";
  const std::string b = R"({"method":"update","params":[null,{}]})";
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Split(a + b, step), (std::vector<std::string>{a, b}));
    EXPECT_EQ(Split(" \n" + a + "\r\n\t" + b + "\n", step), (std::vector<std::string>{a, b}));
    // An incomplete second message yields nothing and raises no error.
    EXPECT_EQ(Split(a + b.substr(0, 10), step), (std::vector<std::string>{a}));  // the rest waits
  }
}

TEST(MessageStream, RefusesWhatCanOnlyBeGarbage) {
  const std::string ok = R"({"id":1,"result":[],"error":null})";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"stray closing bracket", "]" + ok, {"!"}},
      {"closing bracket after a message", ok + "]" + ok, {ok, "!"}},
      {"top-level array", "[" + ok + "]", {"!"}},
      {"top-level string", "\"x\"", {"!"}},
      {"nested too deep", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", {"!"}},
      {"deep but allowed", "{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}",
       {"{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}"}},
      {"brackets inside strings do not count", "{\"a\":\"" + std::string(1000, '[') + "\"}",
       {"{\"a\":\"" + std::string(1000, '[') + "\"}"}},
  };
  for (const auto& c : cases) {
    // Feeding one byte at a time and feeding a single read must give the same result.
    EXPECT_EQ(Split(c.text, 1), c.want) << c.name;
    EXPECT_EQ(Split(c.text, 65536), c.want) << c.name;
  }
}

TEST(MessageStream, BoundsTheSizeOfOneMessage) {
  std::string big = "{\"a\":\"" + std::string(5000, 'x') + "\"}";
  // The message is 5008 bytes: it is refused under a 1000-byte bound and returned whole under
  // 10000.
  EXPECT_EQ(Split(big, 100, 1000), std::vector<std::string>{"!"});
  EXPECT_EQ(Split(big, 100, 10000), std::vector<std::string>{big});
  // Messages after a long one are still found, the buffer drained.
  MessageStream s;
  s.Append(big.data(), big.size());
  ASSERT_TRUE(s.Next().has_value());
  // With the only message returned, start_ sits at the buffer's end, so nothing is held.
  EXPECT_EQ(s.Buffered(), 0u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb
