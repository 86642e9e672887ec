#pragma once
// What the tests of every component share: temporary folders, an isolated
// git environment, program runs, whole files and hand-built frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// The git the PATH names now, empty when none: where a wrapper put first on
// the PATH hands its runs.
std::string git_on_path();

// Text without its final line ends.
std::string trimmed(std::string s);

// Sets an environment variable until destroyed, then gives it back its
// earlier value (or unsets it).
class EnvSet {
 public:
  EnvSet(std::string name, const std::string& value);
  ~EnvSet();
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Puts `dir` first on PATH until destroyed.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& dir);

 private:
  EnvSet path_;
};

// A 4-byte big-endian length.
std::string be32(std::uint32_t n);
// A whole frame built by hand, independent of any encoder under test: the two
// lengths around the header and the body.
std::string frame_bytes(std::string_view header, std::string_view body = {});

// A folder made once and shared by every test, and every test process, that
// asks for the same `key` (name it after what the folder holds and how it is
// made: a changed recipe needs a new key). The first caller's `make` fills it
// while the others wait on a lock file; it is kept in the build tree's
// fixture cache (CORVALENT_TEST_FIXTURES overrides the folder). Callers only
// read it, or copy it first.
std::filesystem::path shared_fixture(std::string_view key,
                                     const std::function<void(const std::filesystem::path&)>& make);
// A bare repository made once from a `git fast-import` stream (keyed by the
// stream's bytes), shared as above; `git clone --local` it for a copy.
std::filesystem::path fast_import_fixture(std::string_view name, const std::string& stream);

// How much slower than the reference machine (8 idle cores) this run is:
// CORVALENT_TEST_SLOWDOWN (scripts/test sets it from the cores and the load),
// 1 when unset or not a number >= 1.
double slowdown();
// `base` scaled by the slowdown: the outer bound of a wait, which only
// catches a hang.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);

// The outer bound of a wait on the reference machine: far past any normal
// run, so that only a hang reaches it.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Polls `ready` (every few milliseconds, backing off to 50 ms) until it holds
// or `scaled(limit)` has passed. On failure the result says what was waited
// for, for how long, and what `seen` described on the last look.
//   ASSERT_TRUE(wait_until("two events", [&] { return n == 2; },
//                          [&] { return std::to_string(n) + " events"; }));
::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& ready,
                                      const std::function<std::string()>& seen = {},
                                      std::chrono::milliseconds limit = kWaitLimit);

}  // namespace corvalent::testing
