#include "corvalent/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <limits>

#include "corvalent/git.hpp"
#include "corvalent/graph.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "oid_table.hpp"

namespace corvalent::log {

namespace {

using types::RefKind;
using types::RefLabel;

// Commits only the undo journal keeps alive stay out of the history.
constexpr const char* kExcludeOwnRefs = "--exclude=refs/corvalent/*";
// The distance beyond which a parent is drawn as a jump.
constexpr std::uint32_t kMaxJump = 120;

// Options that keep the user's configuration from changing log output that
// is parsed here: no signature text before commits, UTF-8 messages.
void add_log_output_options(git::Args& args) {
  args.push_back("--no-show-signature");
  args.push_back("--encoding=UTF-8");
}

// git flushes its output after every commit unless stdout is a regular file;
// through a pipe that costs a write and a wake-up per commit.
const git::Env& log_env() {
  static const git::Env kEnv{{"GIT_FLUSH", "0"}};
  return kEnv;
}

// A log run's raw output (fields are decoded one by one by the caller).
Result<std::string> run_log(const repo::Repo& repo, const git::Args& args) {
  return git::run(repo.path, args, {.env = log_env(), .raw = true});
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string decode(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return text::lossy_utf8(bytes);
  }
  return std::string(bytes);
}

std::string first7(std::string_view oid) {
  return std::string(oid.substr(0, 7));
}

// A signed 64-bit decimal with an optional sign; anything else gives 0.
std::int64_t parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                  : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t d = std::uint64_t(c - '0');
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (neg) return v == 0 ? 0 : -std::int64_t(v - 1) - 1;
  return std::int64_t(v);
}

void drop_leading_newlines(std::string_view& s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
}

// Splits at NUL into at most `max` fields, the last taking the rest.
void split_fields(std::string_view s, std::size_t max, std::vector<std::string_view>& out) {
  out.clear();
  while (out.size() + 1 < max) {
    std::size_t p = s.find('\0');
    if (p == std::string_view::npos) break;
    out.push_back(s.substr(0, p));
    s.remove_prefix(p + 1);
  }
  out.push_back(s);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<std::string> head_oid(const repo::Repo& repo) {
  return git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"});
}

// Parses the records of the history run as its output arrives: records end
// at 0x1E, fields are NUL-separated and decoded one by one. While git is
// still writing it also fills the log's index and resolves parents to rows:
// a parent not seen yet waits in a small table of open edges until its own
// record arrives.
// One history row: its placeholders, in the order of the field numbers.
enum RowField : std::size_t {
  kRowOid,
  kRowParents,
  kRowAuthor,
  kRowEmail,
  kRowTime,
  kRowSummary,
  kRowFields
};
constexpr std::array<std::string_view, kRowFields> kRowFormat{"%H",  "%P",  "%an",
                                                              "%ae", "%at", "%s"};

class RecordParser {
 public:
  explicit RecordParser(Log& log) : log_(log), rows_(log.rows) {
    fields_.reserve(kRowFields);
    waiting_.reserve(1024);
  }

  // The rows of every commit's parents that are in the log, in git's order.
  // With a name in more than one row the later row counts, so the edges are
  // resolved again against the finished index.
  graph::RowGraph graph() {
    graph::RowGraph g;
    g.parent_start.reserve(rows_.size() + 1);
    if (repeated_) {
      g.self.reserve(rows_.size());
      for (const LogRow& r : rows_) g.self.push_back(*log_.find(r.oid));
      for (const LogRow& r : rows_) {
        for (const std::string& p : r.parents) {
          if (auto pr = log_.find(p)) g.parents.push_back(*pr);
        }
        g.parent_start.push_back(static_cast<std::uint32_t>(g.parents.size()));
      }
      return g;
    }
    // Still waiting: parents outside the log, or (in a run that is not
    // topological) parents that came before their child.
    for (const auto& [name, head] : waiting_) {
      if (auto row = log_.find(name)) {
        for (std::uint32_t e = head; e != detail::kNoRow; e = next_waiting_[e]) edges_[e] = *row;
      }
    }
    g.parents.reserve(edges_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      for (std::uint32_t e = edge_start_[r]; e < edge_start_[r + 1]; ++e) {
        if (edges_[e] != detail::kNoRow) g.parents.push_back(edges_[e]);
      }
      g.parent_start.push_back(static_cast<std::uint32_t>(g.parents.size()));
    }
    return g;
  }

  bool repeated() const { return repeated_; }

  void feed(std::string_view chunk) {
    if (!pending_.empty()) {
      std::size_t end = chunk.find('\x1e');
      if (end == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      pending_.append(chunk.substr(0, end));
      record(pending_);
      pending_.clear();
      chunk.remove_prefix(end + 1);
    }
    for (;;) {
      std::size_t end = chunk.find('\x1e');
      if (end == std::string_view::npos) break;
      record(chunk.substr(0, end));
      chunk.remove_prefix(end + 1);
    }
    pending_.append(chunk);
  }

  // The piece after the last separator.
  void finish() {
    record(pending_);
    pending_.clear();
  }

 private:
  void record(std::string_view piece) {
    drop_leading_newlines(piece);
    if (piece.empty()) return;
    split_fields(piece, kRowFields, fields_);
    if (fields_.size() < kRowFields) return;
    const auto& f = fields_;
    LogRow& row = rows_.emplace_back();
    row.oid = decode(f[kRowOid]);
    row.short_oid = first7(row.oid);
    std::string_view ps = f[kRowParents];
    while (!ps.empty()) {
      std::size_t i = 0;
      while (i < ps.size() && is_space(ps[i])) ++i;
      std::size_t j = i;
      while (j < ps.size() && !is_space(ps[j])) ++j;
      if (j > i) row.parents.push_back(decode(ps.substr(i, j - i)));
      ps.remove_prefix(j);
    }
    row.author_name = decode(f[kRowAuthor]);
    row.author_email = decode(f[kRowEmail]);
    row.time = parse_i64(f[kRowTime]);
    row.summary = decode(f[kRowSummary]);

    const auto r = static_cast<std::uint32_t>(rows_.size() - 1);
    repeated_ |= log_.index.add(rows_, r);
    if (edge_start_.empty()) edge_start_.push_back(0);
    // Edges of earlier children that waited for this commit.
    if (auto it = waiting_.find(row.oid); it != waiting_.end()) {
      for (std::uint32_t e = it->second; e != detail::kNoRow; e = next_waiting_[e]) edges_[e] = r;
      waiting_.erase(it);
    }
    // Parents come after their children in the topological run; one that
    // came earlier is resolved from the index at the end.
    for (const std::string& p : row.parents) {
      const auto e = static_cast<std::uint32_t>(edges_.size());
      edges_.push_back(detail::kNoRow);
      next_waiting_.push_back(detail::kNoRow);
      auto [it, fresh] = waiting_.try_emplace(p, e);
      if (!fresh) {
        next_waiting_[e] = it->second;
        it->second = e;
      }
    }
    edge_start_.push_back(static_cast<std::uint32_t>(edges_.size()));
  }

  Log& log_;
  std::vector<LogRow>& rows_;
  std::vector<std::string_view> fields_;
  std::string pending_;
  bool repeated_ = false;
  std::vector<std::uint32_t> edges_;         // per parent of every row: its row, or none
  std::vector<std::uint32_t> edge_start_;    // per row: its first edge
  std::vector<std::uint32_t> next_waiting_;  // per edge: the next edge waiting for the same name
  std::unordered_map<std::string, std::uint32_t> waiting_;  // name -> last edge waiting for it
};

// Runs a log and hands its standard output to `sink` as it arrives, so that
// parsing overlaps with git's writing.
Result<void> stream_log(const repo::Repo& repo, const git::Args& args,
                        const std::function<void(std::string_view)>& sink) {
  return git::stream(repo.path, args, sink, {.env = log_env()});
}

}  // namespace

bool RowIndex::add(const std::vector<LogRow>& rows, std::uint32_t row) {
  return detail::insert_into_oid_table(
      slots_, count_, row, [&](std::size_t i) -> std::string_view { return rows[i].oid; });
}

bool RowIndex::build(const std::vector<LogRow>& rows) {
  count_ = rows.size();
  return detail::build_oid_table(slots_, rows.size(),
                                 [&](std::size_t i) -> std::string_view { return rows[i].oid; });
}

std::optional<std::uint32_t> RowIndex::find(const std::vector<LogRow>& rows,
                                            std::string_view oid) const {
  return detail::find_in_oid_table(slots_, oid,
                                   [&](std::size_t i) -> std::string_view { return rows[i].oid; });
}

Result<std::string> signature(const repo::Repo& repo) {
  auto listing = TRY(git::run(repo.path, {"for-each-ref", "--format=%(objectname) %(refname)"}));
  std::string head = head_oid(repo).value_or("");
  std::string branch = git::try_run(repo.path, {"symbolic-ref", "-q", "HEAD"}).value_or("");
  return fmt::format("{}|{}|{}{:016x}", head, branch, listing.size(), fnv1a64(listing));
}

Result<RefMap> refs_by_oid(const repo::Repo& repo) {
  auto listing = TRY(
      git::run(repo.path, {"for-each-ref", "--format=%(objectname)%00%(*objectname)%00%(refname)",
                           "refs/heads", "refs/remotes", "refs/tags"}));
  auto symbolic = git::try_run(repo.path, {"symbolic-ref", "-q", "HEAD"});
  auto head = head_oid(repo);

  RefMap map;
  for (std::string_view line : text::lines(listing)) {
    auto fields = text::split(line, '\0');
    if (fields.size() < 3) continue;
    std::string_view object = fields[0], peeled = fields[1], full = fields[2];
    std::string_view key = peeled.empty() ? object : peeled;
    RefLabel label;
    if (full.starts_with("refs/heads/")) {
      label.kind = RefKind::Local;
      label.name = full.substr(11);
    } else if (full.starts_with("refs/remotes/")) {
      label.name = full.substr(13);
      if (label.name.size() >= 5 && label.name.ends_with("/HEAD")) continue;
      label.kind = RefKind::Remote;
    } else if (full.starts_with("refs/tags/")) {
      label.kind = RefKind::Tag;
      label.name = full.substr(10);
    } else {
      continue;
    }
    label.current = symbolic && *symbolic == full;
    map[std::string(key)].push_back(std::move(label));
  }
  if (!symbolic && head) {
    auto& list = map[*head];
    list.insert(list.begin(), RefLabel{"HEAD", RefKind::Head, true});
  }
  for (auto& [oid, list] : map) {
    if (list.size() < 2) continue;
    std::stable_sort(list.begin(), list.end(), [](const RefLabel& a, const RefLabel& b) {
      return std::pair(!a.current, a.kind) < std::pair(!b.current, b.kind);
    });
  }
  return map;
}

Result<Log> load(const repo::Repo& repo) {
  auto token = TRY(signature(repo));
  auto refs = TRY(refs_by_oid(repo));
  const bool head_resolves = head_oid(repo).has_value();

  Log log;
  log.signature = std::move(token);
  if (!head_resolves && refs.empty()) return log;

  git::Args args{"log"};
  add_log_output_options(args);
  args.insert(args.end(), {"--topo-order", git::format_arg(kRowFormat, "%x00", "%x1e"),
                           std::string(kExcludeOwnRefs), "--all"});
  if (head_resolves) args.push_back("HEAD");
  RecordParser parser(log);
  TRY(stream_log(repo, args, [&](std::string_view chunk) { parser.feed(chunk); }));
  parser.finish();

  const bool repeated = parser.repeated();
  {
    graph::RowGraph g = parser.graph();
    graph::Layout layout = graph::layout_rows(g, kMaxJump);
    for (std::size_t i = 0; i < log.rows.size(); ++i) {
      LogRow& r = log.rows[i];
      r.lane = layout.rows[i].lane;
      r.color = layout.rows[i].color;
      r.segs = std::move(layout.rows[i].segs);
    }
    log.max_lanes = layout.max_lanes;
  }
  // Each row takes the labels of its commit; with unique names that is one
  // lookup per labelled commit instead of one per row.
  if (!repeated) {
    for (auto& [oid, labels] : refs) {
      if (auto r = log.find(oid)) log.rows[*r].refs = std::move(labels);
    }
  } else {
    for (LogRow& r : log.rows) {
      if (auto it = refs.find(r.oid); it != refs.end()) {
        r.refs = std::move(it->second);
        refs.erase(it);
      }
    }
  }
  return log;
}

LogPage Log::page(std::uint64_t offset, std::uint64_t limit) const {
  const std::uint64_t total = rows.size();
  // Saturating: a huge limit means "to the end", not a wrapped-around count.
  const std::uint64_t want = limit > std::numeric_limits<std::uint64_t>::max() - offset
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : offset + limit;
  const std::uint64_t end = std::min(total, want);
  const std::uint64_t start = std::min(offset, end);
  LogPage p;
  p.total = total;
  p.offset = start;
  p.max_lanes = max_lanes;
  p.rows.assign(rows.begin() + std::ptrdiff_t(start), rows.begin() + std::ptrdiff_t(end));
  return p;
}

std::optional<std::uint32_t> Log::row_of(const repo::Repo& repo, std::string_view rev) const {
  auto oid = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "--end-of-options",
                                      std::string(rev) + "^{commit}"});
  if (!oid) return std::nullopt;
  return find(*oid);
}

Result<std::vector<std::uint32_t>> Log::search(const repo::Repo& repo,
                                               const LogFilter& filter) const {
  auto given = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    std::string t(text::trim_unicode(*s));
    if (t.empty()) return std::nullopt;
    return t;
  };
  const auto text = given(filter.text);
  const auto author = given(filter.author);
  const auto path = given(filter.path);

  std::vector<std::uint32_t> found;
  if (!text && !author && !path && !filter.since && !filter.until) {
    found.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) found[i] = std::uint32_t(i);
    return found;
  }

  git::Args args{"log"};
  add_log_output_options(args);
  args.insert(args.end(), {"--format=%H", kExcludeOwnRefs, "--all", "-i", "--fixed-strings"});
  if (head_oid(repo)) args.push_back("HEAD");
  if (author) args.push_back("--author=" + *author);
  if (filter.since) args.push_back(fmt::format("--since=@{}", *filter.since));
  if (filter.until) args.push_back(fmt::format("--until=@{}", *filter.until));
  if (text) args.push_back("--grep=" + *text);
  if (path) {
    args.push_back("--");
    // A path with wildcards is a glob; any other path is taken literally.
    const bool glob = path->find_first_of("*?") != std::string::npos;
    args.push_back((glob ? ":(glob)" : ":(literal)") + *path);
  }
  auto out = TRY(run_log(repo, args));
  for (std::string_view line : text::lines(out)) {
    if (auto r = find(line)) found.push_back(*r);
  }

  const bool prefix_only = !author && !path && !filter.since && !filter.until;
  if (text && prefix_only && text->size() >= 4 &&
      std::all_of(text->begin(), text->end(),
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    std::string prefix = *text;
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].oid.starts_with(prefix)) found.push_back(std::uint32_t(i));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Result<std::vector<types::FileHistoryEntry>> file_history(const repo::Repo& repo,
                                                          std::string_view path,
                                                          std::uint64_t limit) {
  const std::uint64_t n = std::clamp<std::uint64_t>(limit, 1, 5000);
  const std::string count = fmt::format("-n{}", n);
  const std::string spec = ":(literal)" + std::string(path);

  git::Args changes_args{"log"};
  add_log_output_options(changes_args);
  changes_args.insert(changes_args.end(),
                      {"--follow", "-M", count, "--format=%x1e%H%x00%s%x00%an%x00%ae%x00%at",
                       "--name-status", "-z", "--", spec});
  auto changes_out = TRY(run_log(repo, changes_args));
  const std::string changes = text::lossy_utf8(changes_out);

  git::Args counts_args{"log"};
  add_log_output_options(counts_args);
  counts_args.insert(counts_args.end(),
                     {"--follow", "-M", count, "--format=%x1e%H", "--numstat", "-z", "--", spec});
  auto counts_out = TRY(run_log(repo, counts_args));

  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> counts;
  for (std::string_view piece : text::split(counts_out, '\x1e')) {
    if (piece.empty()) continue;
    auto fields = text::split(piece, '\0');
    std::string key(text::trim_ascii(fields[0]));
    std::string_view c = fields.size() > 1 ? fields[1] : std::string_view{};
    drop_leading_newlines(c);
    std::uint32_t add = 0, del = 0;
    std::size_t tab = c.find('\t');
    if (tab == std::string_view::npos) {
      add = text::parse_u32(c).value_or(0);
    } else {
      add = text::parse_u32(c.substr(0, tab)).value_or(0);
      std::string_view after = c.substr(tab + 1);
      del = text::parse_u32(after.substr(0, after.find('\t'))).value_or(0);
    }
    counts[key] = {add, del};
  }

  std::vector<types::FileHistoryEntry> entries;
  for (std::string_view piece : text::split(changes, '\x1e')) {
    if (piece.empty()) continue;
    auto f = text::split(piece, '\0');
    if (f.size() < 6) continue;
    types::FileHistoryEntry e;
    e.oid = std::string(f[0]);
    e.short_oid = first7(e.oid);
    e.summary = std::string(f[1]);
    e.author_name = std::string(f[2]);
    e.author_email = std::string(f[3]);
    e.time = parse_i64(text::trim_ascii(f[4]));
    std::string_view status = f[5];
    drop_leading_newlines(status);
    switch (status.empty() ? '\0' : status[0]) {
      case 'A':
        e.kind = types::ChangeKind::Added;
        break;
      case 'D':
        e.kind = types::ChangeKind::Deleted;
        break;
      case 'R':
      case 'C':
        e.kind = types::ChangeKind::Renamed;
        break;
      case 'T':
        e.kind = types::ChangeKind::Typechange;
        break;
      default:
        e.kind = types::ChangeKind::Modified;
        break;
    }
    const std::size_t path_field = e.kind == types::ChangeKind::Renamed ? 7 : 6;
    if (f.size() > path_field && !f[path_field].empty()) {
      e.path = std::string(f[path_field]);
    } else {
      e.path = std::string(path);
    }
    if (auto it = counts.find(e.oid); it != counts.end()) {
      e.additions = it->second.first;
      e.deletions = it->second.second;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace corvalent::log
