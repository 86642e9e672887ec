// Many refs and stashes: the stash list (stash::list, and the `stashes` call
// through the desktop's dispatcher with its JSON reply) against
// `git stash list`, and the history's load (log::load) of a repository with
// thousands of branches and tags against `git log` of the same rows plus
// `git for-each-ref`, and what an open shows of the refs (the history's first
// page, the branches, the tags, the worktree list) against git's walk and
// one listing of every ref. Ours and git's run alternately, so load on the machine
// hits both alike; prints min and median of each and their ratios.
//
//   refs_bench [--runs N] --stashes REPO... --refs REPO...

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../lib/desktop_app.hpp"
#include "../lib/plain_git.hpp"
#include "corvalent/git.hpp"
#include "corvalent/log.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/stash.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::git_seconds;
using bench::seconds_since;

using bench::BenchApp;

std::shared_ptr<BenchApp> bench_app() {
  static std::shared_ptr<BenchApp> app = bench::new_app();
  return app;
}

std::size_t call(const std::string& name, const std::string& repo,
                 std::shared_ptr<BenchApp> app = bench_app(), const char* key = "repo") {
  return bench::call(app, name, {{key, repo}}).size();
}

double min_of(std::vector<double> v) {
  return *std::min_element(v.begin(), v.end());
}
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const std::string& name, const std::vector<double>& ours,
            const std::vector<double>& git) {
  std::printf(
      "%-52s ours min %8.1f ms med %8.1f ms | git min %8.1f ms med %8.1f ms | ratio min "
      "%5.2fx med %5.2fx\n",
      name.c_str(), min_of(ours) * 1e3, median_of(ours) * 1e3, min_of(git) * 1e3,
      median_of(git) * 1e3, min_of(ours) / min_of(git), median_of(ours) / median_of(git));
  std::fflush(stdout);
}

// Runs `ours` and `git` alternately, `runs` times each, after one warm-up of each.
void compare(const std::string& name, int runs, const std::function<double()>& ours,
             const std::function<double()>& git) {
  ours();
  git();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    b.push_back(git());
  }
  report(name, a, b);
}

std::string base(const std::string& path) {
  auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> stashes, refs, folders;
  std::vector<std::string>* into = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(3, std::atoi(argv[++i]));
    } else if (a == "--stashes") {
      into = &stashes;
    } else if (a == "--refs") {
      into = &refs;
    } else if (a == "--folders") {
      into = &folders;
    } else if (into) {
      into->push_back(a);
    }
  }
  for (const auto& dir : stashes) {
    auto repo = corvalent::repo::open(dir);
    if (!repo) std::exit(1);
    const std::string L = base(dir) + " ";
    std::size_t count = 0;
    auto git = [&] { return git_seconds(dir, {"stash", "list"}); };
    compare(
        L + "stash::list", runs,
        [&] {
          auto t = Clock::now();
          auto l = corvalent::stash::list(*repo);
          if (!l) std::exit(1);
          count = l->size();
          return seconds_since(t);
        },
        git);
    std::size_t bytes = 0;
    compare(
        L + "invoke stashes (JSON reply)", runs,
        [&] {
          auto t = Clock::now();
          bytes = call("stashes", dir);
          return seconds_since(t);
        },
        git);
    std::printf("%-52s %zu stashes, reply %zu bytes\n", (L + "size").c_str(), count, bytes);
  }
  for (const auto& dir : refs) {
    auto repo = corvalent::repo::open(dir);
    if (!repo) std::exit(1);
    const std::string L = base(dir) + " ";
    compare(
        L + "log::load", runs,
        [&] {
          auto t = Clock::now();
          auto l = corvalent::log::load(*repo);
          if (!l) std::exit(1);
          return seconds_since(t);
        },
        [&] {
          auto t = Clock::now();
          git_seconds(dir, {"log", "--topo-order", "--all",
                            "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x1e", "HEAD"});
          git_seconds(dir, {"for-each-ref", "--format=%(objectname) %(refname)"});
          return seconds_since(t);
        });
    // What an open shows of the refs, in a new state each time: the first
    // history page, then the branches, the tags and the worktree list the
    // page asks for next; against git's walk and one listing of every ref
    // with the same fields, one after the other.
    compare(
        L + "open: first page, branches, tags, worktrees", runs,
        [&] {
          auto app = bench::new_app();
          auto t = Clock::now();
          bench::call(app, "log_page", {{"repo", dir}, {"offset", 0}, {"limit", 200}});
          for (const char* name : {"branches", "tags"}) call(name, dir, app);
          bench::call(app, "worktrees", {{"repo", dir}, {"detail", false}});
          return seconds_since(t);
        },
        [&] {
          auto t = Clock::now();
          git_seconds(dir, {"log", "--topo-order", "--all",
                            "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x1e", "HEAD"});
          git_seconds(
              dir, {"for-each-ref", corvalent::git::format_arg(corvalent::refs::kFormat, "%00")});
          return seconds_since(t);
        });
  }
  // A repository with many ignored folders opened by a new application
  // state (its watch starts), against `git status`; then a call for another
  // repository made at once, while the first one's folders are walked,
  // against `git status` there.
  if (folders.size() == 2) {
    const std::string& big = folders[0];
    const std::string& other = folders[1];
    std::vector<double> open, open_git, next, next_git;
    for (int i = 0; i <= runs; ++i) {
      auto app = bench::new_app();
      auto t = Clock::now();
      call("open_repo", big, app, "path");
      double a = seconds_since(t);
      t = Clock::now();
      call("repo_info", other, app);
      double b = seconds_since(t);
      double ga = git_seconds(big, {"status", "--porcelain=v2", "--branch", "-z"});
      double gb = git_seconds(other, {"status", "--porcelain=v2", "--branch", "-z"});
      if (i == 0) continue;  // warm-up
      open.push_back(a);
      next.push_back(b);
      open_git.push_back(ga);
      next_git.push_back(gb);
    }
    report(base(big) + " first open_repo (watch started)", open, open_git);
    report(base(big) + " another repository's repo_info next", next, next_git);
  }
  return 0;
}
