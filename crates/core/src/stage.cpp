#include "corvalent/stage.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "corvalent/diff.hpp"
#include "corvalent/fd.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::stage {

namespace {

constexpr std::string_view kMoved = "That change has moved. Refresh and try again.";

// A path as a literal pathspec: "a*.txt" names that file only.
std::string literal(std::string_view path) {
  return ":(literal)" + std::string(path);
}

// `:(literal)` with nothing after it matches every file: a list naming no
// file, or the work tree itself, is refused whole.
Result<void> names_files(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (fsx::names_root(p)) return std::unexpected(Error::invalid("No file was named."));
  }
  return {};
}

Result<void> apply_hunk(const repo::Repo& repo, const diff::RawFile& file, std::size_t hunk,
                        bool reverse) {
  git::Args args{"apply", "--cached"};
  if (reverse) args.push_back("--reverse");
  args.push_back("--whitespace=nowarn");
  args.push_back("-");
  const std::array<std::size_t, 1> one{hunk};
  return done(git::run(repo.at, args, {.input = file.patch(one)}));
}

}  // namespace

Result<void> stage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk) {
  TRY(names_files({std::string(path)}));
  auto raw = TRY(diff::raw_file(repo, path, false));
  const auto& [file, kind] = raw;
  if (kind == status::ChangeKind::Untracked || file.hunks.size() < 2) {
    return stage_files(repo, {std::string(path)});
  }
  if (hunk >= file.hunks.size()) return std::unexpected(Error::invalid(std::string(kMoved)));
  return apply_hunk(repo, file, hunk, false);
}

Result<void> unstage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk) {
  TRY(names_files({std::string(path)}));
  auto raw = TRY(diff::raw_file(repo, path, true));
  const auto& file = raw.first;
  if (file.hunks.size() < 2) return unstage_files(repo, {std::string(path)});
  if (hunk >= file.hunks.size()) return std::unexpected(Error::invalid(std::string(kMoved)));
  return apply_hunk(repo, file, hunk, true);
}

Result<void> stage_files(const repo::Repo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  TRY(names_files(paths));
  git::Args args{"add", "--all", "--"};
  for (const auto& p : paths) args.push_back(literal(p));
  return done(git::run(repo.at, args));
}

Result<void> unstage_files(const repo::Repo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  TRY(names_files(paths));
  auto rows = TRY(status::changes(repo));
  std::vector<std::string> specs = paths;
  for (const auto& row : rows) {
    if (row.side != status::ChangeSide::Staged || !row.old_path) continue;
    if (std::ranges::find(paths, row.path) != paths.end()) specs.push_back(*row.old_path);
  }
  bool born = git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"}).has_value();
  git::Args args =
      born ? git::Args{"restore", "--staged", "--"} : git::Args{"rm", "--cached", "-r", "-q", "--"};
  for (const auto& p : specs) args.push_back(literal(p));
  return done(git::run(repo.at, args));
}

namespace {

// A process's arguments are far shorter; a longer listing is not git's.
constexpr std::uint64_t kMaxCmdline = 1 << 20;

Location pending_commit_path(const repo::Repo& repo) {
  return repo.git_at.child("/corvalent/pending-commit.json");
}

bool is_hex(std::string_view s) {
  return s.size() >= 4 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A git read that tells "git said no" (none) from "git could not be asked"
// (an error: a host out of reach), which must leave the record alone.
Result<std::optional<std::string>> probe(const repo::Repo& repo, const git::Args& args) {
  auto out = TRY(git::output(repo.at, args));
  if (out.code != 0) return std::optional<std::string>();
  std::string v = std::move(out.stdout_bytes);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return std::optional<std::string>(std::move(v));
}

Result<std::optional<std::string>> commit_of(const repo::Repo& repo, const std::string& rev) {
  return probe(repo, {"rev-parse", "-q", "--verify", "--end-of-options", rev + "^{commit}"});
}

// Whether a git process on this computer is running `commit` in the work
// tree: git may hold no lock while its hooks run, so the process is looked
// for. A host's processes are out of sight; there index.lock alone tells.
bool commit_running(const repo::Repo& repo) {
  namespace fs = std::filesystem;
  if (repo.at.remote()) return false;
  std::error_code ec;
  const fs::path tree = fs::weakly_canonical(repo.path, ec);
  if (ec) return false;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "cwd", link_ec) != tree || link_ec) continue;
    // Read as a value: a process that ends meanwhile is an error of the read
    // (ESRCH), never an exception out of a stream.
    auto read = corvalent::io::read_regular_file((entry.path() / "cmdline").c_str(), kMaxCmdline);
    if (!read) continue;
    const std::string& cmdline = *read;
    auto argv = text::split(cmdline, '\0');
    if (argv.empty() || fs::path(std::string(argv[0])).filename() != "git") continue;
    if (std::ranges::find(argv, std::string_view("commit")) != argv.end()) return true;
  }
  return false;
}

// Settles the record by what git left; the caller made sure no run carries
// it on. A state that cannot be read keeps the record.
void settle_record(const repo::Repo& repo, const PendingCommit& p) {
  // git is still at it.
  if (fsx::stat(repo.git_at.child("/index.lock")).exists || commit_running(repo)) return;
  auto after = commit_of(repo, "HEAD");
  auto branch = probe(repo, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!after || !branch) return;
  std::optional<std::string> parent;
  if (*after) {
    auto par = commit_of(repo, **after + "^");
    if (!par) return;
    parent = *par;
  }
  std::optional<std::string> base = p.before;
  if (p.label == "Amend commit" && p.before) {
    auto b = commit_of(repo, *p.before + "^");
    if (!b) return;
    base = *b;
  }
  // Whoever removes the record records the entry: two opens at once
  // record it once, and a record that cannot be removed waits.
  if (!fsx::remove(pending_commit_path(repo))) return;
  // Made, on the branch it started on, right on the state before: anything
  // else (no commit, or further changes from outside) is not its to undo.
  if (!*after || *after == p.before || *branch != p.branch || parent != base) return;
  undo::record_or_log(repo, p.label, undo::ResetSoft{p.before, **after, p.branch},
                      fmt::format("{} finished after the program ended", p.label));
}

}  // namespace

std::string pending_commit_json(const PendingCommit& p) {
  nlohmann::ordered_json j;
  j["label"] = p.label;
  j["before"] = p.before ? nlohmann::ordered_json(*p.before) : nlohmann::ordered_json(nullptr);
  j["branch"] = p.branch ? nlohmann::ordered_json(*p.branch) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PendingCommit> parse_pending_commit(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PendingCommit p;
  auto label = j.find("label");
  if (label == j.end() || !label->is_string()) return std::nullopt;
  p.label = label->get<std::string>();
  if (p.label != "Commit" && p.label != "Amend commit") return std::nullopt;
  for (auto [key, into] : {std::pair{"before", &p.before}, std::pair{"branch", &p.branch}}) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  // The values go back to git: an id must be hexadecimal, a branch no option.
  if (p.before && !is_hex(*p.before)) return std::nullopt;
  if (p.branch && (p.branch->empty() || p.branch->starts_with('-'))) return std::nullopt;
  return p;
}

void settle_commit(const repo::Repo& repo) {
  if (undo::running_here(repo.git_dir)) return;
  auto bytes = fsx::read(pending_commit_path(repo));
  if (!bytes) return;
  auto p = parse_pending_commit(*bytes);
  if (!p) {
    // Not a record of ours: kept, never overwritten or acted on.
    fmt::print(stderr, "corvalent: {} is not a commit record; left as it is\n",
               pending_commit_path(repo).text);
    return;
  }
  settle_record(repo, *p);
}

Result<std::string> commit(const repo::Repo& repo, std::string_view message, bool amend) {
  bool blank = text::trim_unicode(message).empty();
  if (!amend && blank) return std::unexpected(Error::invalid("Write a commit message first."));

  auto before = git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"});
  auto branch = git::try_run(repo.at, {"symbolic-ref", "-q", "--short", "HEAD"});

  git::Args args;
  std::string_view input = message;
  if (!amend) {
    args = {"commit", "--file=-"};
  } else if (!blank) {
    args = {"commit", "--file=-", "--amend"};
  } else {
    // git reads nothing here; feeding it input it may never read could only
    // fail the write after the amend was made.
    args = {"commit", "--amend", "--no-edit"};
    input = {};
  }
  const char* label = amend ? "Amend commit" : "Commit";

  // The record outlives this run should the program end before git does.
  const undo::Running running(repo.git_dir);
  const PendingCommit pending{label, before, branch};
  bool recorded = false;
  if (fsx::mkdirp(repo.git_at.child("/corvalent"))) {
    recorded =
        fsx::write_atomic(pending_commit_path(repo), pending_commit_json(pending)).has_value();
  }
  auto ran =
      git::run(repo.at, args, {.input = input, .env = {{"GIT_EDITOR", "true"}}, .raw = true});
  if (!ran) {
    // Refused by git: the record goes. On a host the run may go on after
    // the connection dropped: the record stays for a later open.
    if (recorded && !repo.at.remote()) settle_record(repo, pending);
    return std::unexpected(std::move(ran.error()));
  }
  if (recorded) (void)fsx::remove(pending_commit_path(repo));

  auto after = git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!after || after->empty()) {
    return std::unexpected(Error::invalid("The commit didn't produce a HEAD."));
  }
  // The commit is made: a journal failure must not invite a retry that
  // commits (or amends) a second time.
  undo::record_or_log(repo, label, undo::ResetSoft{before, *after, branch},
                      fmt::format("{} made", label));
  return *after;
}

}  // namespace corvalent::stage
