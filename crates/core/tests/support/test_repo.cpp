#include "test_repo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "corvalent/process.hpp"

namespace corvalent::testing {

namespace fs = std::filesystem;

void isolate_git() {
  static std::once_flag once;
  std::call_once(once, [] {
    process::ignore_sigpipe();
    std::string tmpl = (fs::temp_directory_path() / "corvalent-home-XXXXXX").string();
    char* home = mkdtemp(tmpl.data());
    if (!home) std::abort();
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("GIT_CONFIG_GLOBAL");
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    setenv("GIT_AUTHOR_NAME", "Test Author", 1);
    setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
    setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);
    setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    std::ofstream(std::string(home) + "/.gitconfig")
        << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test User\n\temail = "
           "user@example.com\n"
           "[protocol \"file\"]\n\tallow = always\n";
  });
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "corvalent-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  // Canonical, so it compares equal to what git prints.
  path_ = fs::canonical(p);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string sh(const fs::path& cwd, const std::vector<std::string>& argv,
               const std::string& input) {
  isolate_git();
  process::SpawnOptions opts;
  opts.program = argv.at(0);
  opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd.string();
  auto out = process::run(opts, input.empty() ? std::nullopt : std::optional<std::string>(input));
  if (!out) {
    ADD_FAILURE() << "could not run " << argv[0] << ": errno " << out.error().err;
    return {};
  }
  if (out->code != 0) {
    std::ostringstream cmd;
    for (const auto& a : argv) cmd << a << ' ';
    ADD_FAILURE() << cmd.str() << "exited " << out->code << ": " << out->err;
  }
  return out->out;
}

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
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
}

std::string TestRepo::read(const std::string& rel) const {
  std::ifstream in(path() / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TestRepo::commit(const std::string& message,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, contents] : files) write(rel, contents);
  git({"add", "-A"});
  std::string date = std::to_string(1700000000 + 60 * ++tick_) + " +0000";
  setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string TestRepo::head() {
  std::string h = git({"rev-parse", "HEAD"});
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  return h;
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

repo::Repo handle(const TestRepo& r) {
  return {r.str(), r.str() + "/.git"};
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace corvalent::testing
