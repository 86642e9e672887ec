#pragma once
// What the tests of every component share: temporary folders, an isolated
// git environment, program runs, whole files and hand-built frames.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalent::testing {

// Points HOME at a temporary folder and fixes git's identity and dates for the
// whole test process (children inherit it). Idempotent.
void isolate_git();
// The variables isolate_git sets, for children given an environment of their
// own, and the temporary HOME.
const std::vector<std::pair<std::string, std::string>>& git_env();
const std::string& test_home();

// A unique temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Canonical, so it compares equal to what git prints.
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes the file `name` in the folder; its path.
  std::string file(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Runs a program (no shell) in the isolated environment and returns its
// stdout; fails the test when it cannot start or exits non-zero.
std::string sh(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
               const std::string& input = {});

// Whole-file helpers (parent folders are created; a failed write throws).
void write_file(const std::filesystem::path& p, std::string_view contents);
std::string read_file(const std::filesystem::path& p);
// Writes an executable file.
void write_script(const std::filesystem::path& path, std::string_view text);

// Text without its final line ends.
std::string trimmed(std::string s);

// Puts `dir` first on PATH until destroyed.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& dir);
  ~PathFirst();
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// A 4-byte big-endian length.
std::string be32(std::uint32_t n);
// A whole frame built by hand, independent of any encoder under test: the two
// lengths around the header and the body.
std::string frame_bytes(std::string_view header, std::string_view body = {});

}  // namespace corvalent::testing
