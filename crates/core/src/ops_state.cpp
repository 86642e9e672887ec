// The operation git has in progress, read from its state files.
#include <dirent.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "corvalent/enum_text.hpp"
#include "corvalent/fd.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "ops_private.hpp"

namespace corvalent::ops {

Location in_dir(const Location& dir, std::string_view name) {
  return dir.entry(name);
}

bool exists(const Location& path) {
  return fsx::stat(path).exists;
}
bool is_dir(const Location& path) {
  auto st = fsx::stat(path);
  return st.exists && st.is_dir;
}

// The first seven characters (fewer when shorter).
std::string first7(std::string_view s) {
  return std::string(s.substr(0, 7));
}

// The branch HEAD names (short), or a description of a detached HEAD.
std::string current_side(const repo::Repo& repo) {
  if (auto b = git::try_run(repo.at, {"symbolic-ref", "-q", "--short", "HEAD"})) return *b;
  return describe(repo.at, "HEAD");
}

// The full commit id of a revision git wrote itself, when it resolves.
std::optional<std::string> verify_commit(const Location& cwd, std::string_view rev) {
  if (rev.empty() || rev.front() == '-') return std::nullopt;
  return git::try_run(
      cwd, {"rev-parse", "-q", "--verify", "--end-of-options", std::string(rev) + "^{commit}"});
}

std::string short_and_subject(const Location& cwd, std::string_view rev) {
  return git::try_run(cwd, {"-c", "i18n.logOutputEncoding=UTF-8", "log", "-1", "--format=%h %s",
                            "--end-of-options", std::string(rev), "--"})
      .value_or("");
}

namespace {

// A process's arguments are far shorter; a longer listing is not git's.
constexpr std::uint64_t kMaxCmdline = 1 << 20;

// Whether `path` is `top` or inside it.
bool within(std::string_view path, std::string_view top) {
  while (top.size() > 1 && top.back() == '/') top.remove_suffix(1);
  return path == top ||
         (path.starts_with(top) && path.size() > top.size() && path[top.size()] == '/');
}

// A process of this machine, other than this one, that runs git in the
// folder `top` (or a folder inside it) with arguments that change the
// repository.
bool git_changing_in(const std::string& top_path, const std::string& git_dir_path) {
  // The kernel gives each process's folder with its links resolved.
  auto real = [](const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return p;
    std::string out(r);
    std::free(r);
    return out;
  };
  const std::string top = real(top_path);
  const std::string git_dir = real(git_dir_path);
  DIR* procs = ::opendir("/proc");
  if (!procs) return false;
  const std::string self = std::to_string(::getpid());
  bool found = false;
  while (!found) {
    const dirent* e = ::readdir(procs);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (name == self) continue;
    const std::string dir = "/proc/" + std::string(name);
    char buf[4096];
    auto n = ::readlink((dir + "/cwd").c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) continue;
    std::string_view cwd(buf, static_cast<std::size_t>(n));
    if (!within(cwd, top) && !within(cwd, git_dir)) continue;
    // Read as a value: a process that ends meanwhile is an error of the read
    // (ESRCH), never an exception out of a stream.
    auto read = io::read_regular_file((dir + "/cmdline").c_str(), kMaxCmdline);
    if (!read) continue;
    std::string line = std::move(*read);
    if (line.ends_with('\0')) line.pop_back();
    auto argv = text::split(line, '\0');
    if (argv.empty()) continue;
    std::string_view program = argv.front();
    if (auto slash = program.rfind('/'); slash != std::string_view::npos)
      program.remove_prefix(slash + 1);
    if (program != "git") continue;
    git::Args args;
    for (std::size_t i = 1; i < argv.size(); ++i) args.emplace_back(argv[i]);
    found = git::changes_repository(args);
  }
  ::closedir(procs);
  return found;
}

}  // namespace

bool git_at_work(const repo::Repo& repo) {
  // The processes of a host are not seen from here: its index lock tells.
  // Here the processes do, and a lock no git holds any more is left for git
  // to name when the next step is tried.
  if (repo.at.remote()) return exists(in_dir(repo.git_at, "index.lock"));
  return git_changing_in(repo.path, repo.git_dir);
}

// ---- Operation state ------------------------------------------------------

constexpr EnumText<OpKind> kOpKindTexts[] = {{OpKind::Merge, "merge"},
                                             {OpKind::Rebase, "rebase"},
                                             {OpKind::CherryPick, "cherryPick"},
                                             {OpKind::Revert, "revert"}};

std::string_view to_string(OpKind kind) {
  return text_of(kOpKindTexts, kind, "merge");
}

constexpr EnumText<StopReason> kStopReasonTexts[] = {
    {StopReason::Conflicts, "conflicts"}, {StopReason::Edit, "edit"}, {StopReason::Other, "other"}};

std::string_view to_string(StopReason reason) {
  return text_of(kStopReasonTexts, reason, "other");
}

std::optional<OpKind> kind(const repo::Repo& repo) {
  if (is_dir(in_dir(repo.git_at, "rebase-merge"))) return OpKind::Rebase;
  if (is_dir(in_dir(repo.git_at, "rebase-apply"))) return OpKind::Rebase;
  if (exists(in_dir(repo.git_at, "MERGE_HEAD"))) return OpKind::Merge;
  if (exists(in_dir(repo.git_at, "CHERRY_PICK_HEAD"))) return OpKind::CherryPick;
  if (exists(in_dir(repo.git_at, "REVERT_HEAD"))) return OpKind::Revert;
  return std::nullopt;
}

std::vector<std::string> conflicts(const repo::Repo& repo) {
  auto out = git::run(repo.at, {"diff", "--name-only", "--diff-filter=U", "-z"});
  std::vector<std::string> paths;
  if (!out) return paths;
  for (auto piece : text::split(*out, '\0')) {
    if (piece.empty()) continue;
    if (!paths.empty() && paths.back() == piece) continue;
    paths.push_back(text::lossy_utf8(piece));
  }
  return paths;
}

std::optional<std::string> read_trimmed(const Location& path) {
  auto bytes = fsx::read(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(text::trim_unicode(*bytes));
}

std::string merge_message(std::string_view message) {
  std::vector<std::string> kept;
  for (auto line : text::lines(message)) {
    if (!line.empty() && line.front() == '#') continue;
    kept.emplace_back(line);
  }
  return std::string(text::trim_unicode(text::join(kept, "\n")));
}

std::string describe(const Location& repo_path, std::string_view rev) {
  // A revision read from a state file is never handed to git as an option.
  if (rev.empty() || rev.front() == '-') return first7(rev);
  if (auto name =
          git::try_run(repo_path, {"name-rev", "--name-only", "--no-undefined",
                                   "--refs=refs/heads/*", "--end-of-options", std::string(rev)})) {
    // name-rev skips a revision it cannot resolve and still exits 0.
    if (!name->empty() && name->find_first_of("~^") == std::string::npos) return *name;
  }
  if (auto line =
          git::try_run(repo_path, {"-c", "i18n.logOutputEncoding=UTF-8", "log", "-1",
                                   "--format=%h %s", "--end-of-options", std::string(rev), "--"})) {
    return *line;
  }
  return first7(rev);
}

std::optional<OpState> state(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return std::nullopt;
  OpState st;
  st.kind = *k;
  st.conflicts = conflicts(repo);
  st.reason = st.conflicts.empty() ? StopReason::Other : StopReason::Conflicts;
  st.running = git_at_work(repo);

  auto prepared = [&] {
    if (auto m = read_trimmed(in_dir(repo.git_at, "MERGE_MSG"))) st.message = merge_message(*m);
  };

  switch (*k) {
    case OpKind::Merge:
      st.ours = current_side(repo);
      st.theirs = describe(repo.at, "MERGE_HEAD");
      prepared();
      break;
    case OpKind::CherryPick:
    case OpKind::Revert: {
      std::string head = *k == OpKind::CherryPick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
      st.ours = current_side(repo);
      st.stopped_at = git::try_run(repo.at, {"rev-parse", "-q", "--verify", head});
      st.theirs = short_and_subject(repo.at, head);
      prepared();
      break;
    }
    case OpKind::Rebase: {
      Location dir = in_dir(repo.git_at, "rebase-merge");
      if (!is_dir(dir)) dir = in_dir(repo.git_at, "rebase-apply");
      auto file = [&](std::string_view name) { return read_trimmed(in_dir(dir, name)); };
      auto number = [&](std::string_view a, std::string_view b) -> std::optional<std::uint32_t> {
        auto t = file(a);
        if (!t) t = file(b);
        return t ? text::parse_u32(*t) : std::nullopt;
      };
      st.step = number("msgnum", "next");
      st.total = number("end", "last");
      auto onto = file("onto");
      st.ours = onto && !onto->empty() ? describe(repo.at, *onto) : "the new base";
      std::string branch = file("head-name").value_or("");
      if (branch.size() >= 11 && branch.starts_with("refs/heads/")) branch.erase(0, 11);
      if (auto sha = file("stopped-sha")) st.stopped_at = verify_commit(repo.at, *sha);
      st.theirs = st.stopped_at ? short_and_subject(repo.at, *st.stopped_at) : branch;
      if (st.conflicts.empty() && exists(in_dir(dir, "amend"))) st.reason = StopReason::Edit;
      if (auto m = file("message"); m && !m->empty()) st.message = *m;
      break;
    }
  }
  return st;
}

}  // namespace corvalent::ops
