// ctest-label: unit
#include "corvalent/text.hpp"

#include <gtest/gtest.h>

#include "corvalent/process.hpp"

namespace corvalent {
namespace {

// Checks the text helpers against literal inputs: repairing UTF-8, trimming, splitting into lines
// and records, parsing numbers and quoting for a shell. Most tests compare return values alone;
// the quoting test also runs a real sh to see what a program would receive. The record splitter
// keeps state between calls, so it is fed in pieces and then closed with finish.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // truncated three-byte sequence
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out);
    // One table serves both functions: a text is valid exactly when repairing it changes nothing.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TrimAndLines) {
  // The ends hold U+00A0 and U+3000, which only a Unicode-aware trim removes.
  EXPECT_EQ(text::trim_unicode("\xC2\xA0 x y\t\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(text::trim_ascii("  a \r\n"), "a");
  // A CRLF is one line end and an empty line in the middle is kept. In the next check the final
  // newline opens no further line.
  EXPECT_EQ(text::lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(text::lines("a\n"), (std::vector<std::string_view>{"a"}));
}

// However the stream is cut into chunks, the records come out whole and in
// order; a last record without its end comes with finish().
TEST(Text, RecordSplitterJoinsRecordsCutAnywhere) {
  // The length of 15 is given because the literal holds NULs, and without it the string would stop
  // after "one".
  const std::string stream =
      std::string("one\0\0two words\0", 15) + std::string(70, 'x') + '\0' + "last";
  const std::vector<std::string> want{"one", "", "two words", std::string(70, 'x'), "last"};
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    // The first cut visits every position; the second moves in steps of 7 to limit the number of
    // runs. When a equals b, the middle piece is empty.
    for (std::size_t b = a; b <= stream.size(); b += 7) {
      text::RecordSplitter split('\0');
      std::vector<std::string> got;
      auto take = [&](std::string_view rec) { got.emplace_back(rec); };
      split.feed(std::string_view(stream).substr(0, a), take);
      split.feed(std::string_view(stream).substr(a, b - a), take);
      split.feed(std::string_view(stream).substr(b), take);
      split.finish(take);
      ASSERT_EQ(got, want) << "cut at " << a << " and " << b;
    }
  }
}

TEST(Text, ParseU32) {
  EXPECT_EQ(text::parse_u32("0"), 0u);
  EXPECT_EQ(text::parse_u32("+12"), 12u);
  EXPECT_EQ(text::parse_u32("4294967295"), 4294967295u);
  // 4294967296 is one past the largest 32-bit value and must be refused, not wrapped to 0.
  for (std::string bad : {"", "+", "++1", "-1", "4294967296", " 1", "1x"}) {
    EXPECT_EQ(text::parse_u32(bad), std::nullopt) << bad;
  }
}

// Each text is one word to a real shell, an empty one included, and reaches
// the program as it was.
TEST(Text, ShellQuoteMakesOneWord) {
  struct Case {
    std::string in;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", R"('it'\''s')"},
      {"'", R"(''\''')"},
      {"a b;$(x)", "'a b;$(x)'"},
      {"$HOME `x` \"y\" \\ ;|&", "'$HOME `x` \"y\" \\ ;|&'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::shell_quote(c.in), c.quoted);
    // "set --" turns the quoted text into the shell's arguments, and printf shows their count and
    // the first one. For an empty text the output is "1:", while an unquoted one would give "0:".
    auto out = process::run(
        {.program = "sh",
         .args = {"-c", "set -- " + text::shell_quote(c.in) + "; printf '%s:%s' \"$#\" \"$1\""}},
        std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "1:" + c.in);
  }
}

}  // namespace

}  // namespace corvalent
