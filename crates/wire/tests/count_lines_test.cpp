// ctest-label: unit
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "vand_wire/wire.hpp"
#include "wire_fixture.hpp"

namespace vand_wire {
namespace {

std::string with_nul_at(std::size_t size, std::size_t pos) {
  std::string s(size, 'a');
  s[pos] = '\0';
  return s;
}

TEST(CountLines, Table) {
  testing::TempDir dir;
  std::string exactly_limit(1'000'000, 'x');
  exactly_limit[999'999] = '\n';
  struct Case {
    const char* name;
    std::string contents;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"empty", "", 0},
      {"newline", "\n", 1},
      {"two_lines", "a\nb", 2},
      {"two_lines_ended", "a\nb\n", 2},
      {"blank_lines", "\n\n\na", 4},
      {"nul_at_7999", with_nul_at(9000, 7999), std::nullopt},
      {"nul_at_0", with_nul_at(10, 0), std::nullopt},
      {"nul_at_8000", with_nul_at(9000, 8000), 1},
      {"at_limit", exactly_limit, 1},
      {"over_limit", std::string(1'000'001, '\n'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_lines(dir.file(c.name, c.contents)), c.expected);
  }
}

// A symbolic link is one line, its target's text, as git diffs it: not the
// lines of a file it points at, and also when it points at a folder, at
// nothing or at itself.
TEST(CountLines, LinksAreTheirOneLine) {
  testing::TempDir dir;
  auto target = dir.file("target", "x\ny\n");
  namespace fs = std::filesystem;
  fs::create_symlink(target, dir.path() / "to-file");
  fs::create_symlink("..", dir.path() / "up");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  for (const char* link : {"to-file", "up", "dangling", "loop-a"}) {
    EXPECT_EQ(count_lines((dir.path() / link).string()), 1u) << link;
  }
  // A link on the way to a file is followed like any folder.
  fs::create_directory(dir.path() / "d");
  dir.file("d/f", "1\n2\n3\n");
  fs::create_symlink("d", dir.path() / "via");
  EXPECT_EQ(count_lines((dir.path() / "via/f").string()), 3u);
}

TEST(CountLines, NotCountable) {
  testing::TempDir dir;
  EXPECT_EQ(count_lines((dir.path() / "missing").string()), std::nullopt);
  EXPECT_EQ(count_lines(dir.path().string()), std::nullopt);
  EXPECT_EQ(count_lines("/dev/null"), std::nullopt);  // not a regular file

  if (::geteuid() != 0) {  // root reads files regardless of their mode
    auto locked = dir.file("locked", "a\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(count_lines(locked), std::nullopt);
  }
}

}  // namespace
}  // namespace vand_wire
