// ctest-label: unit
#include "corvalent/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvalent::glob::matches;

struct Case {
  const char* pattern;
  const char* text;
  bool expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

class GlobMatches : public ::testing::TestWithParam<Case> {};

TEST_P(GlobMatches, Table) {
  const Case& c = GetParam();
  EXPECT_EQ(matches(c.pattern, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatches,
    ::testing::Values(
        // "**" spans any number of whole segments.
        Case{"**", "", true}, Case{"**", "///", true}, Case{"**", "a/b/c", true},
        Case{"a/**/b", "a/b", true}, Case{"a/**/b", "a/x/b", true}, Case{"a/**/b", "a/x/y/b", true},
        Case{"a/**/b", "a/x/c", false}, Case{"a/**", "a", true}, Case{"a/**", "a/x/y", true},
        Case{"a/**", "b", false}, Case{"**/x", "x", true}, Case{"**/x", "p/q/x", true},
        Case{"**/x", "p/q/x/y", false}, Case{"**/**", "a", true}, Case{"a/**/**/b", "a/b", true},
        Case{"**/b/**/c", "a/b/x/b/y/c", true}, Case{"**/b/*", "a/b/x/y", false},
        // '*' stays within one segment.
        Case{"*", "", true}, Case{"*", "abc", true}, Case{"*", "a/b", false},
        Case{"docs/*.md", "docs/readme.md", true}, Case{"docs/*.md", "docs/a/readme.md", false},
        Case{"docs/*.md", "Docs/readme.md", false}, Case{"*.md", "readme.mdx", false},
        Case{"a*b*c", "aXbYbZc", true}, Case{"a*b*c", "aXbYbZ", false}, Case{"*a", "aaa", true},
        Case{"a*", "a", true},
        // "**" inside a longer segment is two plain stars.
        Case{"a**b", "ab", true}, Case{"a**b", "axyb", true}, Case{"a**b", "a/b", false},
        // Leading and trailing slashes are ignored, inner empty segments count.
        Case{"/a/b/", "a/b", true}, Case{"a/b", "//a/b/", true}, Case{"a//b", "a/b", false},
        Case{"a//b", "a//b", true}, Case{"a/*/b", "a//b", true}, Case{"a/?/b", "a//b", false},
        // '?' is exactly one byte.
        Case{"?", "x", true}, Case{"?", "\xC3\xA9", false}, Case{"??", "\xC3\xA9", true},
        Case{"?", "", false}, Case{"a?c", "abc", true}, Case{"a?c", "ac", false},
        // The empty pattern matches only an empty text.
        Case{"", "", true}, Case{"", "//", true}, Case{"", "a", false},
        // No classes, no escapes, case-sensitive.
        Case{"[ab]", "a", false}, Case{"[ab]", "[ab]", true}, Case{"{a,b}", "{a,b}", true},
        Case{"a\\*", "a\\xyz", true}, Case{"a\\*", "a*", false}, Case{"ABC", "abc", false},
        // Candidates are not patterns.
        Case{"a", "*", false}, Case{"x/y", "**", false}));

// Patterns with many wildcards against a long text that almost matches: a
// plain backtracking search would not finish.
TEST(GlobMatches, ManyWildcardsStayCheap) {
  const std::string text(200, 'a');
  EXPECT_FALSE(matches("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(matches("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", text));

  std::string segs;
  for (int i = 0; i < 200; ++i) segs += "a/";
  EXPECT_FALSE(matches("**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/b", segs));
  EXPECT_TRUE(matches("**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**", segs));
}

}  // namespace
