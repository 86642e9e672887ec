#pragma once
// Real repositories in temporary folders, isolated from the user's own git
// configuration (temporary HOME, no system config, fixed dates).

#include <filesystem>
#include <string>
#include <vector>

#include "corvalent/repo.hpp"

namespace corvalent::testing {

// Points HOME at a temporary folder and fixes git's identity and dates for the
// whole test process. Idempotent.
void isolate_git();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Runs a program (no shell) and returns its stdout; fails the test on a
// non-zero exit.
std::string sh(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
               const std::string& input = {});

class TestRepo {
 public:
  // A fresh repository on branch "main" (bare when asked).
  explicit TestRepo(bool bare = false);
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }

  // git with the given arguments in the repository; stdout; fails on error.
  std::string git(const std::vector<std::string>& args, const std::string& input = {});
  void write(const std::string& rel, const std::string& contents);
  std::string read(const std::string& rel) const;
  // Writes the files, stages everything and commits; returns the new id.
  // Each commit gets a date one minute after the previous one.
  std::string commit(const std::string& message,
                     const std::vector<std::pair<std::string, std::string>>& files = {});
  std::string head();

 private:
  TempDir dir_;
  int tick_ = 0;
};

// Whole-file helpers for test files (parent folders are created).
void write_file(const std::filesystem::path& p, const std::string& text);
std::string read_file(const std::filesystem::path& p);

// The library's handle of a test repository (work tree and .git folder).
repo::Repo handle(const TestRepo& r);

// Output of a git run without its final line feeds.
std::string trimmed(std::string s);

}  // namespace corvalent::testing
