#include "corvalent/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <future>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "corvalent/git.hpp"
#include "corvalent/graph.hpp"
#include "corvalent/process.hpp"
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
Result<std::string> run_log(const repo::Repo& repo, const git::Args& args,
                            const process::Cancel* cancel = nullptr) {
  return git::run(repo.at, args, {.env = log_env(), .raw = true, .cancel = cancel});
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
  return git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"});
}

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text to bytes appended to `out`; false (and `out` as it was) unless the
// text is all hex digits of an even length.
bool append_binary(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  const std::size_t at = out.size();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      out.resize(at);
      return false;
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// Bytes as lowercase hex appended to `out`.
void append_hex(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[at + 2 * i] = kDigits[b >> 4];
    out[at + 2 * i + 1] = kDigits[b & 15];
  }
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  append_hex(bytes, out);
  return out;
}

template <class T>
void shrink(T& v) {
  if (v.capacity() > v.size()) v.shrink_to_fit();
}

}  // namespace

// Parses the records of the history run as its output arrives, straight into
// the log's packed columns: records end at 0x1E, fields are NUL-separated
// and decoded one by one. While git is still writing it also fills the
// log's index and resolves parents to rows: a parent not seen yet waits in a
// small table of open edges until its own record arrives.
class LogBuilder {
 public:
  explicit LogBuilder(Log& log) : log_(log) {
    fields_.reserve(kRowFields);
    waiting_.reserve(1024);
  }

  // The rows of every commit's parents that are in the log, in git's order;
  // parents that are not rows become outside names. With a name in more
  // than one row the later row counts, so the edges are resolved again
  // against the finished index.
  graph::RowGraph graph() {
    // Still waiting: parents outside the log, or (in a run that is not
    // topological) parents that came before their child.
    for (const auto& [name, head] : waiting_) {
      std::uint32_t target;
      if (auto row = log_.find_bytes(name)) {
        target = *row;
      } else {
        target = Log::kOutside | static_cast<std::uint32_t>(log_.outside_.size() / log_.oid_size_);
        log_.outside_.insert(log_.outside_.end(), name.begin(), name.end());
      }
      for (std::uint32_t e = head; e != detail::kNoRow; e = next_waiting_[e]) {
        log_.parents_[e] = target;
      }
    }
    waiting_ = {};
    next_waiting_ = {};

    const std::size_t n = log_.size();
    graph::RowGraph g;
    g.parent_start.reserve(n + 1);
    g.parents.reserve(log_.parents_.size());
    if (repeated_) g.self.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      if (repeated_) g.self.push_back(*log_.find_bytes(log_.oid_bytes(r)));
      for (std::uint32_t e = log_.parent_start_[r]; e < log_.parent_start_[r + 1]; ++e) {
        const std::uint32_t p = log_.parents_[e];
        if (p & Log::kOutside) continue;
        g.parents.push_back(repeated_ ? *log_.find_bytes(log_.oid_bytes(p)) : p);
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

  // The piece after the last separator; then the columns are trimmed to
  // their size.
  void finish() {
    record(pending_);
    pending_ = {};
    people_ = {};
    shrink(log_.oids_);
    shrink(log_.parent_start_);
    shrink(log_.parents_);
    shrink(log_.person_);
    shrink(log_.people_);
    shrink(log_.time_);
    shrink(log_.summary_start_);
    shrink(log_.summaries_);
  }

 private:
  std::uint32_t person(std::string_view name, std::string_view email) {
    key_.assign(name);
    key_.push_back('\0');
    key_.append(email);
    auto [it, fresh] = people_.try_emplace(key_, static_cast<std::uint32_t>(log_.people_.size()));
    if (fresh) log_.people_.push_back(Log::Person{decode(name), decode(email)});
    return it->second;
  }

  void record(std::string_view piece) {
    drop_leading_newlines(piece);
    if (piece.empty()) return;
    split_fields(piece, kRowFields, fields_);
    if (fields_.size() < kRowFields) return;
    const auto& f = fields_;
    name_.clear();
    // SHA-1 or SHA-256 names only.
    if (!append_binary(f[kRowOid], name_) || (name_.size() != 20 && name_.size() != 32)) return;
    if (log_.size() == 0) log_.oid_size_ = name_.size();
    if (name_.size() != log_.oid_size_) return;

    const auto r = static_cast<std::uint32_t>(log_.size());
    log_.oids_.insert(log_.oids_.end(), name_.begin(), name_.end());
    log_.time_.push_back(parse_i64(f[kRowTime]));
    log_.person_.push_back(person(f[kRowAuthor], f[kRowEmail]));
    std::string_view summary = f[kRowSummary];
    if (std::any_of(summary.begin(), summary.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      log_.summaries_.append(text::lossy_utf8(summary));
    } else {
      log_.summaries_.append(summary);
    }
    log_.summary_start_.push_back(log_.summaries_.size());
    repeated_ |= detail::insert_into_oid_table(log_.index_, count_, r,
                                               [&](std::size_t i) { return log_.oid_bytes(i); });

    // Edges of earlier children that waited for this commit.
    if (auto it = waiting_.find(name_); it != waiting_.end()) {
      for (std::uint32_t e = it->second; e != detail::kNoRow; e = next_waiting_[e]) {
        log_.parents_[e] = r;
      }
      waiting_.erase(it);
    }
    // Parents come after their children in the topological run; one that
    // came earlier is resolved from the index at the end.
    std::string_view ps = f[kRowParents];
    while (!ps.empty()) {
      std::size_t i = 0;
      while (i < ps.size() && is_space(ps[i])) ++i;
      std::size_t j = i;
      while (j < ps.size() && !is_space(ps[j])) ++j;
      std::string_view token = ps.substr(i, j - i);
      ps.remove_prefix(j);
      parent_.clear();
      if (token.empty() || !append_binary(token, parent_) || parent_.size() != log_.oid_size_) {
        continue;
      }
      const auto e = static_cast<std::uint32_t>(log_.parents_.size());
      log_.parents_.push_back(detail::kNoRow);
      next_waiting_.push_back(detail::kNoRow);
      auto [it, fresh] = waiting_.try_emplace(parent_, e);
      if (!fresh) {
        next_waiting_[e] = it->second;
        it->second = e;
      }
    }
    log_.parent_start_.push_back(static_cast<std::uint32_t>(log_.parents_.size()));
  }

  Log& log_;
  std::vector<std::string_view> fields_;
  std::string pending_;
  std::string name_, parent_, key_;  // scratch
  bool repeated_ = false;
  std::size_t count_ = 0;                    // names in the index
  std::vector<std::uint32_t> next_waiting_;  // per edge: the next edge waiting for the same name
  std::unordered_map<std::string, std::uint32_t> waiting_;  // name -> last edge waiting for it
  std::unordered_map<std::string, std::uint32_t> people_;   // "name\0email" -> person
};

namespace {

// Runs a log and hands its standard output to `sink` as it arrives, so that
// parsing overlaps with git's writing. The whole history is read while the
// window and its web view start: in a session of its own, git's walk is not
// slowed by their start beside it, and a pipe that holds a megabyte lets it
// write on while this thread waits for a processor beside them.
Result<void> stream_log(const repo::Repo& repo, const git::Args& args,
                        const std::function<void(std::string_view)>& sink) {
  return git::stream(repo.at, args, sink,
                     {.env = log_env(), .own_session = true, .out_pipe_bytes = 1 << 20});
}

}  // namespace

namespace {

// The label of a ref, none for a ref that shows no label.
std::optional<RefLabel> label_of(std::string_view full) {
  RefLabel label;
  if (full.starts_with("refs/heads/")) {
    label.kind = RefKind::Local;
    label.name = full.substr(11);
  } else if (full.starts_with("refs/remotes/")) {
    label.name = full.substr(13);
    if (label.name.size() >= 5 && label.name.ends_with("/HEAD")) return std::nullopt;
    label.kind = RefKind::Remote;
  } else if (full.starts_with("refs/tags/")) {
    label.kind = RefKind::Tag;
    label.name = full.substr(10);
  } else {
    return std::nullopt;
  }
  return label;
}

}  // namespace

RefSnapshot parse_refs(std::string_view listing, const HeadReader& unmarked) {
  RefSnapshot snap;
  // The token's listing is hashed as it is met, never built.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t length = 0;
  auto add = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
    length += bytes.size();
  };
  const std::vector<refs::Ref> lines = refs::parse(listing);
  for (const refs::Ref& ref : lines) {
    // The token's listing is each line's first field, with its newline.
    add(ref.listed);
    add("\n");
    if (ref.head()) {
      snap.head_oid = std::string(ref.object);
      snap.head_branch = std::string(ref.name);
    }
  }
  // A detached or unborn HEAD marks no ref: it is read on its own.
  if (!snap.head_branch && unmarked) {
    auto [oid, branch] = unmarked();
    snap.head_oid = std::move(oid);
    snap.head_branch = std::move(branch);
  }
  snap.token = fmt::format("{}|{}|{}{:016x}", snap.head_oid.value_or(""),
                           snap.head_branch.value_or(""), length, hash);

  for (const refs::Ref& ref : lines) {
    auto label = label_of(ref.name);
    if (!label) continue;
    label->current = snap.head_branch && *snap.head_branch == ref.name;
    const std::string_view peeled = ref.field[refs::kPeeled];
    snap.labels[std::string(peeled.empty() ? ref.object : peeled)].push_back(std::move(*label));
  }
  if (!snap.head_branch && snap.head_oid) {
    auto& list = snap.labels[*snap.head_oid];
    list.insert(list.begin(), RefLabel{"HEAD", RefKind::Head, true});
  }
  for (auto& [oid, list] : snap.labels) {
    if (list.size() < 2) continue;
    std::stable_sort(list.begin(), list.end(), [](const RefLabel& a, const RefLabel& b) {
      return std::pair(!a.current, a.kind) < std::pair(!b.current, b.kind);
    });
  }
  return snap;
}

Result<RefSnapshot> snapshot(const repo::Repo& repo, const refs::Listing& listing) {
  return parse_refs(listing.text, [&repo] {
    return std::pair{head_oid(repo), git::try_run(repo.at, {"symbolic-ref", "-q", "HEAD"})};
  });
}

Result<RefSnapshot> read_refs(const repo::Repo& repo) {
  return snapshot(repo, TRY(refs::read(repo)));
}

Result<std::string> signature(const repo::Repo& repo) {
  return TRY(read_refs(repo)).token;
}

Result<RefMap> refs_by_oid(const repo::Repo& repo) {
  return TRY(read_refs(repo)).labels;
}

Result<Log> load(const repo::Repo& repo, const std::function<void()>& started,
                 std::optional<RefSnapshot> known, const RefSource& source) {
  if (started) started();
  // The token, HEAD and the labels come from one listing, read before git's
  // walk: a ref that moves during the walk leaves the token older than the
  // rows, and the next check loads again.
  RefSnapshot refs;
  if (known) {
    refs = std::move(*known);
  } else if (source) {
    refs = TRY(snapshot(repo, *TRY(source())));
  } else {
    refs = TRY(read_refs(repo));
  }
  Log log;
  if (!refs.head_oid && refs.labels.empty()) {
    log.signature = std::move(refs.token);
    return log;
  }
  git::Args args{"log"};
  add_log_output_options(args);
  args.insert(args.end(), {"--topo-order", git::format_arg(kRowFormat, "%x00", "%x1e"),
                           std::string(kExcludeOwnRefs), "--all"});
  if (refs.head_oid) args.push_back("HEAD");
  LogBuilder builder(log);
  TRY(stream_log(repo, args, [&](std::string_view chunk) { builder.feed(chunk); }));
  log.signature = std::move(refs.token);
  builder.finish();
  auto& labels_by_oid = refs.labels;

  const bool repeated = builder.repeated();
  const std::size_t n = log.size();
  {
    graph::Layout layout = graph::layout_rows(builder.graph(), kMaxJump);
    std::size_t segs = 0;
    for (const auto& row : layout.rows) segs += row.segs.size();
    log.lane_.reserve(n);
    log.color_.reserve(n);
    log.seg_start_.reserve(n + 1);
    log.segs_.reserve(segs);
    for (auto& row : layout.rows) {
      log.lane_.push_back(row.lane);
      log.color_.push_back(row.color);
      for (const types::GraphSeg& g : row.segs) {
        log.segs_.push_back(Log::Seg{g.from, g.to, static_cast<std::uint8_t>(g.kind), g.color});
      }
      log.seg_start_.push_back(static_cast<std::uint32_t>(log.segs_.size()));
      row.segs = {};
    }
    log.max_lanes = layout.max_lanes;
  }
  // Each row takes the labels of its commit; with unique names that is one
  // lookup per labelled commit instead of one per row.
  if (!repeated) {
    for (auto& [oid, labels] : labels_by_oid) {
      if (auto r = log.find(oid)) log.refs_[*r] = std::move(labels);
    }
  } else {
    for (std::size_t i = 0; i < n && !labels_by_oid.empty(); ++i) {
      if (auto it = labels_by_oid.find(log.oid(i)); it != labels_by_oid.end()) {
        log.refs_[static_cast<std::uint32_t>(i)] = std::move(it->second);
        labels_by_oid.erase(it);
      }
    }
  }
  // A large log's columns go back to the system when it is dropped.
  log.trim_.big = log.footprint() >= (8u << 20);
  return log;
}

Log::TrimOnDrop::~TrimOnDrop() {
#if defined(__GLIBC__)
  if (big) malloc_trim(0);
#endif
}

std::optional<std::uint32_t> Log::find_bytes(std::string_view bytes) const {
  return detail::find_in_oid_table(index_, bytes, [&](std::size_t i) { return oid_bytes(i); });
}

std::optional<std::uint32_t> Log::find(std::string_view oid) const {
  if (oid.size() != 2 * oid_size_) return std::nullopt;
  std::array<char, 32> bytes;
  for (std::size_t i = 0; i < oid_size_; ++i) {
    // Only lowercase names are the log's (git prints no other).
    const char a = oid[2 * i], b = oid[2 * i + 1];
    const int hi = hex_value(a), lo = hex_value(b);
    if (hi < 0 || lo < 0 || (a >= 'A' && a <= 'F') || (b >= 'A' && b <= 'F')) return std::nullopt;
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  return find_bytes({bytes.data(), oid_size_});
}

std::string Log::oid(std::size_t i) const {
  return to_hex(oid_bytes(i));
}

std::string Log::parent_oid(std::uint32_t edge) const {
  if (edge == detail::kNoRow) return {};
  if (edge & kOutside) {
    const std::size_t at = std::size_t(edge & ~kOutside) * oid_size_;
    return to_hex({reinterpret_cast<const char*>(outside_.data()) + at, oid_size_});
  }
  return oid(edge);
}

LogRow Log::row(std::size_t i) const {
  LogRow r;
  r.oid = oid(i);
  r.short_oid = first7(r.oid);
  r.summary.assign(summaries_, summary_start_[i], summary_start_[i + 1] - summary_start_[i]);
  const Person& who = people_[person_[i]];
  r.author_name = who.name;
  r.author_email = who.email;
  r.time = time_[i];
  r.parents.reserve(parent_start_[i + 1] - parent_start_[i]);
  for (std::uint32_t e = parent_start_[i]; e < parent_start_[i + 1]; ++e) {
    r.parents.push_back(parent_oid(parents_[e]));
  }
  if (auto it = refs_.find(static_cast<std::uint32_t>(i)); it != refs_.end()) r.refs = it->second;
  r.lane = lane_[i];
  r.color = color_[i];
  r.segs.reserve(seg_start_[i + 1] - seg_start_[i]);
  for (std::uint32_t k = seg_start_[i]; k < seg_start_[i + 1]; ++k) {
    const Seg& g = segs_[k];
    r.segs.push_back(types::GraphSeg{static_cast<types::SegKind>(g.kind), g.from, g.to, g.color});
  }
  return r;
}

std::size_t Log::footprint() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  std::size_t n = bytes(oids_) + bytes(outside_) + bytes(parent_start_) + bytes(parents_) +
                  bytes(person_) + bytes(time_) + bytes(summary_start_) + summaries_.capacity() +
                  bytes(lane_) + bytes(color_) + bytes(seg_start_) + bytes(segs_) + bytes(index_);
  for (const Person& p : people_) n += sizeof(Person) + p.name.capacity() + p.email.capacity();
  for (const auto& [row, labels] : refs_) {
    n += 32 + labels.capacity() * sizeof(types::RefLabel);
    for (const auto& l : labels) n += l.name.capacity();
  }
  return n;
}

LogPage Log::page(std::uint64_t offset, std::uint64_t limit) const {
  const std::uint64_t total = size();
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
  p.rows.reserve(end - start);
  for (std::uint64_t i = start; i < end; ++i) p.rows.push_back(row(i));
  return p;
}

std::optional<std::uint32_t> Log::row_of(const repo::Repo& repo, std::string_view rev) const {
  auto oid = git::try_run(
      repo.at, {"rev-parse", "-q", "--verify", "--end-of-options", std::string(rev) + "^{commit}"});
  if (!oid) return std::nullopt;
  return find(*oid);
}

Result<std::vector<std::string>> Log::search_slices(const repo::Repo& repo, const git::Args& picks,
                                                    std::size_t slices,
                                                    const process::Cancel* cancel) const {
  git::Args args{"log"};
  add_log_output_options(args);
  args.insert(args.end(), {"--format=%H", "--no-walk=unsorted", "--stdin"});
  args.insert(args.end(), picks.begin(), picks.end());
  // Slice k: its rows' full names, a line each, on git's standard input.
  auto one = [&](std::size_t k) -> Result<std::string> {
    const std::size_t from = size() * k / slices, to = size() * (k + 1) / slices;
    std::string names;
    names.reserve((to - from) * (2 * oid_size_ + 1));
    for (std::size_t i = from; i < to; ++i) {
      append_hex(oid_bytes(i), names);
      names.push_back('\n');
    }
    return git::run(
        repo.at, args,
        {.input = names, .env = log_env(), .raw = true, .cancel = cancel, .own_session = true});
  };
  std::vector<std::future<Result<std::string>>> rest;
  rest.reserve(slices - 1);
  for (std::size_t k = 1; k < slices; ++k) rest.push_back(std::async(std::launch::async, one, k));
  std::vector<Result<std::string>> outs;
  outs.reserve(slices);
  outs.push_back(one(0));
  for (auto& f : rest) outs.push_back(f.get());
#if defined(__GLIBC__)
  // The slices' names were made and copied on threads of their own, whose
  // malloc arenas would otherwise keep a large history's worth of them.
  if (size() * (2 * oid_size_ + 1) >= (8u << 20)) malloc_trim(0);
#endif
  std::vector<std::string> texts;
  texts.reserve(slices);
  for (auto& out : outs) texts.push_back(TRY(std::move(out)));
  return texts;
}

Result<std::vector<std::uint32_t>> Log::search(const repo::Repo& repo, const LogFilter& filter,
                                               const process::Cancel* cancel,
                                               SearchSpread spread) const {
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
    found.resize(size());
    for (std::size_t i = 0; i < size(); ++i) found[i] = std::uint32_t(i);
    return found;
  }

  // What picks the commits: the same options for one walk and for slices.
  git::Args picks{"-i", "--fixed-strings"};
  if (author) picks.push_back("--author=" + *author);
  if (filter.since) picks.push_back(fmt::format("--since=@{}", *filter.since));
  if (filter.until) picks.push_back(fmt::format("--until=@{}", *filter.until));
  if (text) picks.push_back("--grep=" + *text);
  auto take = [&](std::string_view out) {
    for (std::string_view line : text::lines(out)) {
      if (auto r = find(line)) found.push_back(*r);
    }
  };

  // Each git run of the search leads a session of its own, as the load's
  // walk does: where the system shares the processor by session, the runs
  // side by side get a share each rather than one among them all.
  //
  // A text or an author is matched commit by commit, so the loaded rows'
  // commits can be searched in slices side by side. Dates stop a walk and
  // paths compare a commit with its parents: those stay one walk. A host's
  // search stays one walk too: sending it every name costs more than it
  // saves.
  const bool by_commit = !path && !filter.since && !filter.until && !repo.at.remote();
  bool searched = false;
  if (by_commit) {
    const unsigned runs = spread.runs ? spread.runs : std::min(8u, process::available_processors());
    const std::size_t slices =
        std::min<std::size_t>(runs, size() / std::max<std::size_t>(1, spread.min_rows));
    if (slices >= 2) {
      auto outs = search_slices(repo, picks, slices, cancel);
      if (outs) {
        for (const std::string& out : *outs) take(out);
        searched = true;
      } else if (cancel && cancel->raised()) {
        return std::unexpected(std::move(outs).error());
      }
      // Otherwise a loaded commit is gone (the history changed since it was
      // read): one walk of the history as it is now answers.
    }
  }
  if (!searched) {
    git::Args args{"log"};
    add_log_output_options(args);
    args.insert(args.end(), {"--format=%H", kExcludeOwnRefs, "--all"});
    if (head_oid(repo)) args.push_back("HEAD");
    args.insert(args.end(), picks.begin(), picks.end());
    if (path) {
      args.push_back("--");
      // A path with wildcards is a glob; any other path is taken literally.
      const bool glob = path->find_first_of("*?") != std::string::npos;
      args.push_back((glob ? ":(glob)" : ":(literal)") + *path);
    }
    take(TRY(git::run(repo.at, args,
                      {.env = log_env(), .raw = true, .cancel = cancel, .own_session = true})));
  }

  const bool prefix_only = !author && !path && !filter.since && !filter.until;
  if (text && prefix_only && text->size() >= 4 &&
      std::all_of(text->begin(), text->end(),
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    // Compared a nibble at a time against the binary names.
    std::vector<std::uint8_t> nibbles;
    for (char c : *text) nibbles.push_back(static_cast<std::uint8_t>(hex_value(c)));
    if (nibbles.size() <= 2 * oid_size_) {
      for (std::size_t i = 0; i < size(); ++i) {
        const auto* b = oids_.data() + i * oid_size_;
        std::size_t k = 0;
        while (k < nibbles.size() && ((b[k / 2] >> (k % 2 ? 0 : 4)) & 15) == nibbles[k]) ++k;
        if (k == nibbles.size()) found.push_back(std::uint32_t(i));
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Result<bool> is_ancestor(const repo::Repo& repo, std::string_view oid, std::string_view rev) {
  TRY(git::plain_rev(oid));
  TRY(git::plain_rev(rev));
  // Exit 1 is a plain no; anything else is git's failure (an unknown name).
  auto out = TRY(git::output(repo.at, {"merge-base", "--is-ancestor", "--end-of-options",
                                       std::string(oid), std::string(rev)}));
  if (out.code == 0 || out.code == 1) return out.code == 0;
  auto failed = git::check({"merge-base", "--is-ancestor", std::string(oid), std::string(rev)},
                           std::move(out));
  return std::unexpected(std::move(failed).error());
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
  git::Args counts_args{"log"};
  add_log_output_options(counts_args);
  counts_args.insert(counts_args.end(),
                     {"--follow", "-M", count, "--format=%x1e%H", "--numstat", "-z", "--", spec});
  // --name-status drops --numstat's counts, so two walks give the kind of
  // change and the counts: side by side, together as long as one.
  auto counts_run =
      std::async(std::launch::async, [&repo, &counts_args] { return run_log(repo, counts_args); });
  // Read as bytes: the paths stay git's bytes, the texts are decoded.
  auto changes_run = run_log(repo, changes_args);
  auto counts_done = counts_run.get();
  const std::string changes = TRY(std::move(changes_run));
  auto counts_out = TRY(std::move(counts_done));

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
    e.summary = text::lossy_utf8(f[1]);
    e.author_name = text::lossy_utf8(f[2]);
    e.author_email = text::lossy_utf8(f[3]);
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
