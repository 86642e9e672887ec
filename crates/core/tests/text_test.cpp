// ctest-label: unit
#include "corvalent/text.hpp"

#include <gtest/gtest.h>

#include "corvalent/process.hpp"

namespace corvalent {
namespace {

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
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TrimAndLines) {
  EXPECT_EQ(text::trim_unicode("\xC2\xA0 x y\t\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(text::trim_ascii("  a \r\n"), "a");
  EXPECT_EQ(text::lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(text::lines("a\n"), (std::vector<std::string_view>{"a"}));
}

TEST(Text, ParseU32) {
  EXPECT_EQ(text::parse_u32("0"), 0u);
  EXPECT_EQ(text::parse_u32("+12"), 12u);
  EXPECT_EQ(text::parse_u32("4294967295"), 4294967295u);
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
