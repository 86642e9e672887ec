// Blame of a large file with a long history: blame::blame (git's porcelain
// blame run plus our parse) against the bare `git blame --porcelain` runs.
// The fixture repository is generated once with fast-import.
//
//   BLAME_BENCH_LINES (default 20000) and BLAME_BENCH_COMMITS (default 400)
//   size the generated file and its history.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "corvalent/blame.hpp"
#include "corvalent/git.hpp"
#include "corvalent/process.hpp"

namespace fs = std::filesystem;
using namespace corvalent;

namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

process::Output run_git(const std::string& cwd, std::vector<std::string> args,
                        const std::optional<std::string>& input = std::nullopt) {
  process::SpawnOptions opts;
  opts.program = git::binary();
  opts.args = std::move(args);
  opts.cwd = cwd;
  opts.env = {{"LC_ALL", "C"}};
  auto out = process::run(std::move(opts), input);
  if (!out || out->code != 0) {
    std::fprintf(stderr, "git failed: %s\n", out ? out->err.c_str() : "spawn");
    std::exit(1);
  }
  return std::move(*out);
}

void append_data(std::string& s, const std::string& data) {
  s += "data " + std::to_string(data.size()) + "\n" + data + "\n";
}

// A repository whose big.txt has `lines` lines changed over `commits` commits.
struct Fixture {
  fs::path dir;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "blame-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    setenv("HOME", dir.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    process::ignore_sigpipe();
    run_git(dir, {"init", "-q", "-b", "main"});

    std::size_t n = env_size("BLAME_BENCH_LINES", 20000);
    std::size_t commits = env_size("BLAME_BENCH_COMMITS", 400);
    std::mt19937 rng(42);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) {
      lines.push_back("    value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) +
                      ");  // line " + std::to_string(i));
    }
    std::string stream;
    for (std::size_t c = 0; c < commits; ++c) {
      if (c > 0) {
        // A few edits in clusters, as real histories have.
        for (int k = 0; k < 6; ++k) {
          std::size_t at = rng() % lines.size();
          for (std::size_t j = at; j < std::min(lines.size(), at + 1 + rng() % 8); ++j) {
            lines[j] = "    edited_" + std::to_string(c) + "_" + std::to_string(j) + "();";
          }
        }
        std::size_t at = rng() % lines.size();
        lines.insert(lines.begin() + static_cast<long>(at), "  // added in " + std::to_string(c));
      }
      std::string content;
      for (const auto& l : lines) content += l + "\n";
      stream += "commit refs/heads/main\n";
      std::string when = std::to_string(1700000000 + c * 60) + " +0000\n";
      stream += "author Bench Author <bench@example.com> " + when;
      stream += "committer Bench Author <bench@example.com> " + when;
      append_data(stream, "change " + std::to_string(c) + "\n");
      stream += "M 100644 inline big.txt\n";
      append_data(stream, content);
    }
    run_git(dir, {"fast-import", "--quiet"}, stream);
    run_git(dir, {"checkout", "-q", "main"});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_corvalent_blame(benchmark::State& state) {
  repo::Repo repo{fixture().dir.string(), (fixture().dir / ".git").string()};
  for (auto _ : state) {
    auto b = blame::blame(repo, "big.txt", std::string("HEAD"));
    if (!b) state.SkipWithError(b.error().display().c_str());
    benchmark::DoNotOptimize(b);
  }
}

void git_blame(benchmark::State& state, std::vector<std::string> args) {
  std::string dir = fixture().dir.string();
  for (auto _ : state) {
    auto out = run_git(dir, args);
    benchmark::DoNotOptimize(out);
  }
}

void BM_git_blame_porcelain(benchmark::State& state) {
  git_blame(state, {"blame", "--porcelain", "HEAD", "--", "big.txt"});
}

// The same git work as blame::blame does (it ignores white space).
void BM_git_blame_porcelain_w(benchmark::State& state) {
  git_blame(state, {"blame", "--porcelain", "-w", "HEAD", "--", "big.txt"});
}

// The parse alone, on git's output.
void BM_parse_only(benchmark::State& state) {
  auto out =
      run_git(fixture().dir.string(), {"blame", "--porcelain", "-w", "HEAD", "--", "big.txt"});
  for (auto _ : state) {
    auto b = blame::parse(out.out, "big.txt", std::string("HEAD"));
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.out.size()));
}

// The runs alternated in each iteration, so that load from elsewhere on the
// machine hits them alike; the counters give the mean times and the ratios of
// ours to plain `git blame --porcelain` and to the same run with -w.
void BM_ratio_to_git(benchmark::State& state) {
  repo::Repo repo{fixture().dir.string(), (fixture().dir / ".git").string()};
  std::string dir = fixture().dir.string();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double ours = 0, plain = 0, with_w = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = run_git(dir, {"blame", "--porcelain", "HEAD", "--", "big.txt"});
    auto t1 = Clock::now();
    auto b = run_git(dir, {"blame", "--porcelain", "-w", "HEAD", "--", "big.txt"});
    auto t2 = Clock::now();
    auto c = blame::blame(repo, "big.txt", std::string("HEAD"));
    auto t3 = Clock::now();
    if (!c) state.SkipWithError(c.error().display().c_str());
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    plain += ms(t1 - t0);
    with_w += ms(t2 - t1);
    ours += ms(t3 - t2);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["git_ms"] = plain / n;
  state.counters["git_w_ms"] = with_w / n;
  state.counters["ours_ms"] = ours / n;
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
  state.counters["ratio_w"] = with_w > 0 ? ours / with_w : 0;
}

}  // namespace

BENCHMARK(BM_ratio_to_git)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_git_blame_porcelain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_git_blame_porcelain_w)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_corvalent_blame)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_parse_only)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
