#include "corvalent/glob.hpp"

#include <vector>

#include "corvalent/text.hpp"

namespace corvalent::glob {

// Both matchers use the greedy wildcard walk: on a mismatch, the most recent
// wildcard takes one more element and the walk resumes after it. This finds a
// match whenever one exists, in at most |pattern| * |text| steps, so a pattern
// with many wildcards cannot stall the caller.

bool match_segment(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::string_view::npos;  // position of the last '*' in p
  std::size_t star_t = 0;                     // where that '*' started in t
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_t = ti;
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool match_segments(std::span<const std::string_view> p, std::span<const std::string_view> t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star = static_cast<std::size_t>(-1);
  std::size_t star_t = 0;
  const auto is_any = [&](std::size_t i) { return i < p.size() && p[i] == "**"; };
  while (ti < t.size()) {
    if (is_any(pi)) {
      star = pi++;
      star_t = ti;
    } else if (pi < p.size() && match_segment(p[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (star != static_cast<std::size_t>(-1)) {
      pi = star + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (is_any(pi)) ++pi;
  return pi == p.size();
}

namespace {

std::vector<std::string_view> segments(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return text::split(s, '/');
}

}  // namespace

bool matches(std::string_view pattern, std::string_view text) {
  const auto p = segments(pattern);
  const auto t = segments(text);
  return match_segments(p, t);
}

}  // namespace corvalent::glob
