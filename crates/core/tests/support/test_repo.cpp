/*
 * Drives the real git program inside a temporary folder, with commit() and head() going through
 * the same git() helper. Repository handles are built from paths alone, without asking git.
 */
#include "test_repo.hpp"

#include <stdlib.h>

namespace corvalent::testing {

TestRepo::TestRepo(bool bare) {
  isolate_git();
  if (bare) {
    sh(path(), {"git", "init", "-q", "--bare", "-b", "main"});
  } else {
    sh(path(), {"git", "init", "-q", "-b", "main"});
  }
}

std::string TestRepo::git(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return sh(path(), argv, input);
}

void TestRepo::write(const std::string& rel, const std::string& contents) {
  write_file(path() / rel, contents);
}

std::string TestRepo::read(const std::string& rel) const {
  return read_file(path() / rel);
}

std::string TestRepo::commit(const std::string& message,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, contents] : files) write(rel, contents);
  git({"add", "-A"});
  // The counter goes up before it is used, so the first commit is dated 1700000060 and the second
  // 1700000120. Both dates go into the process environment, where they stay set after the commit
  // for later git runs.
  std::string date = std::to_string(1700000000 + 60 * ++tick_) + " +0000";
  setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string TestRepo::head() {
  return trimmed(git({"rev-parse", "HEAD"}));
}

repo::Repo handle(const TestRepo& r) {
  return handle(r.path());
}

repo::Repo handle(const std::filesystem::path& work_tree) {
  return {work_tree.string(), (work_tree / ".git").string()};
}

}  // namespace corvalent::testing
