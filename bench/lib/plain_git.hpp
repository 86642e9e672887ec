// Plain git as the benchmarks compare against: the same `-c` flags the
// program passes, output to /dev/null, its wall time and peak resident size.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvalent/git.hpp"

namespace bench {

struct GitRun {
  double seconds = 0;
  long max_rss_kb = 0;
};

// (A spawned child's peak starts from the parent's size, so the peak is only
// meaningful while this process is still small.)
inline GitRun run_git(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", cwd};
  const auto& prefix = corvalent::git::fixed_prefix();
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", &fa, nullptr, cargv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run git\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  GitRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

// Plain git's wall time alone.
inline double git_seconds(const std::string& cwd, const std::vector<std::string>& args) {
  return run_git(cwd, args).seconds;
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace bench
