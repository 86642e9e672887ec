// The find bar's search as the page makes it while the user types: one
// log_search call per key, a key every 200 ms (each pause is past the page's
// 180 ms wait, so every key starts a search), through the desktop's command
// dispatcher on one window, against one `git log --grep` of the whole text.
// The measure is from the last call to its reply, the searches it replaced
// still running or stopped; ours and git's alternate in one run, and the
// ratio of their medians is printed (goal 1.3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../lib/desktop_app.hpp"
#include "../lib/plain_git.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::git_seconds;
using bench::seconds_since;

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Typed {
  double last = 0;      // from the last key's call to its reply
  int replaced = 0;     // earlier searches answered as replaced
  std::string matches;  // the last reply
};

// Types `text` a key at a time into a history already loaded.
Typed type_search(const std::shared_ptr<bench::BenchApp>& app, const std::string& repo,
                  const std::string& text, std::chrono::milliseconds gap) {
  std::vector<std::shared_ptr<bench::WaitReply>> replies;
  Clock::time_point last_call;
  for (std::size_t n = 1; n <= text.size(); ++n) {
    if (n > 1) std::this_thread::sleep_for(gap);
    auto reply = std::make_shared<bench::WaitReply>();
    corvalent::commands::Request req{
        .name = "log_search",
        .args = {{"repo", repo}, {"filter", {{"text", text.substr(0, n)}}}},
        .window = "main",
        .app = app,
        .reply = reply};
    last_call = Clock::now();
    if (!corvalent::commands::invoke_handler(req)) std::exit(1);
    replies.push_back(reply);
  }
  Typed out;
  auto [ok, json] = replies.back()->wait();
  out.last = seconds_since(last_call);
  if (!ok) {
    std::fprintf(stderr, "the last search failed: %s\n", json.c_str());
    std::exit(1);
  }
  out.matches = json;
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    if (!replies[i]->wait().first) ++out.replaced;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string repo;
  std::string text = "memory leak";
  int runs = 5;
  int gap_ms = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--repo") {
      repo = argv[i + 1];
    } else if (a == "--text") {
      text = argv[i + 1];
    } else if (a == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--gap-ms") {
      gap_ms = std::max(0, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (repo.empty()) {
    std::fprintf(stderr,
                 "usage: corvalent_bench_search --repo PATH [--text T] [--runs N] [--gap-ms MS]\n");
    return 2;
  }
  auto app = bench::new_app();
  // The history is loaded once, as the open window has it.
  bench::call(app, "log_page", {{"repo", repo}, {"offset", 0}, {"limit", 200}});

  // The same search git runs for the find bar, the whole text at once.
  const std::vector<std::string> git_args{"log",
                                          "--no-show-signature",
                                          "--format=%H",
                                          "--exclude=refs/corvalent/*",
                                          "--all",
                                          "-i",
                                          "--fixed-strings",
                                          "HEAD",
                                          "--grep=" + text};
  std::vector<double> ours, git;
  int replaced = 0;
  std::string matches;
  for (int r = 0; r < runs; ++r) {
    git.push_back(git_seconds(repo, git_args));
    auto typed = type_search(app, repo, text, std::chrono::milliseconds(gap_ms));
    ours.push_back(typed.last);
    replaced += typed.replaced;
    matches = typed.matches;
  }
  std::printf("typed \"%s\", a key every %d ms (%zu searches a run, %d runs; %d replaced in all)\n",
              text.c_str(), gap_ms, text.size(), runs, replaced);
  std::printf("last key to its reply  median %8.1f ms  min %8.1f ms\n", median_of(ours) * 1e3,
              *std::min_element(ours.begin(), ours.end()) * 1e3);
  std::printf("git log --grep whole   median %8.1f ms  min %8.1f ms\n", median_of(git) * 1e3,
              *std::min_element(git.begin(), git.end()) * 1e3);
  std::printf("ratio %.2fx (goal 1.3x)   matches: %zu bytes of reply\n",
              median_of(ours) / median_of(git), matches.size());
  return 0;
}
