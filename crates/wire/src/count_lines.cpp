
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "corvalent/fd.hpp"
#include "vand_wire/wire.hpp"

namespace vand_wire {

namespace {

// Files larger than this get no line count: counting a big file (a build
// output, a data dump) would cost more than the number is worth in a listing.
constexpr std::size_t kMaxCountBytes = 1'000'000;

}  // namespace

std::optional<std::uint32_t> count_lines(const std::string& path) {
  // A symbolic link is what git diffs of it: its target's text, one line
  // without a newline, whatever it points at (a folder, itself, nothing).
  if (struct stat st; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 1;
  // Up to the limit and no more: a file that grew past it since it was
  // listed is refused rather than counted in part.
  auto read = corvalent::io::read_regular_file(path.c_str(), kMaxCountBytes);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  if (bytes.empty()) return 0;
  if (looks_binary(bytes)) return std::nullopt;
  auto lines = static_cast<std::uint32_t>(std::ranges::count(bytes, '\n'));
  if (bytes.back() != '\n') ++lines;
  return lines;
}

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, 8'000).find('\0') != std::string_view::npos;
}

}  // namespace vand_wire
