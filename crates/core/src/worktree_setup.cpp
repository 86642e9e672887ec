// The set-up recipe that prepares a new worktree.
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/glob.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"
#include "corvalent/worktree.hpp"
#include "fmt/format.h"
#include "vand_wire/records.hpp"
#include "worktree_private.hpp"

namespace corvalent::worktree {

using repo::Repo;

// ---- Set-up recipe ---------------------------------------------------------

namespace {

// Fills a new worktree from the main one: untracked paths that match the recipe's patterns are
// copied or linked across, then the recipe's commands run there. One candidate list feeds both the
// copy and the link selection. Progress goes out twice, as events to the caller and as a small
// record file in the worktree's git directory. The mutex-guarded set of running worktrees, read
// together with that file, lets a later query tell a set-up still running here from one that was
// cut short. The work normally runs on a detached thread, with the caller's thread as the
// fallback.
std::vector<std::string> candidates_at(const Location& main) {
  std::vector<std::string> out;
  const git::Args runs[] = {
      {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"},
      {"ls-files", "--others", "--exclude-standard", "--directory", "-z"},
  };
  // One run lists ignored paths and the other plain untracked ones. A run that fails is skipped,
  // so the other still contributes; if both fail, nothing is copied or linked, but the recipe's
  // commands still run.
  for (const auto& args : runs) {
    auto r = git::run(main, args);
    if (!r) continue;
    // With --directory git prints a wholly untracked folder as one entry with a slash at its end.
    // The slash is cut so that "node_modules/" becomes "node_modules", the form that patterns and
    // joins work with.
    for (auto entry : text::split_nonempty(*r, '\0')) {
      while (entry.ends_with("/")) entry.remove_suffix(1);
      if (!entry.empty()) out.emplace_back(entry);
    }
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> candidates(std::string_view main) {
  return candidates_at(Location::parse(main));
}

// The result keeps the order of the candidates, not of the patterns. The break after a match means
// a path that fits two patterns is still listed once.
std::vector<std::string> select_recipe_paths(const std::vector<std::string>& cands,
                                             const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const auto& c : cands) {
    for (const auto& p : patterns) {
      if (glob::matches(p, c)) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

namespace {

void exclude_links_at(const Location& worktree, const std::vector<std::string>& links) {
  if (links.empty()) return;
  auto printed =
      git::try_run(worktree, {"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"});
  if (!printed || printed->empty()) return;
  Location file = worktree.rehost(*printed);
  std::string existing;
  if (fsx::stat(file).exists) {
    auto r = fsx::read(file);
    // A file that cannot be read, or is not text, is left alone.
    if (!r || !text::is_valid_utf8(*r)) return;
    existing = std::move(*r);
  }
  // Old lines are trimmed before they are compared, so a second run with the same links finds
  // "/node_modules" already there and adds nothing.
  std::unordered_set<std::string> listed;
  for (auto line : text::lines(existing)) listed.insert(std::string(text::trim_unicode(line)));
  std::string collected;
  for (const auto& link : links) {
    // The leading slash ties the pattern to the root: "/build" does not hide "src/build". No slash
    // goes at the end, because git matches such a pattern against directories and not against a
    // symbolic link.
    std::string line = "/" + link;
    if (listed.contains(line)) continue;
    collected += line + "\n";
  }
  // Stopping here keeps the heading comment from being added again when there is no new link to
  // put under it.
  if (collected.empty()) return;
  std::string next = existing;
  // Without this newline, an unfinished last pattern would run into the heading comment and change
  // its meaning.
  if (!next.empty() && !next.ends_with("\n")) next += "\n";
  next += kExcludeComment;
  next += "\n";
  next += collected;
  if (auto parent = parent_of(file)) (void)fsx::mkdirp(*parent);
  (void)fsx::write(file, next);
}

}  // namespace

void exclude_links(std::string_view worktree_path, const std::vector<std::string>& links) {
  exclude_links_at(Location::parse(worktree_path), links);
}

// Keeps the last 12 lines, joined without a final newline. With 15 lines, from is 3 and indexes 3
// to 14 are kept; a shorter report is kept whole.
std::string tail_lines(std::string_view report) {
  auto all = text::lines(report);
  std::size_t from = all.size() > 12 ? all.size() - 12 : 0;
  std::string out;
  for (std::size_t i = from; i < all.size(); ++i) {
    if (i > from) out += '\n';
    out.append(all[i]);
  }
  return out;
}

namespace {

// The worktrees whose set-up runs in this process.
std::mutex active_mutex;
std::set<std::string> active;

// The writer and the reader both take the path from here, so they agree on where the record lies.
Location record_path(const Location& git_dir) {
  return join(git_dir, kSetupRecord);
}

// Keeps the progress record of one set-up: written at the start and at each
// step, removed at the end.
class SetupRecord {
 public:
  // The path enters the active set before the file is written. In the other order stopped_setup
  // could find the file with no active entry and call a live set-up stopped.
  explicit SetupRecord(const Location& worktree) : worktree_(worktree.text) {
    {
      std::lock_guard lock(active_mutex);
      active.insert(worktree_);
    }
    // If git gives no directory, file_ stays empty: no record is kept, yet the set-up goes on and
    // still counts as active.
    auto printed = git::try_run(worktree, {"rev-parse", "--absolute-git-dir"});
    if (printed && !printed->empty())
      file_ = record_path(worktree.rehost(strip_line_end(*printed)));
    step("");
  }
  // The file goes first and the active entry second, the reverse of the constructor, so that a
  // record never lies on disk unprotected by its entry while the set-up is live.
  ~SetupRecord() {
    if (file_) (void)fsx::remove(*file_);
    std::lock_guard lock(active_mutex);
    active.erase(worktree_);
  }
  // A copy would remove the file and the active entry when it died, while the first object was
  // still at work.
  SetupRecord(const SetupRecord&) = delete;
  SetupRecord& operator=(const SetupRecord&) = delete;

  // Rewrites the whole file as two lines, "running" and the step, for example "Copy .env". The
  // empty name written at the start means that no step has begun.
  void step(std::string_view name) {
    if (!file_) return;
    (void)fsx::write(*file_, "running\n" + std::string(name) + "\n");
  }

 private:
  std::string worktree_;
  std::optional<Location> file_;
};

}  // namespace

// Returns the step at which an earlier set-up stopped, or an empty string if it stopped before its
// first step. No value means there is nothing to report: the set-up is running in this process, or
// the record is absent, unreadable or does not start with "running".
std::optional<std::string> stopped_setup(std::string_view worktree_path, std::string_view git_dir) {
  {
    std::lock_guard lock(active_mutex);
    if (active.contains(std::string(worktree_path))) return std::nullopt;
  }
  Location file = record_path(Location::parse(git_dir));
  if (!fsx::stat(file).exists) return std::nullopt;
  auto r = fsx::read(file);
  if (!r) return std::nullopt;
  std::string content = text::lossy_utf8(*r);
  auto lines = text::lines(content);
  if (lines.empty() || strip_line_end(lines[0]) != "running") return std::nullopt;
  return lines.size() > 1 ? strip_line_end(lines[1]) : std::string();
}

// Copies, then links, then commands. A failed copy or link does not stop the others, and the
// closing "Done" event is sent with status "ok" even after failures, so a caller must read the
// single steps to learn of them.
void run_setup(const SetupInputs& in, const SetupEmit& emit) {
  // Both folders parsed once; every step below goes by them.
  const Location main = Location::parse(in.main_path);
  const Location tree = Location::parse(in.worktree_path);
  SetupRecord record(tree);
  auto send = [&](std::string step, std::string status, std::optional<std::string> output,
                  bool done = false) {
    // The record is written before the event, and before step is moved from. Only "running" is
    // recorded, so the file names the last step begun.
    if (status == "running") record.step(step);
    emit(WorktreeSetupEvent{in.worktree_path, std::move(step), std::move(status), std::move(output),
                            done});
  };
  auto cands = candidates_at(main);

  // Copies: a failure is reported and the next candidate follows.
  for (const auto& c : select_recipe_paths(cands, in.recipe.copy)) {
    std::string step = "Copy " + c;
    send(step, "running", std::nullopt);
    Location src = join(main, c);
    Location dst = join(tree, c);
    std::optional<std::string> failure;
    if (!tree.remote()) {
      // The new branch may carry links where the copies go: the copy
      // resolves every component below the worktree without following one.
      if (auto r = fsx::copy_beneath(src, tree, c); !r) failure = r.error().message();
    } else {
      // cp does not create missing parent folders, so they are made first; if that fails, cp is
      // not tried and the first error is the one reported.
      if (auto parent = parent_of(dst)) {
        if (auto m = fsx::mkdirp(*parent); !m) failure = m.error().message();
      }
      if (!failure) {
        auto r = fsx::exec(tree, "cp", {"-Rp", "--", src.text, dst.text}, true);
        if (!r) {
          failure = r.error().message();
        } else if (!r->ok) {
          failure = "cp failed";
        }
      }
    }
    if (failure) {
      send(step, "failed", failure);
    } else {
      send(step, "ok", std::nullopt);
    }
  }

  // Links: listed in the exclude file first, then made.
  auto links = select_recipe_paths(cands, in.recipe.symlink);
  exclude_links_at(tree, links);
  for (const auto& c : links) {
    std::string step = "Link " + c;
    send(step, "running", std::nullopt);
    Location src = join(main, c);
    Location dst = join(tree, c);
    std::optional<std::string> failure;
    // The check precedes mkdirp and ln, so a refused path creates nothing. A destination that stat
    // already finds is left as it is and the step is reported as ok.
    if (auto safe = fsx::check_beneath(tree, c, true); !safe) {
      failure = safe.error().message();
    } else if (!fsx::stat(dst).exists) {
      if (auto parent = parent_of(dst)) {
        if (auto m = fsx::mkdirp(*parent); !m) failure = m.error().message();
      }
      if (!failure) {
        auto r = fsx::exec(tree, "ln", {"-s", "--", src.text, dst.text}, true);
        if (!r) {
          failure = r.error().message();
        } else if (!r->ok) {
          failure = std::string(text::trim_unicode(text::lossy_utf8(r->stderr_bytes)));
        }
      }
    }
    if (failure) {
      send(step, "failed", failure);
    } else {
      send(step, "ok", std::nullopt);
    }
  }

  // Commands: each the single argument of the user's login shell; the first
  // failure ends the list.
  for (const auto& entry : in.recipe.run) {
    // The trimmed text is both the command and the step name; a blank entry is passed over without
    // an event.
    std::string cmd(text::trim_unicode(entry));
    if (cmd.empty()) continue;
    send(cmd, "running", std::nullopt);
    auto r = fsx::exec(tree, "$SHELL", {"-lc", cmd}, true);
    std::string report;
    bool ok = false;
    if (!r) {
      report = r.error().message();
    } else {
      // Standard error follows the whole of standard output, so after the cut to 12 lines a long
      // error text can push out normal output.
      report = text::lossy_utf8(r->stdout_bytes) + text::lossy_utf8(r->stderr_bytes);
      ok = r->ok;
    }
    send(cmd, ok ? "ok" : "failed", tail_lines(report));
    if (!ok) break;
  }
  send("Done", "ok", std::nullopt, true);
}

void start_setup(SetupInputs inputs, SetupEmit emit) {
  // The lambda shares the job instead of taking it over, because the fallback below still needs it
  // when the thread constructor throws.
  auto job =
      std::make_shared<std::pair<SetupInputs, SetupEmit>>(std::move(inputs), std::move(emit));
  try {
    std::thread([job] { run_setup(job->first, job->second); }).detach();
  } catch (const std::system_error&) {
    // No thread: the set-up still reports, on the caller's thread.
    run_setup(job->first, job->second);
  }
}

}  // namespace corvalent::worktree
