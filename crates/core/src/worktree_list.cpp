// Listing, adding and removing worktrees.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/glob.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/process.hpp"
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

// A location joined with a relative part; a part beginning with "/" replaces
// the base.
std::string join(std::string_view base, std::string_view part) {
  if (part.starts_with("/")) return std::string(part);
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += part;
  return out;
}

Location join(const Location& base, std::string_view part) {
  if (part.starts_with("/")) return Location::here(std::string(part));
  const std::string& t = base.text;
  return base.child(t.empty() || t.back() != '/' ? "/" + std::string(part) : std::string(part));
}

std::optional<Location> parent_of(const Location& location) {
  auto parent = parent_of(std::string_view(location.text));
  if (!parent) return std::nullopt;
  return location.first(parent->size());
}

std::string strip_line_end(std::string_view s) {
  if (s.ends_with("\r")) s.remove_suffix(1);
  return std::string(s);
}

// The folder that holds `location`, or none for a bare root or a single name.
std::optional<std::string> parent_of(std::string_view location) {
  std::string_view s = location;
  while (s.size() > 1 && s.ends_with("/")) s.remove_suffix(1);
  std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return s.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  std::string_view parent = s.substr(0, slash);
  // "ssh://host" is the host's root.
  if (parent == "ssh:" || parent == "ssh:/") return std::nullopt;
  return std::string(parent);
}

// ---- Listing ---------------------------------------------------------------

std::vector<Entry> parse_porcelain(const Location& location, std::string_view output) {
  std::vector<Entry> out;
  std::optional<Entry> cur;
  for (std::string_view line : text::split(output, '\0')) {
    if (line.empty()) {
      if (cur) out.push_back(std::move(*cur));
      cur.reset();
      continue;
    }
    std::size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value =
        sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    if (key == "worktree") {
      if (cur) out.push_back(std::move(*cur));
      cur = Entry{};
      cur->path = text::lossy_utf8(location.rehost(value).text);
      continue;
    }
    if (!cur) continue;
    if (key == "HEAD") {
      cur->head = std::string(value);
    } else if (key == "branch") {
      if (value.size() >= 11 && value.starts_with("refs/heads/")) value.remove_prefix(11);
      cur->branch = std::string(value);
    } else if (key == "bare") {
      cur->bare = true;
    } else if (key == "detached") {
      cur->detached = true;
    } else if (key == "locked") {
      cur->locked = true;
    } else if (key == "prunable") {
      cur->prunable = true;
    }
  }
  if (cur) out.push_back(std::move(*cur));
  return out;
}

std::vector<Entry> parse_porcelain(std::string_view location, std::string_view output) {
  return parse_porcelain(Location::parse(location), output);
}

Result<std::vector<Entry>> parse_list(const Location& location) {
  auto out = TRY(git::run(location, {"worktree", "list", "--porcelain", "-z"}));
  return parse_porcelain(location, out);
}

Result<std::vector<Entry>> parse_list(std::string_view location) {
  return parse_list(Location::parse(location));
}

std::optional<std::string> default_branch(const Repo& repo) {
  if (auto head =
          git::try_run(repo.at, {"symbolic-ref", "-q", "--short", "refs/remotes/origin/HEAD"});
      head && !head->empty()) {
    return head;
  }
  for (const char* name : {"main", "master", "trunk"}) {
    if (git::try_run(repo.at, {"rev-parse", "-q", "--verify", std::string("refs/heads/") + name})) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

Result<std::string> main_path(const Repo& repo) {
  auto entries = TRY(parse_list(repo.at));
  if (entries.empty()) return std::unexpected(Error::invalid("Couldn't find the main worktree."));
  return std::move(entries.front().path);
}

bool same_path(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (auto p : text::split(s, '/')) {
      if (!p.empty()) out.push_back(p);
    }
    return out;
  };
  // Both absolute or both relative, then the same components.
  if (a.starts_with("/") != b.starts_with("/")) return false;
  return parts(a) == parts(b);
}

FanOut fan_out(std::size_t rows, unsigned processors) {
  if (rows == 0) return {};
  std::size_t workers = processors == 0 ? 4 : std::min<std::size_t>(processors, 8);
  std::size_t group = std::max<std::size_t>(1, (rows + workers - 1) / workers);
  return FanOut{(rows + group - 1) / group, group};
}

namespace {

// Fills the change count, upstream and its distance from one status read.
void fill_status(Worktree& row, const Repo& wt);

// Fills the detail fields of one existing worktree; silent on every failure.
// `own` is the repository listed from: its own row is not resolved again,
// and its status is read only with `own_status`.
void fill_detail(Worktree& row, const Repo& own, bool own_status) {
  Result<Repo> opened = row.current ? Result<Repo>(own) : repo::open(row.path);
  if (!opened) return;
  const Repo& wt = *opened;
  if (!row.current || own_status) fill_status(row, wt);
  row.op = ops::kind(wt);
  row.setup_stopped = stopped_setup(row.path, wt.git_dir);
}

void fill_status(Worktree& row, const Repo& wt) {
  if (auto st = status::read(wt)) {
    const auto& report = *st;
    std::unordered_set<std::string> paths;
    for (const auto& c : report.changes) paths.insert(c.path);
    row.changes = static_cast<std::uint32_t>(paths.size());
    row.ahead = report.ahead;
    row.behind = report.behind;
    row.upstream = report.upstream;
  }
}

void fill_details(std::vector<Worktree>& rows, const Repo& own, bool own_status) {
  std::vector<Worktree*> todo;
  for (auto& r : rows) {
    if (!r.prunable) todo.push_back(&r);
  }
  auto plan = fan_out(todo.size(), process::available_processors());
  if (plan.threads == 0) return;
  auto work = [&todo, &own, own_status, group = plan.group](std::size_t g) {
    std::size_t end = std::min(todo.size(), (g + 1) * group);
    for (std::size_t i = g * group; i < end; ++i) fill_detail(*todo[i], own, own_status);
  };
  std::vector<std::jthread> threads;
  threads.reserve(plan.threads);
  for (std::size_t g = 0; g < plan.threads; ++g) {
    try {
      threads.emplace_back(work, g);
    } catch (const std::system_error&) {
      // No thread to be had: this group's rows are done here instead.
      work(g);
    }
  }
  // The jthreads join as they go out of scope.
}

// The last commit of a worktree: its placeholders, in the order of the field
// numbers; the summary keeps the rest of the line.
enum CommitField : std::size_t { kCommitOid, kCommitTime, kCommitSummary, kCommitFields };
constexpr std::array<std::string_view, kCommitFields> kCommitFormat{"%H", "%at", "%s"};

// What the listing tells: the local branches' tips by name and those whose
// upstream is gone, and the default branch with its commit, as
// `default_branch` finds it (origin's default-branch pointer, else main,
// master or trunk).
struct BranchListing {
  std::unordered_set<std::string> gone;
  std::unordered_map<std::string, std::string> tips;
  std::optional<std::string> base;
  std::optional<std::string> base_commit;
};

// The branches of a listing of every ref: the local ones, origin's and
// origin's default-branch pointer.
BranchListing list_branches(std::string_view listing) {
  BranchListing l;
  std::unordered_map<std::string, std::string> remote_tips;  // "origin/x" -> tip
  std::string origin_head;
  const auto all = refs::parse(listing);
  // An upstream that is configured but not there is gone.
  std::unordered_set<std::string_view> names;
  for (const refs::Ref& ref : all) names.insert(ref.name);
  for (const refs::Ref& ref : all) {
    std::string_view name = ref.name;
    if (name.starts_with("refs/heads/")) {
      std::string branch(name.substr(11));
      const std::string_view upstream = ref.field[refs::kUpstream];
      if (!upstream.empty() && !names.contains(upstream)) l.gone.insert(branch);
      l.tips[branch] = std::string(ref.object);
    } else if (name == "refs/remotes/origin/HEAD" &&
               ref.field[refs::kSymref].starts_with("refs/remotes/")) {
      origin_head = std::string(ref.field[refs::kSymref].substr(13));
    } else if (name.starts_with("refs/remotes/origin/")) {
      remote_tips[std::string(name.substr(13))] = std::string(ref.object);
    }
  }
  if (!origin_head.empty()) {
    l.base = origin_head;
    if (auto it = remote_tips.find(origin_head); it != remote_tips.end()) {
      l.base_commit = it->second;
    }
    return l;
  }
  for (const char* name : {"main", "master", "trunk"}) {
    if (auto it = l.tips.find(name); it != l.tips.end()) {
      l.base = name;
      l.base_commit = it->second;
      break;
    }
  }
  return l;
}

void fill_last_commits(const Location& cwd, std::vector<Worktree>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    if (!r.prunable && r.oid) ids.push_back(*r.oid);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return;
  git::Args args{"-c", "i18n.logOutputEncoding=UTF-8", "show",
                 "-s", "--no-walk=unsorted",           git::format_arg(kCommitFormat, "%x00")};
  args.insert(args.end(), ids.begin(), ids.end());
  auto out = git::try_run(cwd, args);
  if (!out) return;
  std::unordered_map<std::string, std::pair<std::optional<std::int64_t>, std::string>> map;
  for (auto line : text::lines(*out)) {
    auto f = text::split_n(line, '\0', kCommitFields);
    if (f.size() < kCommitFields) continue;
    std::string_view t = f[kCommitTime];
    std::optional<std::int64_t> time;
    if (!t.starts_with('+')) time = text::parse_number<std::int64_t>(t);
    map[std::string(f[kCommitOid])] = {time, std::string(f[kCommitSummary])};
  }
  for (auto& r : rows) {
    if (r.prunable || !r.oid) continue;
    auto it = map.find(*r.oid);
    if (it == map.end()) continue;
    r.last_commit_time = it->second.first;
    r.last_summary = it->second.second;
  }
}

}  // namespace

Result<std::vector<Worktree>> list_with(const Repo& repo, bool detail, bool own_status,
                                        const refs::Listing* refs) {
  auto entries = TRY(parse_list(repo.at));

  // A listing that fails leaves the rows without their branches' states.
  std::optional<refs::Listing> read_here;
  if (!refs) {
    if (auto listed = refs::read(repo)) read_here = std::move(*listed);
  }
  auto [gone, tips, base, base_commit] = list_branches(refs        ? refs->text
                                                       : read_here ? read_here->text
                                                                   : std::string_view{});

  std::unordered_set<std::string> merged;
  // Only a linked worktree's branch can be told merged, so only those are
  // asked about, and git is not run when there are none: the check walks
  // the base's history, hundreds of MB in git for a long one.
  git::Args merged_args{"for-each-ref", "--merged", base.value_or(""), "--format=%(refname:short)"};
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].branch) merged_args.push_back("refs/heads/" + *entries[i].branch);
  }
  if (base && merged_args.size() > 4) {
    if (auto out = git::run(repo.at, merged_args)) {
      for (auto line : text::lines(*out)) merged.insert(std::string(line));
    }
  }
  auto own = fsx::canonicalize(repo.at);
  std::string own_folder = own ? *own : repo.path;

  std::vector<Worktree> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.bare) continue;
    Worktree row;
    row.path = e.path;
    row.branch = e.branch;
    row.oid = e.head;
    row.detached = e.detached;
    row.locked = e.locked;
    row.is_main = i == 0;
    auto canon = fsx::canonicalize(e.path);
    row.current = canon && same_path(*canon, own_folder);
    row.prunable = e.prunable || !fsx::stat(e.path).exists;
    if (row.branch) {
      const std::string& b = *row.branch;
      bool is_base = row.is_main || (base && (b == *base || base->ends_with("/" + b)));
      auto tip = tips.find(b);
      bool tip_is_base = tip != tips.end() && base_commit && tip->second == *base_commit;
      row.gone = gone.contains(b);
      row.merged = !is_base && merged.contains(b) && (!tip_is_base || row.gone);
    }
    rows.push_back(std::move(row));
  }
  if (detail) fill_details(rows, repo, own_status);
  fill_last_commits(repo.at, rows);
  return rows;
}

// ---- Adding ----------------------------------------------------------------

namespace {

struct Prepared {
  git::Args args;  // after "worktree", "add", before the folder is placed
  std::string local;
};

Result<Prepared> prepare(const Repo& repo, const WorktreeSource& source) {
  if (const auto* b = std::get_if<BranchSource>(&source)) {
    if (git::try_run(repo.at, {"rev-parse", "-q", "--verify", "refs/heads/" + b->branch})) {
      return Prepared{{b->branch}, b->branch};
    }
    if (git::try_run(repo.at, {"rev-parse", "-q", "--verify", "refs/remotes/" + b->branch})) {
      std::size_t slash = b->branch.find('/');
      std::string local = slash == std::string::npos ? b->branch : b->branch.substr(slash + 1);
      // git hands the new name and the start point on to an inner "git
      // branch" that takes no --end-of-options: a remote branch "-D" must not
      // become an option there, so such a name is refused and the start
      // point is passed as the full ref name.
      if (local.starts_with("-")) {
        return std::unexpected(
            Error::invalid(fmt::format("\u201c{}\u201d isn't a valid branch name.", local)));
      }
      return Prepared{{"--track", "-b", local, "refs/remotes/" + b->branch}, local};
    }
    return std::unexpected(Error::invalid(fmt::format("There's no branch called {}.", b->branch)));
  }
  if (const auto* n = std::get_if<NewBranchSource>(&source)) {
    auto invalid = [&] {
      return std::unexpected(
          Error::invalid(fmt::format("\u201c{}\u201d isn't a valid branch name.", n->name)));
    };
    // A name that git would read as an option is no branch name either.
    if (n->name.starts_with("-")) return invalid();
    if (!git::run(repo.at, {"check-ref-format", "--branch", n->name})) return invalid();
    // The start point reaches an inner "git branch" that takes no
    // --end-of-options, where "-f", "-D" or "-m" would move or delete a
    // branch; no revision begins with "-", so such a start is refused.
    if (n->start && n->start->starts_with("-")) {
      return std::unexpected(
          Error::invalid(fmt::format("\u201c{}\u201d isn't a valid start point.", *n->start)));
    }
    Prepared p{{"-b", n->name, ""}, n->name};
    if (n->start && !n->start->empty()) p.args.push_back(*n->start);
    return p;
  }
  const auto& pr = std::get<PrSource>(source);
  std::string remote_name;
  if (pr.remote && !pr.remote->empty()) {
    remote_name = *pr.remote;
  } else {
    auto r = TRY(remote::default_remote(repo));
    remote_name = r;
  }
  std::string local = fmt::format("pr-{}", pr.number);
  if (!git::try_run(repo.at, {"rev-parse", "-q", "--verify", "refs/heads/" + local})) {
    TRY(git::run(repo.at, {"fetch", "--end-of-options", remote_name,
                           fmt::format("pull/{}/head:{}", pr.number, local)}));
  }
  return Prepared{{local}, local};
}

}  // namespace

Result<Worktree> add(const Repo& repo, const NewWorktree& request) {
  auto prep = TRY(prepare(repo, request.source));

  Location at;
  if (request.path && !text::trim_unicode(*request.path).empty()) {
    at = Location::parse(*request.path);
    // A relative folder is taken from the work tree, where git runs, so the
    // check, the parent folders and git all see the same place.
    if (!at.text.starts_with("/") && !at.remote()) at = join(repo.at, at.text);
  } else {
    at = Location::parse(TRY(path_for(repo, prep.local)));
  }
  const std::string& folder = at.text;

  if (fsx::stat(at).exists) {
    auto names = fsx::list_dir(at);
    if (!names || !names->empty()) {
      return std::unexpected(
          Error::invalid(fmt::format("{} already exists. Pick another folder.", folder)));
    }
  }
  if (auto parent = parent_of(at)) {
    if (auto m = fsx::mkdirp(*parent); !m) return std::unexpected(Error::io(m.error()));
  }

  // Everything placed after "--end-of-options" is a folder or a revision,
  // never an option, whatever text the user gave.
  git::Args args{"worktree", "add"};
  auto& rest = prep.args;
  std::string folder_text = text::lossy_utf8(folder);
  if (auto hole = std::ranges::find(rest, std::string()); hole != rest.end()) {
    // "-b" name, folder, start
    *hole = folder_text;
    args.insert(args.end(), rest.begin(), rest.begin() + 2);
    args.push_back("--end-of-options");
    args.insert(args.end(), rest.begin() + 2, rest.end());
  } else if (!rest.empty() && rest.front() == "--track") {
    // "--track", "-b", local, folder, remote branch
    args.insert(args.end(), rest.begin(), rest.begin() + 3);
    args.push_back("--end-of-options");
    args.push_back(folder_text);
    args.insert(args.end(), rest.begin() + 3, rest.end());
  } else {
    args.push_back("--end-of-options");
    args.push_back(folder_text);
    args.insert(args.end(), rest.begin(), rest.end());
  }
  TRY(git::run(repo.at, args));

  auto canon = fsx::canonicalize(at);
  std::string target = canon ? *canon : folder;
  auto rows = TRY(list_with(repo, true));
  for (auto& row : rows) {
    auto c = fsx::canonicalize(row.path);
    if (c && same_path(*c, target)) return std::move(row);
  }
  return std::unexpected(Error::invalid("The worktree was created but git doesn't list it."));
}

// ---- Removing, pruning, disk usage -----------------------------------------

Result<void> remove(const Repo& repo, std::string_view folder, bool force) {
  git::Args args{"worktree", "remove"};
  if (force) args.push_back("--force");
  args.push_back("--end-of-options");
  args.emplace_back(folder);
  TRY(git::run(repo.at, args));
  return {};
}

Result<void> prune(const Repo& repo, const std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  for (const auto& f : folders) {
    if (!fsx::stat(f).exists) continue;
    if (auto r = remove(repo, f, false); !r) {
      kept.push_back(fmt::format("{}: {}", f, r.error().message()));
    }
  }
  TRY(git::run(repo.at, {"worktree", "prune"}));
  if (!kept.empty()) {
    return std::unexpected(Error::invalid("Some worktrees have changes, so they were kept:\n" +
                                          text::join(kept, "\n")));
  }
  return {};
}

std::uint64_t parse_du(std::string_view output) {
  std::string s = text::lossy_utf8(output);
  std::string_view t = s;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::size_t b = 0;
  while (b < t.size() && is_space(t[b])) ++b;
  std::size_t e = b;
  while (e < t.size() && !is_space(t[e])) ++e;
  std::string_view word = t.substr(b, e - b);
  if (word.starts_with("+")) word.remove_prefix(1);
  if (word.empty()) return 0;
  std::uint64_t kib = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), kib);
  if (ec != std::errc() || p != word.data() + word.size()) return 0;
  // The product wraps like the size it stands for; a total of that many
  // kibibytes does not occur.
  return kib * 1024;
}

Result<std::uint64_t> disk_usage(std::string_view folder) {
  auto out = fsx::exec(folder, "du", {"-sk", "."});
  if (!out) return std::unexpected(Error::io(out.error()));
  return parse_du(out->stdout_bytes);
}

}  // namespace corvalent::worktree
