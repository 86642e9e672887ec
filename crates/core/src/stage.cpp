#include "corvalent/stage.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "corvalent/diff.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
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
  return done(git::run(repo.path, args, {.input = file.patch(one)}));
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
  return done(git::run(repo.path, args));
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
  bool born = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"}).has_value();
  git::Args args =
      born ? git::Args{"restore", "--staged", "--"} : git::Args{"rm", "--cached", "-r", "-q", "--"};
  for (const auto& p : specs) args.push_back(literal(p));
  return done(git::run(repo.path, args));
}

Result<std::string> commit(const repo::Repo& repo, std::string_view message, bool amend) {
  bool blank = text::trim_unicode(message).empty();
  if (!amend && blank) return std::unexpected(Error::invalid("Write a commit message first."));

  auto before = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"});
  auto branch = git::try_run(repo.path, {"symbolic-ref", "-q", "--short", "HEAD"});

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
  TRY(git::run(repo.path, args, {.input = input, .env = {{"GIT_EDITOR", "true"}}, .raw = true}));

  auto after = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!after || after->empty()) {
    return std::unexpected(Error::invalid("The commit didn't produce a HEAD."));
  }
  const char* label = amend ? "Amend commit" : "Commit";
  // The commit is made: a journal failure must not invite a retry that
  // commits (or amends) a second time.
  undo::record_or_log(repo, label, undo::ResetSoft{before, *after, branch},
                      fmt::format("{} made", label));
  return *after;
}

}  // namespace corvalent::stage
