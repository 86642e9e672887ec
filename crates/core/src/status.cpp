#include "corvalent/status.hpp"

#include <charconv>
#include <optional>
#include <thread>
#include <utility>

#include "corvalent/enum_text.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/text.hpp"

namespace corvalent::status {

constexpr EnumText<ChangeKind> kChangeKindTexts[] = {
    {ChangeKind::Modified, "modified"},    {ChangeKind::Added, "added"},
    {ChangeKind::Deleted, "deleted"},      {ChangeKind::Renamed, "renamed"},
    {ChangeKind::Untracked, "untracked"},  {ChangeKind::Conflicted, "conflicted"},
    {ChangeKind::Typechange, "typechange"}};

std::string_view to_string(ChangeKind kind) {
  return text_of(kChangeKindTexts, kind, "modified");
}

std::string_view to_string(ChangeSide side) {
  return side == ChangeSide::Staged ? "staged" : "unstaged";
}

namespace {

const git::Args kStatusArgs{"--no-optional-locks",  "status", "--porcelain=v2", "--branch", "-z",
                            "--untracked-files=all"};

// A count of branch.ab: one leading plus sign is allowed, anything else is 0.
std::uint32_t ab_count(std::string_view s) {
  return text::parse_u32(s).value_or(0);
}

}  // namespace

ChangeKind kind_of_letter(char letter) {
  switch (letter) {
    case 'A':
      return ChangeKind::Added;
    case 'D':
      return ChangeKind::Deleted;
    case 'R':
    case 'C':
      return ChangeKind::Renamed;
    case 'T':
      return ChangeKind::Typechange;
    case 'U':
      return ChangeKind::Conflicted;
    default:
      return ChangeKind::Modified;
  }
}

namespace {

Change row(std::string path, ChangeKind kind, ChangeSide side) {
  Change c;
  c.path = std::move(path);
  c.kind = kind;
  c.side = side;
  return c;
}

// Reads git's report one record at a time, with paths and header values
// exactly as git wrote their bytes. A rename's record is followed by one
// with its old path.
class ReportReader {
 public:
  void record(std::string_view rec) {
    if (rec.empty()) return;
    if (renamed_) {
      auto [xy, path] = std::move(*renamed_);
      renamed_.reset();
      if (!path.empty()) push_entry(rep_.changes, xy, std::move(path), std::string(rec));
      return;
    }
    if (rec.starts_with("# ")) return header(rec.substr(2));
    switch (rec.front()) {
      case '1': {
        auto f = text::split_n(rec, ' ', 9);
        if (f.size() == 9) push_entry(rep_.changes, f[1], std::string(f[8]), std::nullopt);
        break;
      }
      case '2': {
        // Held until its old path comes; a record cut short still takes it.
        auto f = text::split_n(rec, ' ', 10);
        renamed_.emplace();
        if (f.size() == 10) *renamed_ = {std::string(f[1]), std::string(f[9])};
        break;
      }
      case 'u': {
        auto f = text::split_n(rec, ' ', 11);
        if (f.size() == 11) {
          rep_.changes.push_back(
              row(std::string(f[10]), ChangeKind::Conflicted, ChangeSide::Unstaged));
        }
        break;
      }
      case '?':
        rep_.changes.push_back(row(std::string(rec.substr(std::min<std::size_t>(2, rec.size()))),
                                   ChangeKind::Untracked, ChangeSide::Unstaged));
        break;
      default:
        break;
    }
  }

  StatusReport take() {
    if (renamed_ && !renamed_->second.empty()) {
      push_entry(rep_.changes, renamed_->first, std::move(renamed_->second), std::nullopt);
    }
    renamed_.reset();
    return std::move(rep_);
  }

 private:
  void header(std::string_view rest) {
    std::size_t sp = rest.find(' ');
    std::string_view key = rest.substr(0, sp);
    std::string_view value =
        sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    if (key == "branch.oid") {
      if (value != "(initial)") rep_.oid = std::string(value);
    } else if (key == "branch.head") {
      if (value == "(detached)") {
        rep_.detached = true;
      } else {
        rep_.head = std::string(value);
      }
    } else if (key == "branch.upstream") {
      rep_.upstream = std::string(value);
    } else if (key == "branch.ab") {
      for (std::string_view piece : text::split(value, ' ')) {
        if (piece.starts_with('+')) rep_.ahead = ab_count(piece.substr(1));
        if (piece.starts_with('-')) rep_.behind = ab_count(piece.substr(1));
      }
    }
  }

  StatusReport rep_;
  // A rename's letters and path (an empty path: a record cut short) until
  // the next record brings its old path.
  std::optional<std::pair<std::string, std::string>> renamed_;
};

StatusReport parse_raw(std::string_view out) {
  ReportReader reader;
  for (std::string_view rec : text::split(out, '\0')) reader.record(rec);
  return reader.take();
}

// Runs status and reads its report as git writes it.
Result<std::vector<Change>> read_changes(const repo::Repo& repo) {
  ReportReader reader;
  text::RecordSplitter records('\0');
  TRY(git::stream(repo.at, kStatusArgs, [&](std::string_view chunk) {
    records.feed(chunk, [&](std::string_view rec) { reader.record(rec); });
  }));
  records.finish([&](std::string_view rec) { reader.record(rec); });
  return reader.take().changes;
}

void decode(std::optional<std::string>& s) {
  if (s) *s = text::lossy_utf8(*s);
}

void decode(Change& c) {
  c.path = text::lossy_utf8(c.path);
  decode(c.old_path);
}

std::map<std::string, Counts> numstat_raw(const Location& work_tree, const git::Args& args) {
  std::map<std::string, Counts> out;
  auto run = git::run(work_tree, args, {.raw = true});
  if (!run) return out;
  auto records = text::split_nonempty(*run, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view rec = records[i];
    std::size_t t1 = rec.find('\t');
    std::size_t t2 = t1 == std::string_view::npos ? t1 : rec.find('\t', t1 + 1);
    std::string_view added = rec.substr(0, t1);
    std::string_view deleted =
        t1 == std::string_view::npos ? std::string_view{} : rec.substr(t1 + 1, t2 - t1 - 1);
    std::string_view rest = t2 == std::string_view::npos ? std::string_view{} : rec.substr(t2 + 1);
    std::string key;
    if (!rest.empty()) {
      key = std::string(rest);
    } else {
      // A detected rename: the old path, then the new one, as records of their own.
      if (i + 2 >= records.size()) break;
      i += 2;
      key = std::string(records[i]);
    }
    auto a = text::parse_u32(added);
    auto d = text::parse_u32(deleted);
    Counts counts;
    if (a && d) counts = std::pair{*a, *d};
    out[std::move(key)] = counts;
  }
  return out;
}

// The object id of the empty tree.
Result<std::string> empty_tree(const repo::Repo& repo) {
  auto out = TRY(git::run(repo.at, {"hash-object", "-t", "tree", "--stdin"}));
  return std::string(text::trim_unicode(out));
}

}  // namespace

void push_entry(std::vector<Change>& rows, std::string_view xy, std::string path,
                std::optional<std::string> old_path) {
  char x = !xy.empty() ? xy[0] : '.';
  char y = xy.size() >= 2 ? xy[1] : '.';
  if (x != '.') {
    Change staged = row(path, kind_of_letter(x), ChangeSide::Staged);
    if ((x == 'R' || x == 'C') && old_path) staged.old_path = std::move(old_path);
    rows.push_back(std::move(staged));
  }
  if (y != '.') {
    rows.push_back(row(std::move(path), kind_of_letter(y), ChangeSide::Unstaged));
  }
}

StatusReport parse(std::string_view text) {
  StatusReport rep = parse_raw(text);
  decode(rep.head);
  decode(rep.oid);
  decode(rep.upstream);
  for (auto& c : rep.changes) decode(c);
  return rep;
}

Result<StatusReport> read(const repo::Repo& repo) {
  return parse(TRY(git::run(repo.at, kStatusArgs)));
}

Result<StatusReport> read_branch(const repo::Repo& repo) {
  // A pathspec that excludes every path: git still writes the branch headers
  // but compares no file. Its preload would still look at every tracked file
  // on many threads, beside the whole status the page asks for at the same
  // time: with nothing to compare it is off.
  return parse(TRY(git::run(
      repo.at, {"-c", "core.preloadIndex=false", "--no-optional-locks", "status", "--porcelain=v2",
                "--branch", "-z", "--untracked-files=no", "--", ":(exclude)*"})));
}

Result<repo::HeadInfo> head(const repo::Repo& repo) {
  StatusReport rep = TRY(read_branch(repo));
  return repo::HeadInfo{.branch = std::move(rep.head),
                        .oid = std::move(rep.oid),
                        .detached = rep.detached,
                        .upstream = std::move(rep.upstream),
                        .ahead = rep.ahead,
                        .behind = rep.behind};
}

std::map<std::string, Counts> numstat(std::string_view work_tree, const git::Args& args) {
  std::map<std::string, Counts> out;
  for (auto& [path, counts] : numstat_raw(Location::parse(work_tree), args))
    out[text::lossy_utf8(path)] = counts;
  return out;
}

namespace {

// The line counts of the tracked rows' two sides, from git's numstat.
struct SideCounts {
  std::map<std::string, Counts> unstaged;
  std::map<std::string, Counts> staged;

  void read_unstaged(const repo::Repo& repo) {
    unstaged = numstat_raw(repo.at, {"diff", "--numstat", "-z", "--no-renames"});
  }
  void read_staged(const repo::Repo& repo) {
    // With no commit named, git compares the index with HEAD, or with the
    // empty tree while HEAD is unborn: HEAD needs no read of its own.
    staged = numstat_raw(repo.at, {"diff", "--cached", "--numstat", "-z", "-M"});
  }
};

bool is_untracked(const Change& c) {
  return c.kind == ChangeKind::Untracked && c.side == ChangeSide::Unstaged;
}

// The lines of each untracked row's file, in row order.
std::vector<std::optional<std::uint32_t>> untracked_lines(const repo::Repo& repo,
                                                          const std::vector<Change>& rows) {
  std::vector<Location> untracked;
  for (const auto& c : rows) {
    if (is_untracked(c)) untracked.push_back(repo.at.child("/" + c.path));
  }
  if (untracked.empty()) return {};
  return fsx::count_lines(untracked);
}

void fill(std::vector<Change>& rows, const SideCounts& sides,
          const std::vector<std::optional<std::uint32_t>>& line_counts) {
  std::size_t next_untracked = 0;
  for (auto& c : rows) {
    c.additions.reset();
    c.deletions.reset();
    if (is_untracked(c)) {
      std::size_t k = next_untracked++;
      if (k < line_counts.size() && line_counts[k]) {
        c.additions = *line_counts[k];
        c.deletions = 0;
      }
    } else if (c.kind != ChangeKind::Conflicted) {
      const auto& counts = c.side == ChangeSide::Staged ? sides.staged : sides.unstaged;
      auto it = counts.find(c.path);
      if (it != counts.end() && it->second) {
        c.additions = it->second->first;
        c.deletions = it->second->second;
      }
    }
  }
}

}  // namespace

Result<std::vector<Change>> changes(const repo::Repo& repo, ChangesOptions options) {
  // Paths stay git's bytes, also in the rows returned: a name that is not
  // valid UTF-8 must still match git's numstat output, name the file on disk
  // and come back from the page as it was. The rows' JSON gives both forms.
  std::vector<Change> rows;
  std::vector<std::optional<std::uint32_t>> line_counts;
  auto read_status = [&]() -> Result<void> {
    rows = TRY(read_changes(repo));
    if (options.counts) line_counts = untracked_lines(repo, rows);
    return {};
  };
  if (!options.counts) {
    TRY(read_status());
    return rows;
  }
  SideCounts sides;
  if (options.at_once) {
    // With many changed files each diff takes about as long as status
    // itself: they run beside it, and the untracked files are counted while
    // the unstaged diff still runs.
    Result<void> read;
    {
      std::jthread unstaged_read([&] { sides.read_unstaged(repo); });
      std::jthread staged_read([&] { sides.read_staged(repo); });
      read = read_status();
    }
    TRY(read);
  } else {
    TRY(read_status());
    sides.read_unstaged(repo);
    sides.read_staged(repo);
  }
  fill(rows, sides, line_counts);
  return rows;
}

void count(const repo::Repo& repo, std::vector<Change>& rows, bool at_once) {
  SideCounts sides;
  std::vector<std::optional<std::uint32_t>> line_counts;
  if (at_once) {
    std::jthread unstaged_read([&] { sides.read_unstaged(repo); });
    std::jthread staged_read([&] { sides.read_staged(repo); });
    line_counts = untracked_lines(repo, rows);
  } else {
    line_counts = untracked_lines(repo, rows);
    sides.read_unstaged(repo);
    sides.read_staged(repo);
  }
  fill(rows, sides, line_counts);
}

Result<std::optional<Change>> path_row(const repo::Repo& repo, std::string_view path,
                                       ChangeSide side) {
  if (side == ChangeSide::Unstaged) {
    git::Args args{"--no-optional-locks",
                   "--literal-pathspecs",
                   "status",
                   "--porcelain=v2",
                   "-z",
                   "--untracked-files=all",
                   "--",
                   std::string(path)};
    auto out = TRY(git::run(repo.at, args, {.raw = true}));
    for (auto& c : parse_raw(out).changes) {
      if (c.side == ChangeSide::Unstaged && c.path == path) return std::move(c);
    }
    return std::nullopt;
  }
  // The index against HEAD touches no file of the work tree, and only the
  // whole of it pairs a renamed file with its old name.
  git::Args args{"diff", "--cached", "--no-ext-diff", "--name-status", "-z", "-M"};
  if (!git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"})) {
    args.push_back(TRY(empty_tree(repo)));
  }
  auto out = TRY(git::run(repo.at, args, {.raw = true}));
  auto pieces = text::split(out, '\0');
  for (std::size_t i = 0; i < pieces.size();) {
    std::string_view letters = pieces[i++];
    if (letters.empty()) break;
    bool pair = letters.front() == 'R' || letters.front() == 'C';
    if (i + (pair ? 1 : 0) >= pieces.size()) break;
    std::string_view old_name = pair ? pieces[i++] : std::string_view{};
    std::string_view name = pieces[i++];
    // Unmerged entries are the conflicted rows of the unstaged side.
    if (name != path || letters.front() == 'U') continue;
    Change c = row(std::string(name), kind_of_letter(letters.front()), ChangeSide::Staged);
    if (pair) c.old_path = std::string(old_name);
    return c;
  }
  return std::nullopt;
}

}  // namespace corvalent::status
