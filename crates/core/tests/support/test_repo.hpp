#pragma once
// Real repositories in temporary folders, isolated from the user's own git
// configuration (temporary HOME, no system config, fixed dates).

#include <filesystem>
#include <string>
#include <vector>

#include "corvalent/repo.hpp"
#include "corvalent/testing.hpp"

namespace corvalent::testing {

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

// The library's handle of a test repository (work tree and .git folder).
repo::Repo handle(const TestRepo& r);
repo::Repo handle(const std::filesystem::path& work_tree);

}  // namespace corvalent::testing
