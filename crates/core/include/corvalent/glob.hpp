#pragma once
// Glob matching of '/'-separated texts: "**" as a whole segment spans any
// number of whole segments; within a segment '*' matches any run of bytes and
// '?' exactly one byte. Matching is byte-exact and case-sensitive, with no
// character classes and no escapes.

#include <span>
#include <string_view>

namespace corvalent::glob {

// True when the whole text matches the whole pattern. Leading and trailing
// slashes are ignored on both sides; empty inner segments count.
bool matches(std::string_view pattern, std::string_view text);

// True when the list of text segments matches the list of pattern segments.
bool match_segments(std::span<const std::string_view> pattern,
                    std::span<const std::string_view> text);

// True when one text segment matches one pattern segment.
bool match_segment(std::string_view pattern, std::string_view text);

}  // namespace corvalent::glob
