#pragma once
// Small text helpers shared by the repository library.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvalent::text {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space at both ends (the input is expected to be UTF-8).
std::string_view trim_unicode(std::string_view s);
// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string_view> split(std::string_view s, char sep);
// The pieces of `split` without the empty ones.
std::vector<std::string_view> split_nonempty(std::string_view s, char sep);
// Splits at `sep` into at most n pieces, the last keeping the rest.
std::vector<std::string_view> split_n(std::string_view s, char sep, std::size_t n);

// Lines of s split at "\n", with a "\r" before it dropped; no empty last line.
std::vector<std::string_view> lines(std::string_view s);

// Cuts output that arrives in chunks, as a program writes it, into records
// ended by `sep`: each whole record goes to the callback without its end; a
// record cut between two chunks is held until its end comes.
class RecordSplitter {
 public:
  explicit RecordSplitter(char sep) : sep_(sep) {}

  template <class OnRecord>
  void feed(std::string_view chunk, OnRecord&& on_record) {
    if (!tail_.empty()) {
      auto end = chunk.find(sep_);
      if (end == std::string_view::npos) {
        tail_.append(chunk);
        return;
      }
      tail_.append(chunk.substr(0, end));
      on_record(std::string_view(tail_));
      tail_.clear();
      chunk.remove_prefix(end + 1);
    }
    for (auto end = chunk.find(sep_); end != std::string_view::npos; end = chunk.find(sep_)) {
      on_record(chunk.substr(0, end));
      chunk.remove_prefix(end + 1);
    }
    tail_.assign(chunk);
  }

  // A last record without its end.
  template <class OnRecord>
  void finish(OnRecord&& on_record) {
    if (!tail_.empty()) on_record(std::string_view(tail_));
    tail_.clear();
  }

 private:
  char sep_;
  std::string tail_;
};

// The text as one word for a POSIX shell: single-quoted, each "'" written as
// '\'' ; an empty text is ''.
std::string shell_quote(std::string_view text);

// A whole decimal number that fits T; one leading "+" is allowed (and a "-"
// for signed types, but not both). None for anything else.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

inline std::optional<std::uint32_t> parse_u32(std::string_view s) {
  return parse_number<std::uint32_t>(s);
}

}  // namespace corvalent::text
