// History benchmark: log::load, Log::page, Log::row_of and Log::search on
// large generated repositories, each printed as a ratio to the plain git run
// that does the same work (its "floor"). Where both take milliseconds the
// two run alternately in each iteration, so load on the machine hits both
// alike. Arguments after the benchmark library's own flags are repository
// folders (see bench/run).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvalent/log.hpp"
#include "corvalent/process.hpp"
#ifdef CORVALENT_BENCH_DESKTOP
#include "../lib/desktop_app.hpp"
#include "../lib/plain_git.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using corvalent::log::Log;

// The separators are spelled as git escapes, so git writes the NUL and 0x1e bytes itself. A real
// NUL in the argument would end the C string handed to posix_spawnp.
constexpr const char* kFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x1e";

using bench::GitRun;
using bench::run_git;

// Returns the field's figure in kB, or 0 when the field isn't there. The colon is part of the key,
// so a name can't match a longer field that starts the same way.
long proc_status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    // stol skips the blanks before the number and stops at the unit, so "VmRSS:   10240 kB" gives
    // 10240.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Writing 5 here makes the kernel lower VmHWM to the present resident size, so a later reading
// covers only what happened since. The temporary stream closes at the end of the statement, which
// flushes the write before the function returns.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

using bench::seconds_since;

// Samples in seconds. The two lists may differ in length: a page's floor gets three samples, while
// ours gets one per iteration of every run the library makes, its trial runs for choosing an
// iteration count included.
struct Measure {
  std::vector<double> ours, floor;
};

// Filled while the benchmarks run, printed as a table at the end.
std::vector<std::pair<std::string, Measure>> g_measures;
// Results with no ratio to git, such as memory figures, printed after the table in the order they
// were added.
std::vector<std::pair<std::string, std::string>> g_notes;

// Finds the entry by name or adds an empty one, so separate benchmarks can fill the two sides of
// one row. The reference points into a vector: adding another new name may move the entries and
// leave it dangling.
Measure& measure(const std::string& name) {
  for (auto& [n, m] : g_measures) {
    if (n == name) return m;
  }
  g_measures.emplace_back(name, Measure{});
  return g_measures.back().second;
}

// The registered benchmarks keep a plain pointer to this object, so it must stay at one address
// and outlive the benchmark run.
struct RepoBench {
  std::string label;
  corvalent::repo::Repo repo;
  std::unique_ptr<Log> log;  // loaded once, read by the page, lookup and search measures
  std::string search_text = "cache lane";

  // Loads on the first call and returns the same log after that; a failed load ends the process.
  // The reference is good only until log is reset.
  const Log& get_log() {
    if (!log) {
      auto l = corvalent::log::load(repo);
      if (!l) {
        std::fprintf(stderr, "load failed: %s\n", l.error().display().c_str());
        std::exit(1);
      }
      log = std::make_unique<Log>(std::move(*l));
    }
    return *log;
  }
  // Returned by value, so the page measures can append their --skip and -n200 to a copy of their
  // own.
  std::vector<std::string> log_floor() const {
    return {"log", "--topo-order", kFormat, "--all", "HEAD"};
  }
};

// Each iteration runs the git floor and then ours; the reported time is ours.
void paired(benchmark::State& state, const std::string& name, const std::string& cwd,
            const std::vector<std::string>& floor_args, const std::function<void()>& ours) {
  Measure& m = measure(name);
  for (auto _ : state) {
    // The library never sees this time: it reports only what SetIterationTime is given, so a
    // benchmark that calls paired has to be registered with UseManualTime.
    m.floor.push_back(run_git(cwd, floor_args).seconds);
    auto t = Clock::now();
    ours();
    double s = seconds_since(t);
    m.ours.push_back(s);
    state.SetIterationTime(s);
  }
}

// Only registers; the bodies run later, from RunSpecifiedBenchmarks. The outer lambdas therefore
// copy dir, L and the pointer, which are gone by then as locals, while the inner ones may capture
// by reference because paired calls them before it returns.
void register_repo(RepoBench* b) {
  const std::string dir = b->repo.path;
  const std::string L = b->label + " ";

  // Memory first, while nothing else is loaded: the peak during one load
  // and what the log keeps.
  benchmark::RegisterBenchmark(
      (L + "log::load memory").c_str(),
      [=](benchmark::State& s) {
        for (auto _ : s) {
          // A log that is still loaded would raise the baseline and make get_log return without
          // loading anything.
          b->log.reset();
          long before = proc_status_kb("VmRSS");
          // The peak is reset after the baseline is read and just before the load, so an earlier,
          // higher peak can't pass for this load's.
          reset_peak_rss();
          const Log& log = b->get_log();
          long peak = proc_status_kb("VmHWM");
          long kept = proc_status_kb("VmRSS");
          // At least 1, so an empty history doesn't divide by zero in the figures per commit.
          long rows = std::max<long>(1, long(log.size()));
          s.counters["peak_MiB"] = double(peak - before) / 1024;
          s.counters["kept_MiB"] = double(kept - before) / 1024;
          // The sizes are in kB and the divisions drop the remainder: a growth of 51200 kB over
          // 100000 commits prints as 50 MiB and 524 bytes/commit.
          g_notes.emplace_back(L + "log::load peak RSS growth",
                               std::to_string((peak - before) / 1024) + " MiB, " +
                                   std::to_string((peak - before) * 1024 / rows) + " bytes/commit");
          g_notes.emplace_back(L + "Log kept in memory",
                               std::to_string((kept - before) / 1024) + " MiB, " +
                                   std::to_string((kept - before) * 1024 / rows) + " bytes/commit");
          // footprint() is taken as bytes, unlike the kB figures above, hence the shift by 20 to
          // get MiB.
          g_notes.emplace_back(L + "Log's own columns and index",
                               std::to_string(log.footprint() >> 20) + " MiB, " +
                                   std::to_string(log.footprint() / std::size_t(rows)) +
                                   " bytes/commit (goal 400)");
          // The reference log dangles from here on, so everything that reads it has to come
          // before.
          b->log.reset();
          // A dropped log's memory goes back to the system.
          g_notes.emplace_back(L + "left after the log was dropped",
                               std::to_string((proc_status_kb("VmRSS") - before) / 1024) + " MiB");
        }
      })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark((L + "log::load").c_str(),
                               [=](benchmark::State& s) {
                                 paired(s, L + "log::load", dir, b->log_floor(), [&] {
                                   // A separate log for each iteration, leaving the shared one
                                   // alone. It is freed when the lambda returns, before paired
                                   // stops the clock, so the time includes the freeing.
                                   auto l = corvalent::log::load(b->repo);
                                   if (!l) std::exit(1);
                                   benchmark::DoNotOptimize(l);
                                 });
                                 // Outside the timed loop, so a first load of the shared log here
                                 // doesn't count.
                                 s.counters["rows"] = double(b->get_log().size());
                                 s.counters["max_lanes"] = b->get_log().max_lanes;
                               })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);

  for (const char* where : {"start", "middle", "end"}) {
    // The git run and the Log::page run below both use this name, one filling floor and the other
    // ours.
    const std::string name = L + "Log::page 200 at " + where;
    const std::string w = where;
    // Worked out when a benchmark runs, since it needs the loaded log. With 1000 commits the
    // offsets are 0, 500 and 800; with 150 the end is 0, where the unsigned subtraction would
    // otherwise wrap to a huge number.
    auto offset = [b, w]() -> std::uint64_t {
      std::uint64_t total = b->get_log().size();
      if (w == "start") return 0;
      if (w == "middle") return total / 2;
      return total > 200 ? total - 200 : 0;
    };
    // git's cheapest way to the same page: the whole walk, skipping to it.
    benchmark::RegisterBenchmark((L + "git page floor at " + where).c_str(),
                                 [=](benchmark::State& s) {
                                   auto args = b->log_floor();
                                   args.push_back("--skip=" + std::to_string(offset()));
                                   args.push_back("-n200");
                                   Measure& m = measure(name);
                                   for (auto _ : s) {
                                     double t = run_git(dir, args).seconds;
                                     m.floor.push_back(t);
                                     s.SetIterationTime(t);
                                   }
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
      const Log& log = b->get_log();
      // The log and the offset are fetched before the loop, so neither loading nor counting is
      // timed.
      const std::uint64_t o = offset();
      Measure& m = measure(name);
      for (auto _ : s) {
        auto t = Clock::now();
        auto p = log.page(o, 200);
        benchmark::DoNotOptimize(p);
        // Read while p is still alive, so freeing the page isn't in this sample. The library times
        // the loop by its own clock here, so its figure can differ a little from the table's.
        m.ours.push_back(seconds_since(t));
      }
    })->Unit(benchmark::kMicrosecond);
  }

  benchmark::RegisterBenchmark((L + "Log::row_of").c_str(),
                               [=](benchmark::State& s) {
                                 const Log& log = b->get_log();
                                 // A 12-digit prefix of the middle commit's id, so both sides have
                                 // to resolve an abbreviated revision and not just compare a full
                                 // one.
                                 const std::string rev = log.row(log.size() / 2).oid.substr(0, 12);
                                 paired(s, L + "Log::row_of", dir,
                                        {"rev-parse", "-q", "--verify", rev + "^{commit}"}, [&] {
                                          auto row = log.row_of(b->repo, rev);
                                          // A failed lookup ends the run, so its time never enters
                                          // the mean.
                                          if (!row) std::exit(1);
                                          benchmark::DoNotOptimize(row);
                                        });
                               })
      ->UseManualTime()
      ->Iterations(30)
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark((L + "Log::search text").c_str(),
                               [=](benchmark::State& s) {
                                 const Log& log = b->get_log();
                                 corvalent::log::LogFilter filter;
                                 // The same text goes to git's --grep below, so a change to
                                 // search_text moves both sides together.
                                 filter.text = b->search_text;
                                 std::size_t hits = 0;
                                 paired(s, L + "Log::search text", dir,
                                        {"log", "--format=%H", "--all", "-i", "--fixed-strings",
                                         "HEAD", "--grep=" + b->search_text},
                                        [&] {
                                          auto found = log.search(b->repo, filter);
                                          // Keeps the last iteration's count; a failed search
                                          // shows as 0 hits.
                                          hits = found ? found->size() : 0;
                                          benchmark::DoNotOptimize(found);
                                        });
                                 s.counters["hits"] = double(hits);
                               })
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

#ifdef CORVALENT_BENCH_DESKTOP
// A page of the history as the page receives it: the call through the
// dispatcher and the task runtime, the JSON reply included, from the log the
// application state keeps loaded.
std::shared_ptr<bench::BenchApp> bench_app() {
  // A clock that stands still keeps the loaded log current, so each call
  // measures the page itself, not the signature check after 1.5 s.
  static std::shared_ptr<bench::BenchApp> app = bench::new_app([] { return Clock::time_point(); });
  // Built on the first call and shared by every repository's invoke measures.
  return app;
}

// The limit matches the -n200 of the git floor. A rejected call ends the process inside
// bench::call, so a returned string is always a successful reply.
std::string call_log_page(const std::string& repo, std::uint64_t offset) {
  return bench::call(bench_app(), "log_page", {{"repo", repo}, {"offset", offset}, {"limit", 200}});
}

void register_invoke(RepoBench* b) {
  const std::string dir = b->repo.path;
  const std::string L = b->label + " ";
  for (const char* where : {"start", "middle", "end"}) {
    const std::string w = where;
    const std::string name = L + "invoke log_page 200 at " + w;
    const std::string floor_of = L + "Log::page 200 at " + w;
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
      // The first call loads the log into the state's cache.
      std::uint64_t total = b->get_log().size();
      // The same three offsets as for Log::page, because the two measures share a git floor.
      std::uint64_t o = w == "start"    ? 0
                        : w == "middle" ? total / 2
                        : total > 200   ? total - 200
                                        : 0;
      // An untimed call that fills the cache before the loop; its length also gives the reply_KiB
      // counter.
      std::size_t bytes = call_log_page(dir, o).size();
      Measure& m = measure(name);
      if (m.floor.empty()) {
        // The same git page floor as Log::page's, run here when that one was
        // filtered out.
        Measure& page = measure(floor_of);
        if (page.floor.empty()) {
          auto args = b->log_floor();
          args.push_back("--skip=" + std::to_string(o));
          args.push_back("-n200");
          for (int i = 0; i < 3; ++i) page.floor.push_back(run_git(dir, args).seconds);
        }
        m.floor = page.floor;
      }
      for (auto _ : s) {
        auto t = Clock::now();
        auto json = call_log_page(dir, o);
        benchmark::DoNotOptimize(json);
        m.ours.push_back(seconds_since(t));
      }
      s.counters["reply_KiB"] = double(bytes) / 1024;
    })->Unit(benchmark::kMicrosecond);
  }
}
#endif

// An empty list gives 0 instead of dividing by zero.
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / double(v.size());
}
double min_of(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  corvalent::process::ignore_sigpipe();
  // Takes the library's own flags out of argv, so what remains from index 1 on is read as
  // repository folders.
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<RepoBench>> repos;
  for (int i = 1; i < argc; ++i) {
    auto b = std::make_unique<RepoBench>();
    b->repo = corvalent::repo::Repo(argv[i], std::string(argv[i]) + "/.git");
    // "/data/big" gives "big". Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    // Labels start the measure names, so two folders with the same last part would share their
    // samples.
    b->label = b->repo.path.substr(b->repo.path.find_last_of('/') + 1);
    repos.push_back(std::move(b));
  }
  if (repos.empty()) {
    std::fprintf(stderr, "usage: %s [benchmark flags] REPO...\n", argv[0]);
    return 2;
  }
  // git's own peak memory, measured while this process is still small.
  for (auto& b : repos) {
    GitRun r = run_git(b->repo.path, b->log_floor());
    g_notes.emplace_back(b->label + " git log floor peak RSS",
                         std::to_string(r.max_rss_kb / 1024) + " MiB");
  }
  // Benchmarks run in the order they are registered, so all the repositories' own measures come
  // before the desktop ones.
  for (auto& b : repos) register_repo(b.get());
#ifdef CORVALENT_BENCH_DESKTOP
  for (auto& b : repos) register_invoke(b.get());
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-46s %13s %13s %10s %10s\n", "measure (mean)", "ours", "git floor", "ratio",
              "min-ratio");
  for (const auto& [name, m] : g_measures) {
    // A benchmark filter can leave one side without samples; such a row has no ratio and is left
    // out.
    if (m.ours.empty() || m.floor.empty()) continue;
    // Below 1 means ours is faster. Samples of 2 and 4 ms against 10 and 30 ms give a ratio of
    // 3/20 = 0.15 and a min-ratio of 2/10 = 0.2; the minimum is less swayed by a few slow runs.
    std::printf("%-46s %10.3f ms %10.3f ms %9.3gx %9.3gx\n", name.c_str(), mean(m.ours) * 1e3,
                mean(m.floor) * 1e3, mean(m.ours) / mean(m.floor),
                min_of(m.ours) / min_of(m.floor));
  }
  for (const auto& [name, note] : g_notes) std::printf("%-46s %s\n", name.c_str(), note.c_str());
  return 0;
}
