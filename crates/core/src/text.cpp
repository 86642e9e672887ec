/*
 * Offers UTF-8 checking and repair, trimming, splitting, joining and shell quoting. Validation and
 * repair both walk the bytes with scan, which takes its limits from lead, so they agree on what is
 * valid. The trimming and splitting functions return views into the caller's buffer, which must
 * outlive them.
 */
#include "corvalent/text.hpp"

#include <cstdint>

namespace corvalent::text {

namespace {

// What a lead byte announces: the sequence length (0 when the byte cannot
// start one) and the allowed range of the second byte.
struct Lead {
  std::size_t len = 0;
  unsigned lo = 0x80, hi = 0xBF;
};

Lead lead(unsigned char c) {
  if (c < 0x80) return {1};
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return {2};
  // Only the second byte needs special limits: E0 from A0 and F0 from 90 rule out overlong forms,
  // ED up to 9F rules out surrogates, and F4 up to 8F stops at U+10FFFF.
  if (c >= 0xE0 && c <= 0xEF) return {3, c == 0xE0 ? 0xA0u : 0x80u, c == 0xED ? 0x9Fu : 0xBFu};
  if (c >= 0xF0 && c <= 0xF4) return {4, c == 0xF0 ? 0x90u : 0x80u, c == 0xF4 ? 0x8Fu : 0xBFu};
  return {0};
}

// The number of bytes at s[i] that belong to a sequence as announced: the
// whole sequence when it is valid, else the maximal prefix of it (at least
// one byte), so replacement follows the "one U+FFFD per maximal subpart" rule.
std::size_t scan(std::string_view s, std::size_t i, bool& valid) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  Lead l = lead(b(i));
  valid = false;
  if (l.len == 0) return 1;
  if (l.len == 1) {
    valid = true;
    return 1;
  }
  std::size_t k = 1;
  // With E2 82 41 the scan takes two bytes and stops, so 41 survives as "A". With E0 80 the second
  // byte is below A0, so one byte is taken and 80 is scanned by itself.
  if (i + k < s.size() && b(i + k) >= l.lo && b(i + k) <= l.hi) {
    ++k;
    while (k < l.len && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
  }
  valid = k == l.len;
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool valid;
    i += scan(s, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    bool valid;
    std::size_t n = scan(s, i, valid);
    if (valid) {
      out.append(s.data() + i, n);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

namespace {
// Byte length of a Unicode white-space character at the start (or end) of s.
std::size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : kMulti) {
    if (s.starts_with(m)) return m.size();
  }
  return 0;
}
std::size_t ws_suffix(std::string_view s) {
  // Tries the last one, two and three bytes, as no white-space character here is longer. The match
  // must cover the whole tail.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (ws_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}
}  // namespace

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = ws_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = ws_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Keeps empty pieces: "a,,b" gives "a", "", "b", and empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::vector<std::string_view> split_nonempty(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split(s, sep)) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// At most n pieces, the last keeping its separators: "a=b=c" with n = 2 gives "a" and "b=c". An n
// of 0 acts like 1.
std::vector<std::string_view> split_n(std::string_view s, char sep, std::size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    std::size_t p = s.find(sep);
    if (p == std::string_view::npos) break;
    out.push_back(s.substr(0, p));
    s.remove_prefix(p + 1);
  }
  out.push_back(s);
  return out;
}

// A final newline adds no empty line: "a\r\n\nb\n" gives "a", "", "b", and empty input gives none.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t p = s.find('\n', start);
    std::string_view line =
        p == std::string_view::npos ? s.substr(start) : s.substr(start, p - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace corvalent::text
